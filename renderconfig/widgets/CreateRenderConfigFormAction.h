#pragma once

#include "CreateFormAction.h"

class RenderConfigSelectPanel;

// The "CLUTs" button of the configuration panel: opens the configuration
// editor for the panel's preview object, at most one at a time.
class CreateRenderConfigFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    // The panel is the parent; with another parent the action does nothing.
    explicit CreateRenderConfigFormAction(QObject *parent);
    ~CreateRenderConfigFormAction() override;

    RenderConfigSelectPanel *panel() const { return m_panel; }

    Action *clone() const override;
    QString formType() const override;
    QString formName() const override;
    bool canCreateForm(const SharedFormObjectsList &objects) const override;

public slots:
    void perform(bool checked) override;

protected:
    CreateRenderConfigFormAction(const CreateRenderConfigFormAction &other);

private:
    RenderConfigSelectPanel *m_panel = nullptr;
};
