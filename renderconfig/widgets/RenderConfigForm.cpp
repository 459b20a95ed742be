#include "RenderConfigForm.h"

#include "RenderConfigFormObject.h"
#include "RenderConfigIcons.h"
#include "RenderConfigSelectPanel.h"
#include "Study.h"

#include <QIcon>

RenderConfigForm::RenderConfigForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    registerRenderConfigIcons();
    setWindowTitle(tr("CLUTs"));
    setWindowIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/render-settings-32")));
    setTabToolTip(tr("Volume rendering configurations"));
}

RenderConfigForm::~RenderConfigForm() = default;

QString RenderConfigForm::formType() const
{
    return QStringLiteral("RENDER_CONFIG_FORM");
}

bool RenderConfigForm::takePreviewedImage(BaseFormObject *object)
{
    auto *config = qobject_cast<RenderConfigFormObject *>(object);
    if (!config || !config->typeNames().contains(QStringLiteral("RENDER_CONFIG_FORM_OBJECT")))
        return false;
    m_study = config->study();
    m_seriesUID = config->seriesUID();
    m_objectUID = config->objectIdx();
    m_objectType = config->objectType();
    if (m_study)
        setTabToolTip(tr("Patient: ") + m_study->formattedPatientName());
    return true;
}

void RenderConfigForm::setFormObjects(const SharedFormObjectsList &objects)
{
    if (objects.size() != 1)
        return;
    auto *config = qobject_cast<RenderConfigFormObject *>(objects.first().data());
    if (!config || !config->typeNames().contains(QStringLiteral("RENDER_CONFIG_FORM_OBJECT")))
        return;
    // Without a study the rest of the object describes nothing to show.
    if (config->study())
        takePreviewedImage(config);
    else
        m_study.reset();
}

void RenderConfigForm::setPreviewObject(BaseFormObject *object)
{
    takePreviewedImage(object);
}

void RenderConfigForm::setSelectPanel(RenderConfigSelectPanel *panel)
{
    m_selectPanel = panel;
}

void RenderConfigForm::onRenderConfigSelectPanelClosed()
{
    m_selectPanel = nullptr;
    closeForm();
}

void RenderConfigForm::onViewerConfigComboBoxChanged(int index)
{
    m_viewerConfigId = index;
}

void RenderConfigForm::onWindowLevelChanged()
{
}
