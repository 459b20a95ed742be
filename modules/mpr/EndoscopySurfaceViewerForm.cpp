/*
 * Shows the wall of a body cavity as a mesh together with a movable camera. createSurface hands
 * the volume, transparency and render configuration to a worker thread, and
 * onAsyncOperationCompleted collects the mesh or the error text and sets the starting rotation.
 * Camera positions run both ways: setCamera passes them to the tool and its painter, and moves
 * made with the tool leave through cameraMoved. The volume and configuration must be set before
 * createSurface, since the thread is given them there.
 */
#include "EndoscopySurfaceViewerForm.h"

#include "CameraOrientationPaintTool.h"
#include "CameraOrientationTool.h"
#include "CreateEndoscopySurfaceThread.h"
#include "DialogRunner.h"
#include "Matrix4d.h"
#include "MeshModel.h"
#include "MeshTreeItem.h"
#include "MeshView.h"
#include "OrientationPanel.h"
#include "ToolAction.h"
#include "VolumeModel.h"

#include "Halvex.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>
#include <QToolBar>

#include <cmath>

// Resources linked in from a static library need this explicit registration. The macro declares a
// function of its own, so it has to stand in a function outside any namespace. The constructor
// calls it before it loads the window icon.
static void initEndoscopyResources()
{
    Q_INIT_RESOURCE(EndoscopyViewerModule);
}

EndoscopySurfaceViewerForm::EndoscopySurfaceViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    initEndoscopyResources();
    setWindowTitle(tr("Virtual endoscopy surface"));
    setWindowIcon(QIcon(QStringLiteral(":/EndoscopyViewerModule/images/colonoscopy-32")));
    setTabToolTip(tr("Virtual endoscopy surface viewer"));
}

EndoscopySurfaceViewerForm::~EndoscopySurfaceViewerForm() = default;

// The thread belongs to this method until startAsyncOperation accepts it; a refused one is deleted
// here and m_thread keeps its former value.
bool EndoscopySurfaceViewerForm::createSurface()
{
    auto *thread = new CreateEndoscopySurfaceThread();
    thread->setVolume(m_volume);
    thread->setTransparency(m_transparency);
    thread->setRenderConfig(m_renderConfig);
    setProgressMessage(tr("Creating surface..."));
    if (!startAsyncOperation(thread)) {
        delete thread;
        return false;
    }
    m_thread = thread;
    return true;
}

// The tool holds the camera, while its painter is in the mesh view only between onToolActivated
// and onToolDeactivated. The painter is therefore looked up by the tool's id on every call and may
// be missing.
void EndoscopySurfaceViewerForm::setCamera(const QVector3D &position, const QVector3D &direction,
                                           const QVector3D &yAxis)
{
    if (!m_cameraTool)
        return;
    m_cameraTool->setCamera(position, direction, yAxis);
    if (!m_meshView)
        return;
    if (auto *painter = qobject_cast<CameraOrientationPaintTool *>(m_meshView->paintTool(m_cameraTool->id())))
        painter->setCamera(position, direction, yAxis);
    m_meshView->update();
}

QWidget *EndoscopySurfaceViewerForm::createContentWidget()
{
    auto *content = new QWidget(this);
    // The actions come first because createToolBar adds m_cameraToolAction to the bar.
    initActions();
    createToolBar();

    auto *column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(toolBar());

    auto *row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    m_meshView = new MeshView(this, content);
    m_meshView->setBackgroundColor(Qt::black);
    row->addWidget(m_meshView, 10);
    m_orientationPanel = new OrientationPanel();
    m_orientationPanel->setView(m_meshView);
    row->addWidget(m_orientationPanel, 0);
    connect(m_meshView, &MeshView::modelRotated, m_orientationPanel, &OrientationPanel::onModelRotated);
    column->addLayout(row);
    content->setLayout(column);
    setMainLayout(column);
    return content;
}

void EndoscopySurfaceViewerForm::initialize()
{
}

// Form objects are ignored: the volume arrives through setVolume.
void EndoscopySurfaceViewerForm::setFormObjects(const SharedFormObjectsList &)
{
}

QString EndoscopySurfaceViewerForm::formType() const
{
    return QStringLiteral("ENDOSCOPY_SURFACE_VIEWER_FORM");
}

void EndoscopySurfaceViewerForm::onToolActivated(BaseControllerTool *tool)
{
    if (!tool || !m_meshView)
        return;
    m_meshView->addPaintTool(tool->createPaintTool());
    m_meshView->update();
}

void EndoscopySurfaceViewerForm::onToolDeactivated(BaseControllerTool *tool)
{
    if (!tool || !m_meshView)
        return;
    m_meshView->removePaintTool(tool->id());
    m_meshView->update();
}

void EndoscopySurfaceViewerForm::initActions()
{
    Form::initActions();
    // A repeated call keeps the existing tool, so cameraMoved is not connected to a second one.
    if (m_cameraTool)
        return;
    m_cameraTool = new CameraOrientationTool(this);
    m_cameraToolAction = new ToolAction(m_cameraTool, this);
    connect(m_cameraTool, &CameraOrientationTool::cameraMoved, this, &EndoscopySurfaceViewerForm::onCameraMoved);
}

void EndoscopySurfaceViewerForm::createToolBar()
{
    Form::createToolBar();
    QToolBar *bar = toolBar();
    bar->addAction(m_cameraToolAction);

    auto *spacer = new QWidget();
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);

    auto *box = new QWidget();
    box->setMaximumWidth(200);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Model transparency")), 128);
    m_transparencySlider = new QSlider(Qt::Horizontal);
    m_transparencySlider->setRange(0, 255);
    // Adding 0.5 rounds to the nearest step: 0.5 * 255 + 0.5 gives 128. The value is set before
    // the signal is connected, so m_transparency stays 0.5 and does not become 128 / 255.
    m_transparencySlider->setValue(int(m_transparency * 255.0 + 0.5));
    layout->addWidget(m_transparencySlider, 0);
    connect(m_transparencySlider, &QSlider::valueChanged, this,
            &EndoscopySurfaceViewerForm::onModelTransparencyChanged);
    bar->addWidget(box);

    auto *margin = new QWidget();
    margin->setMinimumWidth(5);
    bar->addWidget(margin);
}

// Takes over the thread's results, then lets the base class finish the operation. An error text is
// shown in a dialog and closes the form; a missing mesh or tree item without an error leaves the
// view as it was.
void EndoscopySurfaceViewerForm::onAsyncOperationCompleted()
{
    QString error;
    if (CreateEndoscopySurfaceThread *thread = m_thread.data()) {
        m_thread.clear();
        // Its finished() is queued to here; the wait is over at once and
        // orders what run() wrote before what is read here.
        thread->wait();
        m_meshModel = thread->meshModel();
        m_treeItem = thread->treeItem();
        error = thread->errorMessage();
    }
    Form::onAsyncOperationCompleted();

    if (!error.isEmpty()) {
        auto *box = new QMessageBox(QMessageBox::Critical, tr("Error"), tr("No surface created: %1\n").arg(error),
                                    QMessageBox::Ok, this);
        DialogRunner::exec(box);
        delete box;
        closeForm();
        return;
    }
    if (!m_meshView || !m_meshModel || !m_treeItem)
        return;

    m_meshView->resetRotation();
    m_meshView->setTreeItem(m_treeItem);
    double bounds[6];
    // Entries 0 to 2 and 3 to 5 are opposite corners of the box. With 10 and 50 along x, toCentre
    // shifts by -30.
    m_meshModel->bounds(bounds);
    const Matrix4d toCentre = Matrix4d::translation(-(bounds[0] + bounds[3]) / 2.0, -(bounds[1] + bounds[4]) / 2.0,
                                                    -(bounds[2] + bounds[5]) / 2.0);
    // The mesh lies along the volume's axes; the orientation's transpose
    // turns them to the patient's, as the volume views' camera does.
    Matrix4d orientation;
    if (const auto *volume = static_cast<const VolumeModel *>(m_volume.data()))
        volume->orientationTransposedMatrix(orientation.data());
    Matrix4d quarterTurn;
    hxMatrixRotation(quarterTurn.data(), HXXAxis, M_PI / 2.0);
    // Read from right to left: the box centre goes to the origin, the patient orientation and the
    // quarter turn are applied there, and the centre returns to its place. Without the outer pair
    // the mesh would swing about the volume's origin.
    const Matrix4d rotation = toCentre.inverted() * quarterTurn * orientation * toCentre;
    // Panel and view start from the same matrix; later turns reach the panel through modelRotated.
    m_orientationPanel->setModelMatrix(rotation);
    m_meshView->setRotationMatrix(rotation.data());
    m_meshView->repaint();
}

void EndoscopySurfaceViewerForm::onCameraMoved(const QVector3D &position, const QVector3D &direction,
                                               const QVector3D &yAxis)
{
    emit cameraMoved(position, direction, yAxis);
}

// Opacity is the complement of transparency: 255 gives alpha 0, and 0 gives alpha 1. Before a mesh
// exists the value is just stored, and the next createSurface passes it on.
void EndoscopySurfaceViewerForm::onModelTransparencyChanged(int value)
{
    m_transparency = value / 255.0;
    if (m_treeItem)
        m_treeItem->setColor(QColor::fromRgbF(1.0, 1.0, 1.0, 1.0 - m_transparency), false);
    if (m_meshView)
        m_meshView->update();
}

// Does nothing until a mesh has been built. The file name is fixed and carries no directory.
void EndoscopySurfaceViewerForm::onSaveMesh()
{
    if (m_meshModel)
        m_meshModel->writeObjMesh(QStringLiteral("endoscopy_surface.obj"));
}
