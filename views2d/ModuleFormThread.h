#pragma once

#include "FormThread.h"

struct SeriesLoadContext;

// A form thread that a module may make for a series view; the view hands it
// the context it is to work for.
class ModuleFormThread : public FormThread
{
    Q_OBJECT

public:
    ModuleFormThread();
    ~ModuleFormThread() override;

    virtual void setLoadContext(const SeriesLoadContext &context);
};
