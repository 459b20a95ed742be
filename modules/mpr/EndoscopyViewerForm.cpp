/*
 * Holds one endoscope camera, a panel of cross-sections, an optional linked MPR form and an
 * optional surface form at a common eye point. When the camera moves, the sections are shifted
 * through the eye; when sections move, the eye goes to the crossing of three of them and the other
 * set follows. Signal connections serve as gates: those of the views about to be moved are cut and
 * then restored, so an update does not echo back. createContentWidget builds the views,
 * prepareForLoading joins their signals, and initLayers hands over the volume.
 */
#include "EndoscopyViewerForm.h"

#include "ActionGroup.h"
#include "AnnotationAction.h"
#include "BaseControllerTool.h"
#include "BasePaintTool.h"
#include "CameraPositionPaintTool.h"
#include "CameraPositionTool.h"
#include "CreateEndoscopyMPRFormAction.h"
#include "CreateEndoscopySurfaceFormAction.h"
#include "DcmImageFormObject.h"
#include "EndoscopyRenderView.h"
#include "EndoscopySurfaceViewerForm.h"
#include "Halvex.h"
#include "HotkeySettings.h"
#include "MPRRenderView.h"
#include "MPRNavigationPanel.h"
#include "MPRView.h"
#include "MPRViewerForm.h"
#include "MarkerData.h"
#include "MarkerDefaults.h"
#include "MarkerPaintTool.h"
#include "MarkerTool.h"
#include "OrientationsPaintTool.h"
#include "RenderConfig.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "Ruler3DPaintTool.h"
#include "Ruler3DTool.h"
#include "Series.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StubFormObject.h"
#include "StudyFormObject.h"
#include "ToolAction.h"
#include "ToolWidgetAction.h"
#include "VolumeModel.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

EndoscopyViewerForm::EndoscopyViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : BaseVolumeViewerForm(frameIndex, parent, flags)
{
    setWindowTitle(tr("Virtual endoscopy"));
    setWindowIcon(QIcon(QStringLiteral(":/EndoscopyViewerModule/images/colonoscopy-32")));
    setTabToolTip(tr("Virtual endoscopy viewer"));
}

EndoscopyViewerForm::~EndoscopyViewerForm()
{
    // The form object names this form as its source, so the form lets go of its reference while it
    // is still whole.
    m_formObject.reset();
}

QString EndoscopyViewerForm::formType() const
{
    return QStringLiteral("ENDOSCOPY_VIEWER_FORM");
}

// Adds the navigation panel's sections to the base class's views, so code that walks this list
// reaches them too. Before createContentWidget has made the panel, the list is the base class's
// alone.
QVector<VolumeRenderView *> EndoscopyViewerForm::volumeViews() const
{
    QVector<VolumeRenderView *> views = BaseVolumeViewerForm::volumeViews();
    if (m_navigationPanel) {
        for (MPRRenderView *view : m_navigationPanel->renderViews())
            views.append(view);
    }
    return views;
}

// Accepts exactly one object. The base class runs first because study() and seriesUID() are read
// right after it. If the object is no StudyFormObject, or the series is not in the study,
// m_formObject keeps its former value. Call this before createToolBar, which copies m_formObject
// into the MPR action; a later replacement does not reach that copy.
void EndoscopyViewerForm::setFormObjects(const SharedFormObjectsList &objects)
{
    if (objects.size() != 1)
        return;
    BaseVolumeViewerForm::setFormObjects(objects);
    auto source = objects.first().dynamicCast<StudyFormObject>();
    const QSharedPointer<Study> study = this->study();
    if (!source || !study || !study->series(seriesUID()))
        return;
    QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
    object->setMonitorIndex(source->monitorIndex());
    object->setObjectIdx(source->objectIdx());
    object->setStudy(study);
    object->setSeriesUID(seriesUID());
    object->setSourceInfo(source->sourceInfo());
    object->setSourceForm(this);
    m_formObject = object;
}

QWidget *EndoscopyViewerForm::createContentWidget()
{
    auto *content = new QWidget(this);
    // createToolBar uses the actions made by initActions, so this order is fixed.
    initActions();
    createToolBar();

    auto *vertical = new QVBoxLayout(content);
    vertical->setContentsMargins(0, 0, 0, 0);
    vertical->setSpacing(1);
    if (toolBar())
        vertical->addWidget(toolBar());

    m_navigationPanel = new MPRNavigationPanel(study(), seriesUID(), -1, nullptr);
    m_navigationPanel->setParent(content);
    // Changing a widget's parent hides it in Qt, so the panel has to be shown again explicitly.
    m_navigationPanel->show();
    m_cameraPositionTool = new CameraPositionTool(m_navigationPanel);
    m_navigationPanel->setActiveTool(m_cameraPositionTool);

    auto *view = new EndoscopyRenderView(content);
    m_mainRenderView = view;
    m_renderViews = {view};
    view->setForm(this);
    view->setLabelsVisible(m_labelsVisible);
    view->addPaintTool(new OrientationsPaintTool(view));
    view->addPaintTool(new MarkerPaintTool(nullptr, true));
    // The two ruler painters take the same 2 and -1 as the two ruler tools made in createToolBar.
    view->addPaintTool(new Ruler3DPaintTool(nullptr, true, 2));
    view->addPaintTool(new Ruler3DPaintTool(nullptr, true, -1));
    // The view reports here when a flight ends by itself, so that the fly-through button can be
    // released.
    connect(view, &EndoscopyRenderView::cameraStopped, this, &EndoscopyViewerForm::onCameraStopped);

    auto *splitter = new QSplitter(Qt::Horizontal, content);
    splitter->addWidget(view);
    splitter->addWidget(m_navigationPanel);
    splitter->setStretchFactor(0, 10);
    splitter->setStretchFactor(1, 2);
    auto *horizontal = new QHBoxLayout;
    horizontal->setContentsMargins(0, 0, 0, 0);
    horizontal->addWidget(splitter);
    vertical->addLayout(horizontal);
    setMainLayout(vertical);
    return content;
}

// Makes the actions that the tool bar and the context menu share. The navigation action starts
// checked to match the panel, which createContentWidget shows.
void EndoscopyViewerForm::initActions()
{
    m_createMPRAction = new CreateEndoscopyMPRFormAction(this, this);
    m_createSurfaceAction = new CreateEndoscopySurfaceFormAction(this, this);

    auto *navigation = new QAction(QIcon(QStringLiteral(":/EndoscopyViewerModule/images/navigation-32")),
                                   tr("MPR navigation"), this);
    navigation->setCheckable(true);
    navigation->setChecked(true);
    m_navigationAction = new ToolWidgetAction(this, navigation);
    m_navigationAction->setToolTip(tr("Show MPR navigation panel"));

    auto *flyThrough = new QAction(QIcon(QStringLiteral(":/EndoscopyViewerModule/images/camera-32")),
                                   tr("Fly-through camera"), this);
    const QKeySequence key = HotkeySettings::instance()->keySequence(QStringLiteral("fly_through_camera"));
    flyThrough->setShortcut(key);
    // The shortcut is appended when one is configured: a key of F5 gives "Fly-through camera
    // (F5)", and an empty sequence leaves the plain text.
    QString tip = tr("Fly-through camera");
    if (!key.isEmpty())
        tip += QStringLiteral(" (%1)").arg(key.toString(QKeySequence::NativeText));
    flyThrough->setToolTip(tip);
    flyThrough->setCheckable(true);
    m_flyThroughAction = new ToolWidgetAction(this, flyThrough);
    m_flyThroughAction->setToolTip(tr("Fly through"));

    // Both are joined to triggered, not toggled. Qt emits triggered for a user's choice and not
    // for setChecked, so onCameraStopped can release the button without calling stopFlight in
    // turn.
    connect(navigation, &QAction::triggered, this, &EndoscopyViewerForm::onShowMPRNavigationWidget);
    connect(flyThrough, &QAction::triggered, this, &EndoscopyViewerForm::onCameraMoveActionTriggered);
}

// Fills the bar from the actions of initActions and creates the marker and ruler tools. The form
// object must have been set by now, because the MPR action receives its own copy of the pointer
// here.
void EndoscopyViewerForm::createToolBar()
{
    Form::createToolBar();
    QToolBar *bar = toolBar();
    bar->addAction(m_navigationAction);
    addActionsToToolBar({m_createMPRAction, m_createSurfaceAction});
    m_createMPRAction->setFormObjects({m_formObject});
    // The surface action gets an object on which just the monitor index is set; the volume itself
    // reaches the surface form through linkSurfaceForm.
    QSharedPointer<BaseFormObject> stub(new StubFormObject);
    stub->setMonitorIndex(frameIndex());
    m_createSurfaceAction->setFormObjects({stub});
    // Both wait for the volume: the surface is built from it, and a linked
    // form follows a camera that only exists once it is shown.
    m_createMPRAction->setEnabled(false);
    m_createSurfaceAction->setEnabled(false);
    bar->addSeparator();

    auto *markerTool = new MarkerTool(this, 1, true);
    auto *lineMarkerTool = new MarkerTool(this, 2, true);
    // Activation is also reported to onMarkerToolActivated, which tells the tool which view it
    // works in.
    connect(markerTool, &BaseControllerTool::activated, this, &EndoscopyViewerForm::onMarkerToolActivated);
    connect(lineMarkerTool, &BaseControllerTool::activated, this, &EndoscopyViewerForm::onMarkerToolActivated);
    auto *rulerAction = new ToolAction(new Ruler3DTool(this, true, 2), this, true);
    auto *polygonalRulerAction = new ToolAction(new Ruler3DTool(this, true, -1), this, true);

    auto *removeAll = new QAction(tr("Remove all"), this);
    auto *markerDefaults = new QAction(tr("Set default marker properties..."), this);
    m_markersAction = new AnnotationAction(this, {new ToolAction(markerTool, this, true),
                                                  new ToolAction(lineMarkerTool, this, true), nullptr, removeAll,
                                                  markerDefaults});
    connect(removeAll, &QAction::triggered, this, &EndoscopyViewerForm::removeAllMarkers);
    connect(markerDefaults, &QAction::triggered, this, &EndoscopyViewerForm::setDefaultMarkerProperties);

    auto *rulers = new ActionGroup(this);
    rulers->setExclusiveMode(1);
    rulers->addAction(rulerAction);
    rulers->addAction(polygonalRulerAction);
    auto *rulerButton = new QToolButton;
    rulerButton->setPopupMode(QToolButton::MenuButtonPopup);
    // setDefaultAction also adds the action to the button, so the drop-down offers both rulers.
    rulerButton->setDefaultAction(rulerAction);
    rulerButton->addAction(polygonalRulerAction);
    // The last ruler chosen becomes the button's face.
    connect(rulerButton, &QToolButton::triggered, rulerButton, &QToolButton::setDefaultAction);

    bar->addWidget(rulerButton);
    bar->addAction(m_markersAction);
    bar->addAction(m_flyThroughAction);
    // The expanding spacer pushes the configuration panel to the far end of the bar.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    // Without a panel the bar simply ends here; code that asks for renderConfigPanel() elsewhere
    // tests it for null.
    if (RenderConfigSelectPanel *panel = createRenderConfigPanel()) {
        panel->setToolBar(bar);
        bar->addAction(panel);
    }
}

void EndoscopyViewerForm::onToolActivated(BaseControllerTool *tool)
{
    if (!tool || !m_mainRenderView)
        return;
    // A tool may come without a painter; the view is refreshed either way.
    if (BasePaintTool *painter = tool->createPaintTool())
        m_mainRenderView->addPaintTool(painter);
    m_mainRenderView->refresh();
}

void EndoscopyViewerForm::onToolDeactivated(BaseControllerTool *tool)
{
    if (!tool || !m_mainRenderView)
        return;
    // The painter is found by the tool's id, so the tool need not keep a pointer to what
    // onToolActivated added.
    m_mainRenderView->removePaintTool(tool->id());
    m_mainRenderView->refresh();
}

// The base class sets up the layers first, as the handles read afterwards come from them. The
// actions follow the first volume of the first layer: if it has no data, they are disabled again.
void EndoscopyViewerForm::initLayers()
{
    BaseVolumeViewerForm::initLayers();
    giveVolumeToNavigationPanel();
    const QVector<QVector<PixelDataHandle>> handles = layerHandles();
    const bool loaded = !handles.isEmpty() && !handles.first().isEmpty() && handles.first().first().data();
    if (m_createMPRAction)
        m_createMPRAction->setEnabled(loaded);
    if (m_createSurfaceAction)
        m_createSurfaceAction->setEnabled(loaded);
}

// Joins the views once all three parts from createContentWidget exist; with one of them missing
// nothing is connected. From here on a camera move reaches the sections and a section move reaches
// the camera.
void EndoscopyViewerForm::prepareForLoading()
{
    if (!m_mainRenderView || !m_navigationPanel || !m_cameraPositionTool)
        return;
    connectEndoscopyView(true);
    m_navigationPanel->connectViews(m_cameraPositionTool);
    connectNavigationPanel(true);
    connect(m_cameraPositionTool, &MPROrthoTool::planeMoved, this, &EndoscopyViewerForm::onMPRViewPlaneMoved);
    connect(m_cameraPositionTool, &MPROrthoTool::planeReleased, this, &EndoscopyViewerForm::onMPRViewPlaneReleased);
}

// Used as a gate around code that moves the camera itself. The unique connection lets true be
// passed repeatedly without the slot running twice per signal. It does not count nesting: the
// first true opens the gate again, whatever number of cuts came before.
void EndoscopyViewerForm::connectEndoscopyView(bool connected)
{
    if (!m_mainRenderView)
        return;
    if (connected)
        connect(m_mainRenderView, &VolumeRenderView::modelMatrixChanged, this,
                &EndoscopyViewerForm::onEndoscopyViewMatrixChanged, Qt::UniqueConnection);
    else
        disconnect(m_mainRenderView, &VolumeRenderView::modelMatrixChanged, this,
                   &EndoscopyViewerForm::onEndoscopyViewMatrixChanged);
}

// The same kind of gate for moves of the panel's sections.
void EndoscopyViewerForm::connectNavigationPanel(bool connected)
{
    if (!m_navigationPanel)
        return;
    if (connected)
        connect(m_navigationPanel, &MPRNavigationPanel::mprViewMatrixChanged, this,
                &EndoscopyViewerForm::onMPRViewMatrixChanged, Qt::UniqueConnection);
    else
        disconnect(m_navigationPanel, &MPRNavigationPanel::mprViewMatrixChanged, this,
                   &EndoscopyViewerForm::onMPRViewMatrixChanged);
}

// Collects the linked form's sections afresh on each call, in the order axial, coronal, sagittal.
// Absent views are left out, so there may be fewer than three; eyeToCrossing then refuses to move
// the eye.
QList<MPRRenderView *> EndoscopyViewerForm::linkedSections() const
{
    QList<MPRRenderView *> sections;
    if (!m_mprForm)
        return sections;
    for (MPRView *view : {m_mprForm->axialView(), m_mprForm->coronalView(), m_mprForm->sagittalView()})
        if (view && view->renderView())
            sections << view->renderView();
    return sections;
}

// Works on the sections of the form in m_mprForm at the time of the call, so a form must be
// disconnected before that pointer is cleared or replaced.
void EndoscopyViewerForm::connectLinkedSections(bool connected)
{
    for (MPRRenderView *section : linkedSections()) {
        if (connected)
            connect(section, &VolumeRenderView::modelMatrixChanged, this,
                    &EndoscopyViewerForm::onExternalMPRViewMatrixChanged, Qt::UniqueConnection);
        else
            disconnect(section, &VolumeRenderView::modelMatrixChanged, this,
                       &EndoscopyViewerForm::onExternalMPRViewMatrixChanged);
    }
}

// The matrix is stored by rows with the translation in 3, 7 and 11. Its third row is the viewing
// axis in world space, and the inverse's translation is the eye. With no rotation and a
// translation of (0, 0, -5), the direction is (0, 0, 1) and the eye (0, 0, 5).
bool EndoscopyViewerForm::eyeAndDirection(double eye[3], double direction[3]) const
{
    double v[16];
    if (!m_mainRenderView || !m_mainRenderView->viewMatrix(v))
        return false;
    // Read before the inversion, which overwrites v.
    direction[0] = v[8];
    direction[1] = v[9];
    direction[2] = v[10];
    if (hxMatrixInvert(v) != HXNoError)
        return false;
    eye[0] = v[3];
    eye[1] = v[7];
    eye[2] = v[11];
    return true;
}

// Slides each section along its own normal until the eye lies at depth 0; its rotation and its
// in-plane position stay. Callers cut the connections of these views first, because they would
// otherwise answer the move.
void EndoscopyViewerForm::moveSectionsThroughEye(const QList<MPRRenderView *> &views, const double eye[3])
{
    for (MPRRenderView *view : views) {
        double s[16];
        if (!view || !view->viewMatrix(s))
            continue;
        // The eye's depth in this section. For a third row of (0, 0, 1) with s[11] = -3 and an eye
        // at z = 10 it is 7; s[11] becomes -10 and the depth 0.
        const double z = s[8] * eye[0] + s[9] * eye[1] + s[10] * eye[2] + s[11];
        s[11] -= z;
        view->setViewMatrix(s);
        view->refresh();
    }
}

// Gives the camera of layer 0 in voxel coordinates, the form in which the surface form exchanges
// it. Answers false without a context, without a matrix that can be inverted, or when an axis
// vanishes; the output arguments are then untouched.
bool EndoscopyViewerForm::cameraVectors(QVector3D &position, QVector3D &direction, QVector3D &yAxis) const
{
    HXContext *context = m_mainRenderView ? m_mainRenderView->context() : nullptr;
    double m[16];
    if (!context || hxGetLayerModelViewMatrix(context, 0, m) != HXNoError || hxMatrixInvert(m) != HXNoError)
        return false;
    // Eye-space axes taken back into voxel space: with voxels longer in one
    // direction the rows of the model-view would point elsewhere.
    const QVector3D forward{float(m[2]), float(m[6]), float(m[10])};
    // The y axis handed out is the eye's y column negated. setCamera negates it again, so a camera
    // sent out and returned keeps its orientation.
    const QVector3D down{float(-m[1]), float(-m[5]), float(-m[9])};
    if (forward.isNull() || down.isNull())
        return false;
    position = QVector3D(float(m[3]), float(m[7]), float(m[11]));
    // The columns of the inverse carry the voxel scale, so they are brought to unit length before
    // they leave.
    direction = forward.normalized();
    yAxis = down.normalized();
    return true;
}

// Does nothing while no surface form is linked or the camera cannot be read.
void EndoscopyViewerForm::tellSurfaceForm()
{
    QVector3D position, direction, yAxis;
    if (m_surfaceForm && cameraVectors(position, direction, yAxis))
        m_surfaceForm->setCamera(position, direction, yAxis);
}

// Brings the panel's sections, and those passed in, to the camera's eye. The painters receive the
// direction alone; the position shows in the sections themselves, which pass through the eye
// afterwards. The direction is set first so that it is in place when the sections are refreshed.
void EndoscopyViewerForm::followEye(const QList<MPRRenderView *> &moreSections)
{
    double eye[3], direction[3];
    if (!m_navigationPanel || !eyeAndDirection(eye, direction))
        return;
    for (MPROrthoPaintTool *tool : m_navigationPanel->planePaintTools())
        if (auto *camera = dynamic_cast<CameraPositionPaintTool *>(tool))
            camera->setCameraPosition(direction[0], direction[1], direction[2]);
    // Planes moved one by one cross elsewhere until the last has moved:
    // nobody hears of the crossings in between.
    connectNavigationPanel(false);
    connectLinkedSections(false);
    moveSectionsThroughEye(m_navigationPanel->renderViews(), eye);
    moveSectionsThroughEye(moreSections, eye);
    connectLinkedSections(true);
    connectNavigationPanel(true);
}

// Runs for camera moves made in the endoscopy view, including the steps of a flight, which emit
// this signal as they go.
void EndoscopyViewerForm::onEndoscopyViewMatrixChanged()
{
    tellSurfaceForm();
    followEye(linkedSections());
}

// Puts the eye where the first three sections cross. True means that the eye has moved, so the
// caller must bring the other set of sections along; on false nothing else needs to follow.
// Callers keep the endoscopy view's gate closed meanwhile.
bool EndoscopyViewerForm::eyeToCrossing(const QList<MPRRenderView *> &sections)
{
    auto *view = qobject_cast<EndoscopyRenderView *>(m_mainRenderView);
    if (!view)
        return false;
    for (MPRRenderView *section : sections)
        section->update();
    double x = 0, y = 0, z = 0;
    // Without a single common point the eye stays where it is.
    if (sections.size() < 3 || !computeCameraFromMprViews(sections[0], sections[1], sections[2], &x, &y, &z)
        || !view->setEyePosition(x, y, z))
        return false;
    view->refresh();
    // With the gate closed onEndoscopyViewMatrixChanged does not run, so the surface form has to
    // be told here.
    tellSurfaceForm();
    return true;
}

void EndoscopyViewerForm::onMPRViewMatrixChanged()
{
    if (!m_navigationPanel)
        return;
    // The eye follows the sections; the sections must not follow the eye back.
    connectEndoscopyView(false);
    // The panel's sections already meet at the new eye, so just the linked form's are moved, with
    // their own signals cut.
    if (eyeToCrossing(m_navigationPanel->renderViews()) && m_mprForm) {
        double eye[3], direction[3];
        if (eyeAndDirection(eye, direction)) {
            connectLinkedSections(false);
            moveSectionsThroughEye(linkedSections(), eye);
            connectLinkedSections(true);
        }
    }
    connectEndoscopyView(true);
}

// The mirror of onMPRViewMatrixChanged: here the linked form's sections lead and the panel's
// follow.
void EndoscopyViewerForm::onExternalMPRViewMatrixChanged()
{
    if (!m_mprForm || !m_navigationPanel)
        return;
    connectEndoscopyView(false);
    if (eyeToCrossing(linkedSections())) {
        double eye[3], direction[3];
        if (eyeAndDirection(eye, direction)) {
            connectNavigationPanel(false);
            moveSectionsThroughEye(m_navigationPanel->renderViews(), eye);
            connectNavigationPanel(true);
        }
    }
    connectEndoscopyView(true);
}

// Takes a camera in voxel coordinates, as cameraVectors gives it, and turns it into a view matrix.
// A camera that cannot be built leaves the view untouched. For an eye at (0, 0, 10), direction (0,
// 0, 1) and y axis (0, -1, 0) in world space, u is (0, 1, 0), r is (1, 0, 0) and v[11] is -10.
void EndoscopyViewerForm::setCamera(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis)
{
    HXContext *context = m_mainRenderView ? m_mainRenderView->context() : nullptr;
    double voxel[16];
    if (!context || hxGetLayerVolumeMatrix(context, 0, voxel) != HXNoError)
        return;
    // The camera is built in world space from the voxel-space vectors, so
    // that the view stays a rotation whatever the voxels' proportions.
    auto toWorld = [&voxel](const QVector3D &v, double w, double out[3]) {
        for (int i = 0; i < 3; ++i)
            out[i] = voxel[4 * i] * v.x() + voxel[4 * i + 1] * v.y() + voxel[4 * i + 2] * v.z() + voxel[4 * i + 3] * w;
    };
    double eye[3], d[3], y[3];
    toWorld(position, 1.0, eye);
    toWorld(direction, 0.0, d);
    toWorld(yAxis, 0.0, y);
    const double dLength = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // Written as a negated comparison so that NaN is refused along with zero. The sum tests the
    // three eye coordinates at once, since an infinite or NaN term makes it non-finite.
    if (!(dLength > 0.0) || !std::isfinite(dLength) || !std::isfinite(eye[0] + eye[1] + eye[2]))
        return;
    for (double &c : d)
        c /= dLength;
    const double along = y[0] * d[0] + y[1] * d[1] + y[2] * d[2];
    double u[3];
    // Removes the part of y that lies along d, which leaves the two perpendicular even if the
    // voxel scaling had skewed them, and undoes the sign change made in cameraVectors.
    for (int i = 0; i < 3; ++i)
        u[i] = -(y[i] - along * d[i]);
    const double uLength = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    // An up direction along the viewing direction gives no camera.
    if (!(uLength > 1e-12 * std::max(1.0, std::abs(along))) || !std::isfinite(uLength))
        return;
    for (double &c : u)
        c /= uLength;
    // The cross product of two perpendicular unit vectors is itself of unit length, so r needs no
    // scaling. In this order r, u and d form a right-handed set and the matrix does not mirror.
    const double r[3] = {u[1] * d[2] - u[2] * d[1], u[2] * d[0] - u[0] * d[2], u[0] * d[1] - u[1] * d[0]};
    double v[16] = {r[0], r[1], r[2], 0, u[0], u[1], u[2], 0, d[0], d[1], d[2], 0, 0, 0, 0, 1};
    // Each translation term is minus the eye's projection on that axis, which sends the eye to the
    // origin of eye space.
    v[3] = -(r[0] * eye[0] + r[1] * eye[1] + r[2] * eye[2]);
    v[7] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    v[11] = -(d[0] * eye[0] + d[1] * eye[1] + d[2] * eye[2]);

    // The camera came from the surface form: it is not told of it again.
    connectEndoscopyView(false);
    m_mainRenderView->setViewMatrix(v);
    m_mainRenderView->refresh();
    // Called by hand because the closed gate keeps onEndoscopyViewMatrixChanged from doing it.
    followEye(linkedSections());
    connectEndoscopyView(true);
}

MPRViewerForm *EndoscopyViewerForm::linkedMPRForm() const
{
    return m_mprForm.data();
}

EndoscopySurfaceViewerForm *EndoscopyViewerForm::linkedSurfaceForm() const
{
    return m_surfaceForm.data();
}

// Links the form whose sections are to move with the eye; null just unlinks. A different form
// already linked is released first, while m_mprForm still points to it, since its sections are
// reached through that pointer. If the eye cannot be read yet, the new sections stay where they
// are.
void EndoscopyViewerForm::linkMPRForm(MPRViewerForm *form)
{
    if (m_mprForm && m_mprForm != form)
        onMPRViewerFormClosed();
    m_mprForm = form;
    if (!form)
        return;
    connectLinkedSections(true);
    connect(form, &Form::formClosed, this, &EndoscopyViewerForm::onMPRViewerFormClosed, Qt::UniqueConnection);
    // The new form's sections pass through the eye at once.
    double eye[3], direction[3];
    if (eyeAndDirection(eye, direction)) {
        connectLinkedSections(false);
        moveSectionsThroughEye(linkedSections(), eye);
        connectLinkedSections(true);
    }
}

// Uses the first volume of the first layer. With none there an empty handle is passed on, and the
// other overload then links nothing.
void EndoscopyViewerForm::linkSurfaceForm(EndoscopySurfaceViewerForm *form)
{
    const QVector<QVector<PixelDataHandle>> handles = layerHandles();
    linkSurfaceForm(form, handles.isEmpty() || handles.first().isEmpty() ? PixelDataHandle() : handles.first().first());
}

// Hands a surface form all it needs and starts its build. The volume and configuration go in
// before createSurface, which passes them to its thread. The form accepts a camera once its
// initActions has run; an earlier one is dropped there. cameraMoved is connected last, after the
// form has received its starting camera.
void EndoscopyViewerForm::linkSurfaceForm(EndoscopySurfaceViewerForm *form, const PixelDataHandle &volume)
{
    if (m_surfaceForm && m_surfaceForm != form)
        onSurfaceViewerFormClosed();
    m_surfaceForm = nullptr;
    // The surface is built from the volume: nothing to link before it loaded.
    if (!form || !volume.data())
        return;
    m_surfaceForm = form;
    QVector3D position, direction, yAxis;
    const bool haveCamera = cameraVectors(position, direction, yAxis);
    form->setVolume(volume);
    form->setRenderConfig(makeSurfaceRenderConfig(true));
    if (haveCamera)
        form->setCamera(position, direction, yAxis);
    form->createSurface();
    connect(form, &Form::formClosed, this, &EndoscopyViewerForm::onSurfaceViewerFormClosed, Qt::UniqueConnection);
    connect(form, &EndoscopySurfaceViewerForm::cameraMoved, this, &EndoscopyViewerForm::setCamera,
            Qt::UniqueConnection);
}

// Serves both as the slot for the form's closing and as the way linkMPRForm lets go of a previous
// form. The sections are disconnected before the pointer is cleared: with it null, linkedSections
// would be empty and their connections would stay.
void EndoscopyViewerForm::onMPRViewerFormClosed()
{
    if (!m_mprForm)
        return;
    connectLinkedSections(false);
    disconnect(m_mprForm, &Form::formClosed, this, &EndoscopyViewerForm::onMPRViewerFormClosed);
    m_mprForm = nullptr;
}

// Ends the link without closing the form; linkSurfaceForm uses it as well when another form takes
// over.
void EndoscopyViewerForm::onSurfaceViewerFormClosed()
{
    if (!m_surfaceForm)
        return;
    disconnect(m_surfaceForm, &Form::formClosed, this, &EndoscopyViewerForm::onSurfaceViewerFormClosed);
    disconnect(m_surfaceForm, &EndoscopySurfaceViewerForm::cameraMoved, this, &EndoscopyViewerForm::setCamera);
    m_surfaceForm = nullptr;
}

// Marks the camera view as under interaction for as long as a section plane is being dragged;
// onMPRViewPlaneReleased ends this.
void EndoscopyViewerForm::onMPRViewPlaneMoved()
{
    if (m_mainRenderView)
        m_mainRenderView->setToolInteraction(true);
}

void EndoscopyViewerForm::onMPRViewPlaneReleased()
{
    // The view is redrawn just when setToolInteraction answers true.
    if (m_mainRenderView && m_mainRenderView->setToolInteraction(false))
        m_mainRenderView->refresh();
}

void EndoscopyViewerForm::giveVolumeToNavigationPanel()
{
    if (!m_navigationPanel)
        return;
    const QVector<QVector<PixelDataHandle>> handles = layerHandles();
    if (handles.isEmpty() || handles.first().isEmpty())
        return;
    // The panel draws the same volume as the camera view, and takes over the window of the
    // configuration panel if there is one, before its first rendering.
    m_navigationPanel->setVolumeModel(static_cast<VolumeModel *>(handles.first().first().data()));
    if (renderConfigPanel())
        m_navigationPanel->setWindowLevel(renderConfigPanel()->effectiveWindowLevel());
    m_navigationPanel->renderNow();
}

// Scores each configuration by what fits and returns the best id, or 0 when nothing scores or
// there is no manager. The weights 8, 4, 2 and 1 let a criterion outweigh all lesser ones
// together: a match of modality alone scores 8 and beats endoscopy tag, body part and window type,
// which make 7.
int EndoscopyViewerForm::chooseRenderConfigId(const QString &modality, const QString &bodyPart)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    if (!manager)
        return 0;
    int bestScore = 0;
    int bestId = 0;
    for (int id : manager->renderConfigIds()) {
        const RenderConfig &config = manager->renderConfig(id);
        int score = 0;
        if (config.type() == RenderConfig::WindowType)
            score += 1;
        if (config.hasTag(modality))
            score += 8;
        if (config.hasTag(QStringLiteral("endoscopy")))
            score += 4;
        if (!bodyPart.isEmpty() && config.hasTag(bodyPart))
            score += 2;
        // The strict comparison keeps the earlier configuration on a tie, so the order of the ids
        // matters.
        if (score > bestScore) {
            bestScore = score;
            bestId = id;
        }
    }
    return bestId;
}

// Without a series the choice is made as for CT with no body part.
int EndoscopyViewerForm::defaultRenderConfigId()
{
    const QSharedPointer<Series> series = this->series();
    return chooseRenderConfigId(series ? series->modality() : QStringLiteral("CT"),
                                series ? series->bodyPartExamined() : QString());
}

// Nothing is added for the sections here; their window is set in onLayerConfigApplied.
void EndoscopyViewerForm::onWindowLevelChanged()
{
    BaseVolumeViewerForm::onWindowLevelChanged();
}

void EndoscopyViewerForm::onLayerConfigApplied(VolumeRenderView *view, const RenderConfig &config,
                                               const WindowLevel &windowLevel, int layer)
{
    BaseVolumeViewerForm::onLayerConfigApplied(view, config, windowLevel, layer);
    // The sections follow the window the view is drawn with.
    if (view == m_mainRenderView && layer == 0 && m_navigationPanel)
        m_navigationPanel->setWindowLevel(windowLevel);
}

RenderConfig EndoscopyViewerForm::makeSurfaceRenderConfig(const RenderConfig &preset, bool invert)
{
    const QVector<ChartPoint> combined = preset.combinedPoints();
    RenderConfig result;
    result.setMarked(false);
    QVector<ChartPoint> &points = result.chartPoints(tr("Main"));
    if (combined.isEmpty())
        return result;
    // An extra point one unit below the lowest density, with the opacity of a transparent point,
    // so the curve starts from the clear side of the preset even if its own first point is opaque.
    ChartPoint first;
    first.density = FixedDecimal(combined.first().density.toDouble() - 1.0, 3);
    first.opacity = FixedDecimal(invert ? 1.0 : 0.0, 3);
    points << first;
    for (const ChartPoint &source : combined) {
        ChartPoint point = first;
        point.density = source.density;
        const bool opaque = source.opacity.toDouble() > 0.01;
        // Unequal flags give 1: an opaque point without invert, or a clear one with it.
        point.opacity = FixedDecimal((opaque != invert) ? 1.0 : 0.0, 3);
        points << point;
    }
    return result;
}

// Starts from the configuration now selected in the panel, or from a default one when there is no
// panel.
RenderConfig EndoscopyViewerForm::makeSurfaceRenderConfig(bool invert) const
{
    return makeSurfaceRenderConfig(renderConfigPanel() ? renderConfigPanel()->currentRenderConfig() : RenderConfig(),
                                   invert);
}

void EndoscopyViewerForm::setLabelsVisible(bool visible)
{
    // Remembered as well as applied, because createContentWidget reads it when it makes the view.
    m_labelsVisible = visible;
    if (m_mainRenderView)
        m_mainRenderView->setLabelsVisible(visible);
}

void EndoscopyViewerForm::onShowMPRNavigationWidget(bool show)
{
    if (m_navigationPanel)
        m_navigationPanel->setVisible(show);
}

// Starts or stops the flight at the user's wish; a flight that ends by itself comes back through
// onCameraStopped.
void EndoscopyViewerForm::onCameraMoveActionTriggered(bool checked)
{
    auto *view = qobject_cast<EndoscopyRenderView *>(m_mainRenderView);
    if (!view)
        return;
    if (checked)
        view->startFlight();
    else
        view->stopFlight();
}

void EndoscopyViewerForm::onCameraStopped()
{
    // Unchecks the button to match a flight that has ended. setChecked does not emit triggered, so
    // this does not lead back into stopFlight.
    if (m_flyThroughAction && m_flyThroughAction->shownAction())
        m_flyThroughAction->shownAction()->setChecked(false);
}

void EndoscopyViewerForm::onMarkerToolActivated(BaseControllerTool *tool)
{
    if (auto *marker = qobject_cast<MarkerTool *>(tool))
        marker->setActiveRenderView(m_mainRenderView);
}

// Markers are kept with the volume models, not with the view, so the models are walked one by one
// and the overlay is redrawn once at the end.
void EndoscopyViewerForm::removeAllMarkers()
{
    if (!m_mainRenderView)
        return;
    for (int i = 0; i < m_mainRenderView->volumeCount(); ++i) {
        VolumeModel *model = m_mainRenderView->volumeModel(i);
        if (!model)
            return;
        model->markerData()->clear();
    }
    m_mainRenderView->refreshOverlay();
}

void EndoscopyViewerForm::setDefaultMarkerProperties()
{
    editDefaultMarkerProperties(this);
}

// Opens the context menu on a right click, unless that press begins a camera gesture in the view.
// Such a press, like those of other buttons, goes to the plain widget handler.
void EndoscopyViewerForm::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::RightButton || (m_mainRenderView && m_mainRenderView->isCameraGestureStart(event))) {
        QWidget::mousePressEvent(event);
        return;
    }
    // popup() returns at once, so the menu must outlive this method; it is made on the heap and
    // deletes itself on closing. The form's own actions are lent to it and remain the form's.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addFormActionsToMenu(menu);
    menu->addAction(m_navigationAction);
    menu->addAction(m_flyThroughAction);
    for (QAction *action : menu->actions())
        connect(action, &QAction::triggered, menu, &QMenu::hide);
    // An empty menu is not shown and so would not be closed either; it is deleted explicitly.
    if (!menu->isEmpty())
        menu->popup(event->globalPos());
    else
        menu->deleteLater();
}
