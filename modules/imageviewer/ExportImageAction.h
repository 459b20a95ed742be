#pragma once

#include "FormAction.h"

// Exports images of the viewer; placed in the quick export drop-down.
// What an export writes is not defined yet: it is shown disabled, with its
// tool tip, and triggering it does nothing.
class ExportImageAction : public FormAction
{
    Q_OBJECT

public:
    explicit ExportImageAction(Form *form);
    ~ExportImageAction() override;

    Action *clone() const override;
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
};
