#include "CreateRenderConfigFormAction.h"

#include "RenderConfigForm.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigIcons.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"

#include <QIcon>

CreateRenderConfigFormAction::CreateRenderConfigFormAction(QObject *parent)
    : CreateFormAction(parent), m_panel(qobject_cast<RenderConfigSelectPanel *>(parent))
{
    registerRenderConfigIcons();
    setText(formName());
    setIcon(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/render-settings-32")));
}

CreateRenderConfigFormAction::CreateRenderConfigFormAction(const CreateRenderConfigFormAction &other)
    : CreateFormAction(other), m_panel(other.m_panel)
{
    setText(formName());
    setIcon(other.icon());
}

CreateRenderConfigFormAction::~CreateRenderConfigFormAction() = default;

Action *CreateRenderConfigFormAction::clone() const
{
    return new CreateRenderConfigFormAction(*this);
}

QString CreateRenderConfigFormAction::formType() const
{
    return QStringLiteral("RENDER_CONFIG_FORM");
}

QString CreateRenderConfigFormAction::formName() const
{
    return tr("CLUTs");
}

bool CreateRenderConfigFormAction::canCreateForm(const SharedFormObjectsList &) const
{
    return true;
}

void CreateRenderConfigFormAction::perform(bool checked)
{
    if (!m_panel)
        return;
    m_panel->requestPreviewObject();
    // One editor per panel: while it is open the press only refreshes the preview.
    if (m_panel->editorForm())
        return;
    // The panel hands its fresh preview object to its own action only; the
    // copies in the monitor menu would still hold the one from before.
    if (m_panel->previewObject())
        setFormObjects(SharedFormObjectsList{m_panel->previewObject().staticCast<BaseFormObject>()});
    Form *before = createdForm();
    CreateFormAction::perform(checked);
    Form *created = createdForm();
    auto *form = created != before ? qobject_cast<RenderConfigForm *>(created) : nullptr;
    if (!form)
        return;
    form->setPreviewObject(m_panel->previewObject().data());
    form->setSelectPanel(m_panel);
    m_panel->attachEditorForm(form);
}
