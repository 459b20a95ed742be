#pragma once

#include "FormAction.h"

// Exports the shown images at once.
// What an export writes is not defined yet: it is shown disabled, with its
// tool tip, and triggering it does nothing.
class QuickExportImageAction : public FormAction
{
    Q_OBJECT

public:
    explicit QuickExportImageAction(Form *form);
    ~QuickExportImageAction() override;

    Action *clone() const override;
    bool hasMenu() const override;

public slots:
    void perform(bool checked) override;
};
