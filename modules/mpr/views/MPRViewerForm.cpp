/*
 * Lays out three planar sections and a curved one in two splitter columns and ties them together.
 * createContentWidget builds the cells and places them from the settings; prepareForLoading relies
 * on those cells and gives each view its painters, and initLayers then needs the layers' models
 * and window levels. The view, colour and painter lists share one index order, which the loops
 * depend on, while stored placements use another. Selection, maximising and swapping act on the
 * cells through their signals or the swapper interface, and a swap is written to the settings at
 * once.
 */
#include "MPRViewerForm.h"

#include "BaseControllerTool.h"
#include "CurveTool.h"
#include "Halvex.h"
#include "MPRMarkerPaintTool.h"
#include "MPRMarkerTool.h"
#include "MPROrthoPaintTool.h"
#include "MPROrthoTool.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "OrientationsPaintTool.h"
#include "OverlayPaintTool.h"
#include "RenderConfigManager.h"
#include "Series.h"
#include "SeriesPanel.h"
#include "SettingsStore.h"
#include "Study.h"
#include "ToolAction.h"
#include "VolumeModel.h"

#include <QBoxLayout>
#include <QSlider>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

namespace {

struct PlacementKeys
{
    const char *number;
    const char *index;
};

// Stored in the order axial, sagittal, coronal, curved; the keys keep their
// old spelling so that stored layouts still apply.
const PlacementKeys kPlacementKeys[4] = {
    {"Volume/Axial_view_splitter_num", "Volume/Axial_view_index"},
    {"Volume/Saggital_view_splitter_num", "Volume/Saggital_view_index"},
    {"Volume/Coronal_view_splitter_num", "Volume/Coronal_view_index"},
    {"Volume/Curved_view_splitter_num", "Volume/Curved_view_index"},
};
// Each pair is a column and a position in it: axial above sagittal in the first column, coronal
// above curved in the second.
const int kDefaultPlacement[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

const char kColumnSizesKey[] = "Volume/First_vertical_splitter_sizes";
const char kViewsSizesKey[] = "Volume/First_splitter_sizes";
const char kSavePlacementKey[] = "Volume/Save_mpr_view_sizes";

// A missing or non-numeric setting gives the fallback, while a stored 0 is kept, since the test is
// on the conversion and not on the value.
int settingInt(const char *key, int fallback)
{
    bool ok = false;
    const int value = SettingsStore::instance()->value(QString::fromLatin1(key)).toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

static void initVolumeViewerResources()
{
    Q_INIT_RESOURCE(VolumeViewerModule);
}

MPRViewerForm::MPRViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : BaseVolumeViewerForm(frameIndex, parent, flags)
{
    initVolumeViewerResources();
    setWindowTitle(tr("MPR reconstruction"));
    setWindowIcon(QIcon(QStringLiteral(":/VolumeViewerModule/images/mpr-32")));
    setTabToolTip(tr("Multiplanar Reconstruction (MPR)"));
}

MPRViewerForm::~MPRViewerForm() = default;

QString MPRViewerForm::formType() const
{
    return QStringLiteral("MPR_VIEWER_FORM");
}

QWidget *MPRViewerForm::createContentWidget()
{
    auto *content = new QWidget(this);
    auto *slider = new QSlider(Qt::Horizontal, content);
    slider->setFixedWidth(200);
    connect(slider, &QSlider::valueChanged, this, &MPRViewerForm::onPhaseChanged);
    m_phaseSlider = slider;

    // Colours run in the order of m_views. prepareForLoading picks them by the same index, so a
    // plane's line in the other sections has the colour of the mark on its own cell.
    m_viewColors = {QColor(Qt::green), QColor(Qt::red), QColor(Qt::blue), QColor(Qt::yellow)};
    // The form is passed apart from the parent because the splitters later reparent the cells,
    // which still have to know their form for drag and drop.
    auto makeView = [&](const QString &title, bool curved, int color) {
        auto *view = new MPRView(content, this, curved);
        view->setTitle(title);
        view->setColor(m_viewColors[color]);
        connect(view, &MPRView::viewSelected, this, &MPRViewerForm::onMPRViewSelected);
        connect(view, &MPRView::viewMaximized, this, &MPRViewerForm::onMPRViewMaximized);
        connect(view, &MPRView::viewUnmaximized, this, &MPRViewerForm::onMPRViewUnmaximized);
        return view;
    };
    m_axialView = makeView(tr("Axial plane"), false, 0);
    m_coronalView = makeView(tr("Coronal plane"), false, 1);
    m_sagittalView = makeView(tr("Sagittal plane"), false, 2);
    m_curvedView = makeView(tr("Curved surface"), true, 3);
    connect(m_curvedView->renderView(), &MPRRenderView::curveRotationAngleChanged, this,
            QOverload<>::of(&QWidget::update));

    resetViewMatrices();
    // The order is fixed: m_renderViews follows it, and prepareForLoading recognises the curved
    // view by index 3 and numbers the planes 0 to 2. A reordering has to change the colours and
    // those tests as well.
    m_views = {m_axialView, m_coronalView, m_sagittalView, m_curvedView};
    for (MPRView *view : m_views)
        m_renderViews.append(view->renderView());
    m_mainRenderView = m_axialView->renderView();

    SeriesPanel *panel = createSeriesPanel();
    initActions();
    createToolBar();

    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(toolBar());
    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);
    content->setLayout(column);
    setMainLayout(column);

    m_firstSplitter = new QSplitter(Qt::Vertical);
    m_secondSplitter = new QSplitter(Qt::Vertical);
    m_viewsSplitter = new QSplitter(Qt::Horizontal, content);
    m_viewsSplitter->addWidget(m_firstSplitter);
    m_viewsSplitter->addWidget(m_secondSplitter);
    // The keys are the column numbers kept in the settings. Any other stored number finds no
    // splitter, and that view is left out of the columns.
    m_splitters = {{0, m_firstSplitter}, {1, m_secondSplitter}};
    row->addWidget(m_viewsSplitter, 1);
    if (panel)
        row->addWidget(panel);

    // Placement is finished before the splitters are connected, so restoring a layout cannot write
    // back to the settings.
    placeViews();
    connect(m_firstSplitter, &QSplitter::splitterMoved, this, &MPRViewerForm::onFirstSplitterMoved);
    connect(m_secondSplitter, &QSplitter::splitterMoved, this, &MPRViewerForm::onSecondSplitterMoved);
    connect(m_viewsSplitter, &QSplitter::splitterMoved, this, &MPRViewerForm::onRenderViewSplitterMoved);
    return content;
}

void MPRViewerForm::placeViews()
{
    const MPRView *order[4] = {m_axialView, m_sagittalView, m_coronalView, m_curvedView};
    int placement[4][2];
    for (int i = 0; i < 4; ++i) {
        placement[i][0] = kDefaultPlacement[i][0];
        placement[i][1] = kDefaultPlacement[i][1];
    }
    SettingsStore *settings = SettingsStore::instance();
    // Swaps and splitter moves are stored whatever this setting says; it decides only whether they
    // are applied when the form is built.
    if (settings->value(QString::fromLatin1(kSavePlacementKey)).toBool()) {
        // A state that does not restore leaves the default proportions.
        const QByteArray columns = settings->value(QString::fromLatin1(kColumnSizesKey)).toByteArray();
        m_firstSplitter->restoreState(columns);
        m_secondSplitter->restoreState(columns);
        m_viewsSplitter->restoreState(settings->value(QString::fromLatin1(kViewsSizesKey)).toByteArray());
        for (int i = 0; i < 4; ++i) {
            placement[i][0] = settingInt(kPlacementKeys[i].number, placement[i][0]);
            placement[i][1] = settingInt(kPlacementKeys[i].index, placement[i][1]);
        }
    }
    // The views go in one after another, so a position may not exist yet. With axial stored at 1
    // and sagittal at 0 of the same column, axial is appended to the empty column and lands at 0,
    // then sagittal is inserted at 0 and pushes it to 1, as stored.
    for (int i = 0; i < 4; ++i) {
        QSplitter *splitter = m_splitters.value(placement[i][0]);
        if (!splitter)
            continue;
        // insertWidget appends for an index out of range, negative ones included.
        splitter->insertWidget(placement[i][1], const_cast<MPRView *>(order[i]));
    }
    // A view in no column stays out of sight rather than floating on the content.
    for (MPRView *view : m_views)
        if (view->parentWidget() != m_firstSplitter && view->parentWidget() != m_secondSplitter)
            view->hide();
    // The curved view shows only in curve mode.
    m_curvedView->hide();
}

// Both columns must exist by now, as they are used without a test. A view found in neither is
// stored as column 0, index -1, which placeViews reads back as an append to the first column.
void MPRViewerForm::saveViewPlacement()
{
    SettingsStore *settings = SettingsStore::instance();
    const MPRView *order[4] = {m_axialView, m_sagittalView, m_coronalView, m_curvedView};
    for (int i = 0; i < 4; ++i) {
        int number = 0;
        int index = -1;
        for (int n : {0, 1}) {
            const int at = m_splitters.value(n)->indexOf(const_cast<MPRView *>(order[i]));
            if (at >= 0) {
                number = n;
                index = at;
                break;
            }
        }
        settings->setValue(QString::fromLatin1(kPlacementKeys[i].number), number);
        settings->setValue(QString::fromLatin1(kPlacementKeys[i].index), index);
    }
}

void MPRViewerForm::swapViews(MPRView *source, MPRView *target)
{
    if (!source || !target || source == target || !m_firstSplitter)
        return;
    auto place = [&](MPRView *view, QSplitter **splitter, int *index) {
        for (QSplitter *candidate : {m_firstSplitter, m_secondSplitter}) {
            const int at = candidate->indexOf(view);
            if (at >= 0) {
                *splitter = candidate;
                *index = at;
                return true;
            }
        }
        return false;
    };
    QSplitter *sourceSplitter = nullptr;
    QSplitter *targetSplitter = nullptr;
    int sourceIndex = -1;
    int targetIndex = -1;
    // Both cells are located before anything moves, so a cell that sits in no column ends the swap
    // with the layout untouched.
    if (!place(source, &sourceSplitter, &sourceIndex) || !place(target, &targetSplitter, &targetIndex))
        return;
    // Taking the cells out and putting them back makes the splitters share out their space anew,
    // so the sizes are noted first and set again at the end.
    const QList<int> firstSizes = m_firstSplitter->sizes();
    const QList<int> secondSizes = m_secondSplitter->sizes();
    QWidget *sourceWidget = sourceSplitter->widget(sourceIndex);
    QWidget *targetWidget = targetSplitter->widget(targetIndex);
    // A widget without a parent is a window of its own; hidden, neither cell can appear as one
    // between removal and insertion.
    sourceWidget->hide();
    targetWidget->hide();
    sourceWidget->setParent(nullptr);
    targetWidget->setParent(nullptr);
    // Both cells are out before either goes in. In a column of two with the source at 1 and the
    // target at 0, the target is asked for at 1 but lands at 0 of the empty column; the source
    // then goes in at 0 and pushes it to 1, which completes the exchange.
    sourceSplitter->insertWidget(sourceIndex, targetWidget);
    targetSplitter->insertWidget(targetIndex, sourceWidget);
    // The curved view shows only in curve mode, wherever it moves.
    const bool curveMode = m_currentNavigationAction && m_currentNavigationAction == m_curveModeAction;
    for (QWidget *widget : {targetWidget, sourceWidget})
        widget->setVisible(widget != m_curvedView || curveMode);
    m_firstSplitter->setSizes(firstSizes);
    m_secondSplitter->setSizes(secondSizes);
    saveViewPlacement();
}

void MPRViewerForm::resetViewMatrices()
{
    if (!m_axialView)
        return;
    const QSharedPointer<Series> series = BaseVolumeViewerForm::series();
    double m[16];
    // A series the study has dropped leaves the views as they are.
    if (!series || !series->orientationMatrix(m))
        return;
    double rotX[16], rotY[16], coronal[16], sagittal[16];
    // The axial view takes the series orientation as it is. The coronal view adds a turn of -90
    // degrees about x, and the sagittal view a further -90 degrees about y on top of the coronal
    // matrix, so coronal has to be computed first. The curved view is not touched.
    hxMatrixRotation(rotX, HXXAxis, -1.5707963267948966);
    hxMatrixRotation(rotY, HXYAxis, -1.5707963267948966);
    hxMatrixMultiply(coronal, rotX, m);
    hxMatrixMultiply(sagittal, rotY, coronal);
    m_axialView->renderView()->setViewMatrix(m);
    m_coronalView->renderView()->setViewMatrix(coronal);
    m_sagittalView->renderView()->setViewMatrix(sagittal);
}

void MPRViewerForm::updateViews()
{
    for (VolumeRenderView *view : m_renderViews)
        view->update();
}

void MPRViewerForm::prepareForLoading()
{
    onMPRViewSelected(m_axialView);
    // Painters share the index of their view. An entry stays null when the tool's painter is not
    // an MPROrthoPaintTool, so later uses have to test it.
    m_planePainters.fill(nullptr, m_renderViews.size());
    for (int i = 0; i < m_renderViews.size(); ++i) {
        auto *view = static_cast<MPRRenderView *>(m_renderViews[i]);
        auto *painter = qobject_cast<MPROrthoPaintTool *>(m_planeTool->createPaintTool());
        m_planePainters[i] = painter;
        if (painter) {
            if (i == 3)
                painter->setHandlesHidden(true);
            for (int j = 0; j < m_renderViews.size(); ++j) {
                // A section does not show its own plane, and the curved surface has no plane to
                // show. The axial view at 0 therefore gets planes 1 and 2, while the curved view
                // at 3 gets 0, 1 and 2.
                if (j == i || j == 3)
                    continue;
                MPRPlane plane;
                plane.view = m_renderViews[j];
                plane.color = m_viewColors.value(j);
                plane.kind = j;
                painter->addPlane(plane);
            }
        }
        m_curveTool->addLinkedView(view);
        if (i != 3) {
            m_pointMarkerTool->addLinkedView(view);
            m_lineMarkerTool->addLinkedView(view);
        }
        if (painter)
            view->addPaintTool(painter);
        // The unique connection keeps a repeated call from running the slot twice for one change.
        connect(view, &VolumeRenderView::modelMatrixChanged, this, &MPRViewerForm::onMPRViewMatrixChanged,
                Qt::UniqueConnection);
        view->addPaintTool(new OrientationsPaintTool(view));
        if (i != 3)
            view->addPaintTool(m_pointMarkerTool->createPaintTool());
        // Measurements stay on the views whichever tool is active; the
        // measuring tools only draw into these painters.
        for (ToolAction *action : {m_rulerAction, m_polygonalRulerAction, m_cornerAction, m_pointValueAction,
                                   m_roiPolygonAction, m_roiRectangleAction, m_roiEllipseAction,
                                   m_cobbAngleAction}) {
            BasePaintTool *measuring = action->tool()->createPaintTool();
            if (!measuring)
                continue;
            view->addPaintTool(measuring);
            m_measurementPainters.append(measuring);
            auto *overlay = qobject_cast<OverlayPaintTool *>(measuring);
            // What was measured on a curved surface means nothing once the
            // surface changes.
            if (i == 3 && overlay) {
                auto *curved = static_cast<MPRRenderView *>(view);
                connect(curved, &MPRRenderView::curvedMPRModeEnabled, overlay, &OverlayPaintTool::erase);
                connect(curved, &MPRRenderView::curveChanged, overlay, &OverlayPaintTool::erase);
                connect(curved, &MPRRenderView::curveRotationAngleChanged, overlay, &OverlayPaintTool::erase);
            }
        }
        view->addPaintTool(m_curveTool->createPaintTool());
    }
    // This waits until all painters exist, because each is connected to every other in both
    // directions: four painters make twelve connections. Leaving out a painter's link to itself
    // keeps it from receiving its own change.
    for (MPROrthoPaintTool *from : m_planePainters)
        for (MPROrthoPaintTool *to : m_planePainters)
            if (from && to && from != to)
                connect(from, &MPROrthoPaintTool::stateChanged, to, &MPROrthoPaintTool::onControllerToolStateChanged);
    // Triggered last, when the views already have the painters that the tools work with.
    m_cursorModeAction->trigger();
}

void MPRViewerForm::initLayers()
{
    BaseVolumeViewerForm::initLayers();
    // The first layer's slice thickness becomes the slab thickness of all the views, whatever
    // other layers are fused with it.
    if (VolumeModel *model = layerModel(0, 0)) {
        for (VolumeRenderView *view : m_renderViews)
            static_cast<MPRRenderView *>(view)->setSlabThickness(model->sliceThickness());
    }
    const QSharedPointer<Series> series = BaseVolumeViewerForm::series();
    RenderConfigManager *configs = RenderConfigManager::instance();
    if (!series || !configs)
        return;
    const QVector<int> ids = layerConfigIds();
    const QVector<WindowLevel> windows = layerWindowLevels();
    for (int layer = 0; layer < series->layerCount(); ++layer) {
        // The two lists may be shorter than the layer count. With three layers, three ids and two
        // windows, layers 0 and 1 are set here and layer 2 keeps what the base class gave it.
        if (layer >= ids.size() || layer >= windows.size())
            break;
        RenderConfig config = configs->renderConfig(ids[layer]);
        WindowLevel window = windows[layer];
        for (VolumeRenderView *view : m_renderViews)
            view->applyRenderConfigs(&config, &window, layer);
    }
}

int MPRViewerForm::defaultRenderConfigId()
{
    return 0;
}

void MPRViewerForm::onAsyncOperationCompleted()
{
    BaseVolumeViewerForm::onAsyncOperationCompleted();
    updateThicknessMenu();
}

bool MPRViewerForm::canClose()
{
    return BaseVolumeViewerForm::canClose();
}

void MPRViewerForm::onMPRViewSelected(MPRView *view)
{
    if (!view)
        return;
    // Only the selected view may drive the thickness menu, so the old connection goes before the
    // new one is made. Selecting the same cell again passes through both steps and still leaves a
    // single connection.
    if (m_selectedView) {
        m_selectedView->setSelected(false);
        disconnect(m_selectedView->renderView(), &MPRRenderView::slabThicknessChanged, this,
                   &MPRViewerForm::updateThicknessMenu);
    }
    view->setSelected(true);
    m_selectedView = view;
    connect(view->renderView(), &MPRRenderView::slabThicknessChanged, this, &MPRViewerForm::updateThicknessMenu);
    updateThicknessMenu();
    updateFlipActions();
}

void MPRViewerForm::onMPRViewMaximized(MPRView *view)
{
    // The maximised cell stays in its column and the others are merely hidden, so
    // onMPRViewUnmaximized has only to show them again and no position needs remembering.
    for (MPRView *other : m_views)
        if (other != view)
            other->setVisible(false);
    onMPRViewSelected(view);
}

void MPRViewerForm::onMPRViewUnmaximized(MPRView *)
{
    for (MPRView *view : m_views) {
        if (view == m_curvedView && m_currentNavigationAction != m_curveModeAction)
            continue;
        // A view placed in no column has no place to show in.
        if (view->parentWidget() != m_firstSplitter && view->parentWidget() != m_secondSplitter)
            continue;
        view->setVisible(true);
    }
}

void MPRViewerForm::onMPRViewMatrixChanged()
{
    // The views show one another's planes, so a move in one makes the rest out of date. update()
    // only schedules a repaint, and several calls in a row merge into one.
    updateViews();
}

void MPRViewerForm::onPhaseChanged(int phase)
{
    if (phase == currentPhase())
        return;
    const QSharedPointer<Series> series = BaseVolumeViewerForm::series();
    if (series) {
        for (int layer = 0; layer < series->layerCount(); ++layer) {
            const int index = series->layerFrameIndex(layer, 1, phase);
            // A layer whose frame is the same in both phases keeps its volume; a static layer
            // fused with a moving one is thus not set again at every step of the slider.
            if (index == series->layerFrameIndex(layer, 1, currentPhase()))
                continue;
            VolumeModel *model = layerModel(layer, index);
            for (VolumeRenderView *view : m_renderViews) {
                view->setVolume(model, layer);
                view->refresh();
            }
        }
    }
    // The phase is recorded last because the loop compares against the old one through
    // currentPhase(); set earlier, every layer would look unchanged. Without a series the phase is
    // still recorded.
    setCurrentPhase(phase);
}

void MPRViewerForm::onLayerSelected(int layer)
{
    BaseVolumeViewerForm::onLayerSelected(layer);
    if (!m_fusionToolAction)
        return;
    m_fusionToolAction->setVisible(layer > 0);
    m_fusionToolAction->setEnabled(layer > 0);
    // Going back to the base layer hides the action, so it is unchecked too and does not stay on
    // out of sight.
    if (layer == 0)
        m_fusionToolAction->setChecked(false);
}

void MPRViewerForm::onFirstSplitterMoved()
{
    SettingsStore::instance()->setValue(QString::fromLatin1(kColumnSizesKey), m_firstSplitter->saveState());
}

void MPRViewerForm::onSecondSplitterMoved()
{
    // Both columns write the same key, so the settings hold the state of the one moved last.
    SettingsStore::instance()->setValue(QString::fromLatin1(kColumnSizesKey), m_secondSplitter->saveState());
}

void MPRViewerForm::onRenderViewSplitterMoved()
{
    SettingsStore::instance()->setValue(QString::fromLatin1(kViewsSizesKey), m_viewsSplitter->saveState());
}
