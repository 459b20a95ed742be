#pragma once

#include "CreateFormAction.h"

class RenderConfigSelectPanel;

// The transfer-function button of the configuration panel: shows or hides the
// configuration editor embedded in the form's companion widget.
class ShowTransferFunctionAction : public CreateFormAction
{
    Q_OBJECT

public:
    // The panel is the parent; with another parent the action does nothing.
    explicit ShowTransferFunctionAction(QObject *parent);
    ~ShowTransferFunctionAction() override;

    RenderConfigSelectPanel *panel() const { return m_panel; }
    bool isShown() const { return m_shown; }

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    bool canCreateForm(const SharedFormObjectsList &objects) const override;

public slots:
    void perform(bool checked) override;

protected:
    ShowTransferFunctionAction(const ShowTransferFunctionAction &other);

private:
    RenderConfigSelectPanel *m_panel = nullptr;
    bool m_shown = false;
};
