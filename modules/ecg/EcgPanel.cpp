/*
 * Builds and runs the working area for one waveform: a chart view in a scroll area, a model with
 * one chart per channel, and a tool bar that drives both. Construction goes from tools to actions
 * to content, each stage using the one before. Afterwards the switchers hold the chosen tape speed
 * and scale, and the slots pass changes to the model. applyScale and layoutCharts read the scale
 * back from its switcher, so they have to run again whenever the set of charts changes.
 */
#include "EcgPanel.h"

#include "ActionGroup.h"
#include "DicomWaveform.h"
#include "EcgColorSchema.h"
#include "EcgModel.h"
#include "EcgSource.h"
#include "EditEcgDialog.h"
#include "GoToTheSetTimeWidget.h"
#include "HeightTool.h"
#include "IntervalTool.h"
#include "MultiEcgModel.h"
#include "MultiElectrocardiogramView.h"
#include "ResourceIcons.h"
#include "SectionPaperPaintTool.h"
#include "SwitcherWidget.h"
#include "ToolAction.h"
#include "VHScalePaintTool.h"

#include <QAction>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

EcgPanel::EcgPanel(const PixelDataHandle &waveform, int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags), m_waveform(waveform), m_tapeSpeeds{25, 50}, m_scales{10, 20}
{
    // The tool actions wrap the tools and the tool bar is filled with the actions, so this order
    // has to stay. Virtual calls made from here reach this class's versions, not those of a
    // subclass.
    createTools();
    initActions();
    createContent();
}

EcgPanel::~EcgPanel()
{
    // The view knows the panel as its form: it goes first.
    delete m_view;
    // Qt takes a deleted widget out of its parent, so the scroll area does not delete the view
    // again. onToolActivated and onToolDeactivated return early on the null pointer.
    m_view = nullptr;
}

void EcgPanel::createTools()
{
    m_intervalTool = new IntervalTool(this);
    m_intervalTool->setLabelMode(1);
    m_heightTool = new HeightTool(this);
}

void EcgPanel::initActions()
{
    m_addAction = new QAction(ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/add-24")), tr("Add ECG"), this);
    m_addAction->setToolTip(tr("Add ECG"));
    connect(m_addAction, &QAction::triggered, this, &EcgPanel::onEditEcgDialog);

    m_intervalToolAction = new ToolAction(m_intervalTool, this, false);
    m_heightToolAction = new ToolAction(m_heightTool, this, false);
    // The two measuring tools share a group; the scale action stays outside it and is switched
    // independently.
    auto *tools = new ActionGroup(this);
    tools->setExclusiveMode(1);
    tools->addAction(m_intervalToolAction);
    tools->addAction(m_heightToolAction);

    m_scaleAction = new QAction(ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/phase-ecg")), tr("Scale ECG"), this);
    m_scaleAction->setToolTip(tr("Scale ECG"));
    m_scaleAction->setCheckable(true);
    connect(m_scaleAction, &QAction::triggered, this, &EcgPanel::showScaleEcg);

    for (const QString &name : colorSchemaNames()) {
        auto *action = new QAction(name, this);
        // changeEcgColorSchema reads the name back from the data, not from the visible text.
        action->setData(name);
        connect(action, &QAction::triggered, this, &EcgPanel::changeEcgColorSchema);
        m_schemaActions.append(action);
    }
}

QWidget *EcgPanel::createContentWidget()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;

    m_view = new MultiElectrocardiogramView;
    m_view->setRepaintType(0);
    m_view->setForm(this);
    m_model = new DicomMultiEcgModel(this);
    m_model->setTimePositionMode(0);
    m_model->setWaveform(static_cast<const DicomWaveform *>(m_waveform.constData()));
    m_view->setModel(m_model);
    const QStringList schemas = colorSchemaNames();
    if (!schemas.isEmpty())
        m_view->setColorSchema(colorSchemaByName(schemas.first()));
    m_view->addPaintTool(new SectionPaperPaintTool(this));

    auto *scroll = new QScrollArea;
    // The view follows the width of the scroll area, while the minimum height set by layoutCharts
    // makes it scroll when the rows need more room.
    scroll->setWidgetResizable(true);
    scroll->setWidget(m_view);
    row->addWidget(scroll);
    layout->addLayout(row);

    createToolBar();
    // As the layout's menu bar, the tool bar stays on top and does not scroll with the charts.
    layout->setMenuBar(m_toolBar);
    // This comes last because it needs the view, the model and both switchers.
    initCharts();
    return content;
}

void EcgPanel::createToolBar()
{
    m_toolBar = new QToolBar(this);
    m_toolBar->setIconSize(QSize(24, 24));
    m_toolBar->addAction(m_addAction);
    m_toolBar->addSeparator();
    m_tapeSpeedSwitcher = new SwitcherWidget(nullptr, 0, tr("ECG tape speed (mm/s):"), m_tapeSpeeds);
    m_tapeSpeedSwitcher->setValue(50);
    m_toolBar->addWidget(m_tapeSpeedSwitcher);
    m_toolBar->addSeparator();
    m_scaleSwitcher = new SwitcherWidget(nullptr, 0, tr("Scale (mm/mV)"), m_scales);
    m_scaleSwitcher->setValue(10);
    m_toolBar->addWidget(m_scaleSwitcher);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_intervalToolAction);
    m_toolBar->addAction(m_heightToolAction);
    m_toolBar->addSeparator();
    auto *goTo = new GoToTheSetTimeWidget(this);
    connect(goTo, &GoToTheSetTimeWidget::timeChanged, this, &EcgPanel::goToTheSetTime);
    m_toolBar->addWidget(goTo);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_scaleAction);
    // Without schemas there is nothing to choose, so the button is left out.
    if (!m_schemaActions.isEmpty()) {
        auto *button = new QToolButton;
        button->setIcon(ResourceIcons::icon(QStringLiteral(":/EcgViewerModule/images/color-schema-32")));
        button->setToolTip(tr("Choose color schema"));
        button->addActions(m_schemaActions);
        button->setPopupMode(QToolButton::InstantPopup);
        m_toolBar->addWidget(button);
    }
    // The expanding spacer takes the spare width and keeps the controls together at the start of
    // the bar.
    auto *spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_toolBar->addWidget(spacer);

    // Connected only after the starting values 50 and 10 are set, so those do not run the slots;
    // initCharts applies them instead.
    connect(m_tapeSpeedSwitcher, &SwitcherWidget::stepChanged, this, &EcgPanel::onEcgTapeSpeedChanged);
    connect(m_scaleSwitcher, &SwitcherWidget::stepChanged, this, &EcgPanel::onScaleChanged);
}

void EcgPanel::initCharts()
{
    const auto *waveform = static_cast<const DicomWaveform *>(m_waveform.constData());
    if (waveform) {
        const int count = waveform->channelCount();
        for (int c = 0; c < count; ++c) {
            // Channels declared past the definitions do not exist.
            const DicomWaveformChannel *channel = waveform->channel(c);
            if (!channel)
                continue;
            m_model->addChart(DicomEcgSource(channel->label()));
            const double factor = MultiEcgModel::positionFactor(m_model->timePositionMode());
            m_model->setCurrentTimestamp(qint64(factor * double(m_view->visibleDuration(m_view->viewportInfo()))));
        }
    }
    // The scale goes to existing charts only, so the charts have to be added first.
    applyScale();
    bool ok = false;
    const int speed = m_tapeSpeedSwitcher->currentValue(&ok);
    if (ok)
        m_model->setTapeSpeed(float(speed));
}

// Gives the switcher's mm per mV to the charts and lays them out again. ok stays false without a
// switcher, so the one test covers a missing switcher as well as an invalid value.
void EcgPanel::applyScale()
{
    bool ok = false;
    const int value = m_scaleSwitcher ? m_scaleSwitcher->currentValue(&ok) : 0;
    if (!m_model || !ok)
        return;
    for (EcgModel *chart : m_model->charts())
        chart->setMmPerMv(value);
    layoutCharts();
}

void EcgPanel::layoutCharts()
{
    bool ok = false;
    const int value = m_scaleSwitcher ? m_scaleSwitcher->currentValue(&ok) : 0;
    if (!m_model || !ok)
        return;
    const double pxPerMm = m_view->viewportInfo().dpiY() / 25.4;
    // A row is 3 mV high. At 96 dpi and 10 mm/mV that is 96 / 25.4 * 10 * 3, about 113.4 pixels;
    // 12 charts then need 13 rows, 1474 pixels. Levels start one row down, and the extra row
    // leaves space under the last chart.
    const double row = pxPerMm * value * 3.0;
    const QList<EcgModel *> charts = m_model->charts();
    m_view->setMinimumHeight(int((charts.size() + 1) * row));
    for (int i = 0; i < charts.size(); ++i)
        charts[i]->setLevel((i + 1) * row);
}

// The waveform arrives through the constructor, so form objects are ignored.
void EcgPanel::setFormObjects(const SharedFormObjectsList &)
{
}

QString EcgPanel::formType() const
{
    return QString();
}

void EcgPanel::onToolActivated(BaseControllerTool *tool)
{
    if (!tool || !m_view)
        return;
    // The tool makes its own paint tool for the view; onToolDeactivated finds it again by the
    // tool's id.
    m_view->addPaintTool(tool->createPaintTool());
    m_view->update();
}

void EcgPanel::onToolDeactivated(BaseControllerTool *tool)
{
    if (!tool || !m_view)
        return;
    m_view->removePaintTool(tool->id());
    m_view->update();
}

void EcgPanel::onEditEcgDialog()
{
    EditEcgDialog dialog(static_cast<const DicomWaveform *>(m_waveform.constData()), nullptr);
    dialog.setMinimumHeight(300);
    dialog.setSources(m_model->sources());
    // The dialog is modal, and leaving it without accepting keeps the sources as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_model->setSources(dialog.selectedSources());
    // The scale and the tape speed are applied again because the sources behind the charts have
    // changed.
    applyScale();
    bool ok = false;
    const int speed = m_tapeSpeedSwitcher->currentValue(&ok);
    if (ok)
        m_model->setTapeSpeed(float(speed));
}

void EcgPanel::onEcgTapeSpeedChanged(int value)
{
    if (!m_model)
        return;
    m_model->setTapeSpeed(float(value));
    auto *interval = qobject_cast<IntervalPaintTool *>(m_view->paintTool(IntervalTool::toolId()));
    qint64 from = 0;
    qint64 to = 0;
    // With a measured interval, its middle becomes the current time: 1000 to 5000 gives 3000.
    // Halving the difference avoids overflow in the sum from + to. Without an interval the time is
    // left alone.
    if (interval && interval->bounds(&from, &to) && from <= to)
        m_model->setCurrentTimestamp(from + (to - from) / 2);
}

void EcgPanel::onScaleChanged(int value)
{
    if (!m_model)
        return;
    for (EcgModel *chart : m_model->charts())
        chart->setMmPerMv(value);
    // The row height comes from the switcher, not from the value passed in here.
    layoutCharts();
}

void EcgPanel::goToTheSetTime(quint64 ms)
{
    if (!m_model)
        return;
    const quint64 perMs = m_model->ticksPerSecond() / 1000;
    // Far past any recording the time stops at the largest tick instead of wrapping.
    const quint64 largest = quint64(std::numeric_limits<qint64>::max());
    // At 1000000 ticks per second perMs is 1000, so 2500 ms become 2500000 ticks. Testing perMs
    // first prevents a division by zero; below 1000 ticks per second it is 0 and the time goes to
    // 0.
    const quint64 ticks = perMs != 0 && ms > largest / perMs ? largest : perMs * ms;
    m_model->setCurrentTimestamp(qint64(std::min(ticks, largest)));
}

void EcgPanel::showScaleEcg(bool checked)
{
    if (checked)
        m_view->addPaintTool(new VHScalePaintTool(this, 10.0));
    else
        m_view->removePaintTool(VHScalePaintTool::toolId());
    m_view->update();
}

void EcgPanel::changeEcgColorSchema()
{
    // sender() is null when the slot is called directly instead of through a signal, and then
    // nothing changes.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action)
        return;
    m_view->setColorSchema(colorSchemaByName(action->data().toString()));
    m_view->update();
}
