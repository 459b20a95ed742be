/*
 * Builds the editor form, wires it to the chart view and the configuration manager, and keeps its
 * selection in step with the viewer's panel. Data enters through setFormObjects() or
 * setPreviewObject(), which take over the study and image ids; createContentWidget() then lays out
 * the panels and initialize() fills them. Edits leave through notifyConfigUpdated(), which raises
 * m_updating so that the form ignores its own signal, while updates from elsewhere reselect the
 * current item. m_currentItem is the shared state: most handlers do nothing without it.
 */
#include "RenderConfigForm.h"

#include "ChartView.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigIcons.h"
#include "RenderConfigManager.h"
#include "ImageSeriesView.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"
#include "Study.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int SettingsFrameWidth = 320;

} // namespace

RenderConfigForm::RenderConfigForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    registerRenderConfigIcons();
    setWindowTitle(tr("CLUTs"));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/render-settings-32")));
    setTabToolTip(tr("Volume rendering configurations"));
}

RenderConfigForm::~RenderConfigForm()
{
    // The manager decides whether the file is written at all.
    if (m_modified) {
        // The manager is looked up again on each use and may be null, here as in the other
        // methods.
        if (RenderConfigManager *manager = RenderConfigManager::instance())
            manager->save(QStringLiteral("hx_config.xml"));
    }
}

QString RenderConfigForm::formType() const
{
    return QStringLiteral("RENDER_CONFIG_FORM");
}

QWidget *RenderConfigForm::createContentWidget()
{
    auto *content = new QWidget(this);
    initActions();
    auto *mainLayout = new QVBoxLayout(content);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(1);

    QWidget *slicesPanel = createSlicesPanel(content);
    QWidget *listPanel = createConfigListPanel(content);
    QWidget *chartPanel = createChartPanel(content);
    auto *settingsFrame = new QFrame(content);
    settingsFrame->setObjectName(QStringLiteral("settingsPanel"));
    settingsFrame->setFixedWidth(SettingsFrameWidth);
    // Created without a parent; the settings layout of either branch below adopts it.
    QWidget *colorPanel = createColorSettingsPanel();

    m_chartView = new ChartView(content);
    m_chartView->setModality(m_study ? m_study->modality() : QString());

    // Embedded under a viewer, the form shows just the chart and the colour settings. The other
    // panels are still created and merely hidden, because handlers such as onChartIndexChanged()
    // use their widgets.
    if (m_embedded) {
        slicesPanel->hide();
        listPanel->hide();
        chartPanel->hide();
        auto *settingsLayout = new QVBoxLayout(settingsFrame);
        settingsLayout->addWidget(colorPanel);
        auto *row = new QHBoxLayout;
        row->addWidget(m_chartView, 10);
        row->addWidget(settingsFrame, 2, Qt::AlignRight);
        mainLayout->addLayout(row, 0);
    } else {
        auto *seriesFrame = new QFrame(content);
        seriesFrame->setObjectName(QStringLiteral("seriesPanel"));
        auto *settingsLayout = new QVBoxLayout(settingsFrame);
        settingsLayout->setContentsMargins(2, 2, 2, 2);
        settingsLayout->addWidget(listPanel, 10);
        settingsLayout->addWidget(chartPanel, 0);
        settingsLayout->addWidget(colorPanel, 0, Qt::AlignBottom);
        auto *seriesLayout = new QVBoxLayout(seriesFrame);
        seriesLayout->setContentsMargins(2, 2, 2, 2);
        seriesLayout->addWidget(slicesPanel);
        auto *row = new QHBoxLayout;
        row->addWidget(seriesFrame, 0);
        row->addWidget(settingsFrame, 0, Qt::AlignRight);
        // The upper row and the chart share the height 2 to 1.
        mainLayout->addLayout(row, 2);
        mainLayout->addWidget(m_chartView, 1);
    }

    connect(m_chartView, &ChartView::frameChanged, this, &RenderConfigForm::onChartViewFrameChanged);
    connect(m_chartView, &ChartView::rampChartPointChecked, this, &RenderConfigForm::onRampChartPointChecked);
    connect(m_chartView, &ChartView::rampChartPointUpdated, this, &RenderConfigForm::onRampChartPointUpdated);
    connect(m_chartView, &ChartView::rampChartPointInserted, this, &RenderConfigForm::onRampChartPointInserted);
    connect(m_chartView, &ChartView::rampChartPointDeleted, this, &RenderConfigForm::onRampChartPointDeleted);
    connect(m_chartView, &ChartView::rampChartUpdated, this, &RenderConfigForm::onRampChartUpdated);
    connect(m_chartView, &ChartView::rampChartActivated, this, &RenderConfigForm::onRampChartActivated);
    connectManager();
    setMainLayout(mainLayout);
    return content;
}

void RenderConfigForm::connectManager()
{
    // The manager's signals reach each open form, so an edit made in one form also shows in the
    // others.
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return;
    connect(manager, &RenderConfigManager::renderConfigAdded, this, &RenderConfigForm::onConfigAdded);
    connect(manager, &RenderConfigManager::renderConfigRemoved, this, &RenderConfigForm::onConfigRemoved);
    connect(manager, &RenderConfigManager::renderConfigUpdated, this, &RenderConfigForm::onConfigUpdated);
    // The slot has a second overload for renamed tree items, so the one taking an id must be named
    // explicitly.
    connect(manager, &RenderConfigManager::renderConfigNameChanged, this,
            qOverload<int>(&RenderConfigForm::onConfigNameChanged));
    connect(manager, &RenderConfigManager::renderConfigTypeChanged, this, &RenderConfigForm::onConfigTypeChanged);
    connect(manager, &RenderConfigManager::renderConfigTagsChanged, this, &RenderConfigForm::onConfigTagsChanged);
    connect(manager, &RenderConfigManager::groupAdded, this, &RenderConfigForm::onGroupChanged);
    connect(manager, &RenderConfigManager::groupRemoved, this, &RenderConfigForm::onGroupChanged);
    connect(manager, &RenderConfigManager::groupRequiredTagsChanged, this, &RenderConfigForm::onGroupChanged);
    connect(manager, &RenderConfigManager::groupNameChanged, this, &RenderConfigForm::onGroupNameChanged);
    connect(manager, &RenderConfigManager::chartAdded, this, &RenderConfigForm::onChartAdded);
    connect(manager, &RenderConfigManager::chartRemoved, this, &RenderConfigForm::onChartRemoved);
    connect(manager, &RenderConfigManager::chartNameChanged, this, &RenderConfigForm::onChartNameChanged);
}

// Starts from the state without a selection: chart read-only, colour settings and the remove and
// reset actions off. The current item is selected last, so that these defaults do not undo what
// the selection sets up.
void RenderConfigForm::initialize()
{
    fillConfigTree();
    buildVolumeHistogram();
    if (m_chartView)
        m_chartView->setReadOnly(true);
    if (m_colorSettingsBox)
        m_colorSettingsBox->setEnabled(false);
    if (m_removeConfigAction)
        m_removeConfigAction->setEnabled(false);
    if (m_resetConfigAction)
        m_resetConfigAction->setEnabled(false);
    if (m_currentItem && m_configTree)
        m_configTree->setCurrentItem(m_currentItem);
}

// Members are written only after both type checks pass, so a rejected object leaves the form as it
// was. A render-configuration object without a study is still accepted and clears the form's
// study.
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
    if (!takePreviewedImage(object))
        return;
    // The plain casts rely on takePreviewedImage() having just confirmed the type.
    const int configId = static_cast<RenderConfigFormObject *>(object)->configIdx();
    // Stored before the tree selection changes, so that slots run by that change already see the
    // new item.
    m_currentItem = findConfigItem(configId);
    if (m_configTree)
        m_configTree->setCurrentItem(m_currentItem);
    showPreviewedFrame(static_cast<RenderConfigFormObject *>(object)->imageIdx());
}

// Applies the panel's window at once; a null panel is allowed, as onWindowLevelChanged() tests it.
void RenderConfigForm::setSelectPanel(RenderConfigSelectPanel *panel)
{
    m_selectPanel = panel;
    onWindowLevelChanged();
}

void RenderConfigForm::notifyConfigUpdated(int id)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return;
    // Slots in the same thread run inside the emit, so the flag covers exactly this notification:
    // onConfigUpdated() returns early here, while viewers and other forms react.
    m_updating = true;
    emit manager->renderConfigUpdated(id);
    m_updating = false;
}

void RenderConfigForm::onConfigUpdated(int id)
{
    // The form's own edits are already shown.
    if (m_updating || !m_currentItem)
        return;
    // Group rows carry a negative id and never match, so just an update of the selected
    // configuration reloads the fields and chart.
    const int currentId = m_currentItem->data(0, ConfigIdRole).toInt();
    if (currentId >= 0 && currentId == id)
        selectConfigItem(m_currentItem);
}

void RenderConfigForm::onRenderConfigSelectPanelClosed()
{
    // Forgotten before closing, so nothing run by closeForm() can reach the panel through this
    // form.
    m_selectPanel = nullptr;
    closeForm();
}

// The argument is used as a configuration id, not as a row. It is recorded even when that
// configuration is already selected; the early return then spares a needless reselection.
void RenderConfigForm::onViewerConfigComboBoxChanged(int index)
{
    m_viewerConfigId = index;
    if (m_currentItem && m_currentItem->data(0, ConfigIdRole).toInt() == index)
        return;
    m_currentItem = findConfigItem(index);
    if (m_configTree)
        m_configTree->setCurrentItem(m_currentItem, 0, QItemSelectionModel::ClearAndSelect);
}

// Passes the panel's window to the image preview, then rebuilds the chart, because a window-type
// configuration is drawn relative to that window.
void RenderConfigForm::onWindowLevelChanged()
{
    if (m_seriesView && m_selectPanel)
        m_seriesView->setWindowLevel(m_selectPanel->windowLevel());
    updateChart();
}

RenderConfigSelectPanel *RenderConfigForm::selectPanel() const
{
    // Held in a QPointer, so this turns null by itself when the panel is destroyed.
    return m_selectPanel;
}
