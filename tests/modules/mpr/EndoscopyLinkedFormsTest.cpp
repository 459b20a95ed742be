// The endoscopy form's camera kept in step with its navigation panel, a
// linked MPR form and a linked surface form, on the matrices of CPU
// contexts; the reconstruction commands that open and link those forms.
#include "EndoscopyTestSupport.h"

#include "ActionGroup.h"
#include "BaseFrame.h"
#include "CameraOrientationTool.h"
#include "CameraPositionPaintTool.h"
#include "CreateEndoscopyMPRFormAction.h"
#include "CreateEndoscopySurfaceFormAction.h"
#include "DcmImageFormObject.h"
#include "DialogRunner.h"
#include "EndoscopyRenderView.h"
#include "EndoscopySurfaceViewerForm.h"
#include "EndoscopyViewerForm.h"
#include "EndoscopyViewerModuleInfo.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "Halvex.h"
#include "MPRNavigationPanel.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MPRViewerForm.h"
#include "ModuleDirectory.h"
#include "OpenGLProbe.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace EndoscopyTestSupport;
using namespace VolumeTestSupport;

namespace {

// Voxels along each side of the test volume. One voxel step is 1 / (Size - 1) in world units,
// about 0.0105.
constexpr int Size = 96;

// The eye in world coordinates.
QVector3D eyeOf(VolumeRenderView *view)
{
    // The view matrix maps world to camera, so its inverse has the camera's position in the last
    // column: elements 3, 7 and 11, stored row by row. With no rotation and a shift of (0, 0, -2)
    // the eye is at (0, 0, 2). On failure the result is NaN, which fails the comparisons made with
    // it.
    double v[16];
    if (!view->viewMatrix(v) || hxMatrixInvert(v) != HXNoError)
        return QVector3D(NAN, NAN, NAN);
    return QVector3D(float(v[3]), float(v[7]), float(v[11]));
}

// Keeps double precision for the checks at 1e-9 and 1e-12, for which the floats of the other
// overload are too coarse. It returns through a parameter because ASSERT needs a void function; a
// failed one leaves eye unset.
void eyeOf(VolumeRenderView *view, double eye[3])
{
    double v[16];
    ASSERT_TRUE(view->viewMatrix(v));
    ASSERT_EQ(hxMatrixInvert(v), HXNoError);
    eye[0] = v[3];
    eye[1] = v[7];
    eye[2] = v[11];
}

// A camera at the world point, turned by yaw and then pitch (radians).
void placeCamera(VolumeRenderView *view, double x, double y, double z, double yaw, double pitch)
{
    double yawM[16], pitchM[16], turn[16], shift[16], v[16];
    hxMatrixRotation(yawM, HXYAxis, yaw);
    hxMatrixRotation(pitchM, HXXAxis, pitch);
    hxMatrixMultiply(turn, pitchM, yawM);
    hxMatrixTranslation(shift, -x, -y, -z);
    // The shift acts first and brings the point to the origin, then the turn rotates about it. In
    // the other order the camera would swing around the world's origin and the eye would not be at
    // (x, y, z).
    hxMatrixMultiply(v, turn, shift);
    view->setViewMatrix(v);
}

// Every section contains the eye, each keeps the orientation it had.
void expectSectionsThroughEye(const QList<MPRRenderView *> &sections, const double eye[3],
                              const QVector<QVector<double>> &orientations)
{
    for (int i = 0; i < sections.size(); ++i) {
        SCOPED_TRACE(i);
        double s[16];
        ASSERT_TRUE(sections[i]->viewMatrix(s));
        // The third row applied to the eye gives its depth in the section's own coordinates; zero
        // means that the plane contains it.
        EXPECT_LT(std::abs(s[8] * eye[0] + s[9] * eye[1] + s[10] * eye[2] + s[11]), 1e-9);
        // An empty list switches off the comparison of orientations. Otherwise both lists must be
        // in the same order, since they are matched by index. The elements 3, 7 and 11 are left
        // out because following the eye changes them.
        if (i < orientations.size()) {
            for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
                EXPECT_NEAR(s[k], orientations[i][k], 1e-12) << k;
        }
    }
}

// A snapshot for expectSectionsThroughEye. It has to be taken before the movement under test, from
// the same list of sections that is checked later.
QVector<QVector<double>> matricesOf(const QList<MPRRenderView *> &sections)
{
    QVector<QVector<double>> matrices;
    for (MPRRenderView *section : sections) {
        QVector<double> m(16);
        section->viewMatrix(m.data());
        matrices << m;
    }
    return matrices;
}

// An n^3 volume of air, its slices three times as far apart as its pixels,
// as a CT's often are.
struct ThickSlices
{
    std::unique_ptr<TableSeries> series;
    std::unique_ptr<VolumeModel> model;

    explicit ThickSlices(int n)
    {
        // n slices have n - 1 gaps. A gap of 1.5 against a pixel spacing of 0.5 gives the factor
        // of three.
        QVector<Frame> frames = VolumeTestSupport::axialFrames(QVector<double>(n - 1, 1.5));
        for (Frame &f : frames) {
            f.size = QSize(n, n);
            f.spacing = 0.5f;
        }
        Pixels pixels;
        pixels.pixelSpacing = 0.5f;
        series = std::make_unique<TableSeries>(QVector<QVector<Frame>>{frames}, pixels);
        // The model works on a plain pointer to the series. The series is therefore the first
        // member, which makes it the last to be destroyed.
        model = std::make_unique<VolumeModel>(series.get(), 0, 1);
        HXVolume *volume = model->volume();
        // A constructor cannot return an error, so a failure leaves model null; the test asserts
        // that it is set before using it.
        if (!volume || hxAllocateVolume(volume, 0, 0) != HXNoError) {
            model.reset();
            return;
        }
        // One buffer of air serves for all slices, as they are equal. The cast makes the product n
        // * n a size_t before it can overflow an int.
        const std::vector<qint16> slice(size_t(n) * n, -1000);
        for (int z = 0; z < n; ++z)
            if (hxAddVolumeSlice(volume, slice.data(), HXTypeSigned16) != HXNoError) {
                model.reset();
                return;
            }
    }
};

// Keeps the event loop running while the form works, for at most 300000 ms, that is five minutes.
// The extra pass after the loop delivers what was posted at the very end. False means that the
// time ran out.
bool finishAsync(Form *form)
{
    QElapsedTimer timer;
    timer.start();
    while (form->isAsyncOperationRunning() && timer.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    return !form->isAsyncOperationRunning();
}

// The registry as far as the reconstruction commands ask it: MPR forms and
// the endoscopy module's own forms, counted.
class LinkingDirectory : public ModuleDirectory
{
public:
    Form *createFormForObjects(const SharedFormObjectsList &) const override { return nullptr; }
    // The MPR form belongs to another module and is made directly; other types go to the endoscopy
    // module, which may return null. Only forms really made are counted, so the count tells
    // whether a command opened a new form or kept the old one.
    Form *createForm(const QString &formType, const SharedFormObjectsList &objects) const override
    {
        Form *form = nullptr;
        if (formType == QLatin1String("MPR_VIEWER_FORM"))
            form = new MPRViewerForm(-1);
        else
            form = m_module.createForm(formType);
        if (form) {
            ++created[formType];
            form->setFormObjects(objects);
        }
        return form;
    }
    QStringList formObjectTypes(const QString &formType) const override
    {
        return m_module.formObjectTypes(formType);
    }
    QStringList exportedObjects(const QString &) const override { return {}; }
    ActionGroup *objectActions(const QString &, Form *) const override { return nullptr; }
    ActionGroup *formActions(Form *) const override { return nullptr; }
    ModuleMenus menus(BaseFrame *) const override { return {}; }
    bool hasNetworkModule() const override { return false; }
    bool hasStorageModule() const override { return false; }
    bool hasExtraModule() const override { return false; }

    // Mutable because createForm is const in the interface and still has to count.
    mutable QMap<QString, int> created;

private:
    mutable EndoscopyViewerModuleInfo m_module;
};

} // namespace

// Fixture with an endoscopy form showing a hollow test volume and an MPR form that is not linked
// yet; linkSurface adds the surface form on demand. Tests change a camera or a section in one form
// and then read the view matrices of the others. The rule behind them is that sections pass
// through the eye and keep their orientation, and that moving a section carries the eye without
// turning it.
class EndoscopyLinkedFormsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_cache = std::make_unique<CacheScope>();
        // Saving is switched off before the presets are removed below, so the test does not write
        // its changes back. The instance is then made anew, so it does not start from what an
        // earlier test left.
        RenderConfigManager::setSaveEnabled(false);
        RenderConfigManager::destroyInstance();
        ASSERT_TRUE(RenderConfigManager::createInstance());
        RenderConfigManager *manager = RenderConfigManager::instance();
        for (int id : manager->renderConfigIds())
            manager->removeRenderConfig(id);
        // Tissue shown, air clear: the surface form walls in the air.
        RenderConfig tissue = stepConfig(0.0);
        tissue.setName(QStringLiteral("Tissue"));
        m_presetId = manager->addRenderConfig(tissue);
        // A failed build would ask; nobody is there to answer.
        DialogRunner::setRunner([](QDialog *) { return int(QDialog::Rejected); });

        m_volume = cachedVolume(QStringLiteral("endoscopy-link"), Size, cavityValue);
        ASSERT_TRUE(m_volume.data());
        auto *model = static_cast<VolumeModel *>(m_volume.data());

        m_form = std::make_unique<EndoscopyViewerForm>(-1);
        m_form->resize(900, 600);
        m_form->createContent();
        // Needs the panel that createContent has just built and the preset added above.
        m_form->renderConfigPanel()->setCurrentConfigId(m_presetId);
        VolumeRenderView *view = m_form->mainRenderView();
        view->setVolumeCount(1);
        view->setVolume(model, 0);
        m_form->navigationPanel()->setVolumeModel(model);
        m_form->prepareForLoading();
        // Inside the cavity, turned off every axis.
        placeCamera(view, -0.02, 0.01, 0.005, 0.4, -0.3);

        // Made without a parent, so the fixture has to delete it. The QPointer turns null if a
        // test or a command deletes the form earlier.
        m_mpr = new MPRViewerForm(-1);
        m_mpr->createContent();
        // Off the eye at first, as a new form's sections are.
        const QList<MPRRenderView *> panel = m_form->navigationPanel()->renderViews();
        // Each section takes the matrix of its counterpart in the panel, pushed 0.1 along its own
        // normal. The orientation stays and only the plane moves off the eye, so the check right
        // after linking cannot pass by accident.
        for (int i = 0; i < 3; ++i) {
            double m[16];
            ASSERT_TRUE(panel[i]->viewMatrix(m));
            m[11] += 0.1;
            mprSections()[i]->setViewMatrix(m);
        }
    }

    void TearDown() override
    {
        // Deleting null is harmless, so forms that a test has already closed need no special case.
        // The linked forms go before the endoscopy form, and deletions posted on the way are
        // delivered before the volume is released.
        delete m_surface.data();
        delete m_mpr.data();
        m_form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_volume.release();
        DialogRunner::setRunner(nullptr);
        RenderConfigManager::destroyInstance();
        m_cache.reset();
    }

    // Axial, coronal, sagittal, the order in which SetUp pairs them with the panel's sections.
    QList<MPRRenderView *> mprSections() const
    {
        return {m_mpr->axialView()->renderView(), m_mpr->coronalView()->renderView(),
                m_mpr->sagittalView()->renderView()};
    }
    // The panel's sections come first, then those of the MPR form. Snapshots of the orientations
    // rely on this order.
    QList<MPRRenderView *> allSections() const { return m_form->navigationPanel()->renderViews() + mprSections(); }

    // A surface form as the command makes it: content first, then linked.
    void linkSurface()
    {
        m_surface = new EndoscopySurfaceViewerForm(-1);
        m_surface->createContent();
        m_form->linkSurfaceForm(m_surface, m_volume);
        ASSERT_EQ(m_form->linkedSurfaceForm(), m_surface.data());
        // The surface is built asynchronously after linking, so the mesh exists only once that has
        // finished.
        ASSERT_TRUE(finishAsync(m_surface));
        ASSERT_TRUE(m_surface->meshModel());
    }

    std::unique_ptr<CacheScope> m_cache;
    int m_presetId = 0;
    PixelDataHandle m_volume;
    std::unique_ptr<EndoscopyViewerForm> m_form;
    QPointer<MPRViewerForm> m_mpr;
    QPointer<EndoscopySurfaceViewerForm> m_surface;
};

// Moves the endoscope's camera forward, turns it on the spot and does both together. After each
// step the sections of the panel and of the linked form must contain the eye without having
// turned.
TEST_F(EndoscopyLinkedFormsTest, SectionsFollowTheEyeWhereverItGoes)
{
    VolumeRenderView *view = m_form->mainRenderView();
    // Taken before linking, so that linking itself is covered too: it may shift the new form's
    // sections but not turn them.
    const QVector<QVector<double>> orientations = matricesOf(allSections());
    m_form->linkMPRForm(m_mpr);
    ASSERT_EQ(m_form->linkedMPRForm(), m_mpr.data());
    double eye[3];
    eyeOf(view, eye);
    // Linked, the new form's sections pass through the eye at once.
    expectSectionsThroughEye(allSections(), eye, orientations);

    struct Move
    {
        const char *name;
        double x, y, z, yaw, pitch;
    };
    for (const Move &move : {Move{"forward", -0.02, 0.01, 0.035, 0.4, -0.3}, Move{"turned", -0.02, 0.01, 0.035, -1.1, 0.7},
                             Move{"moved and turned", 0.04, -0.03, 0.0, 2.0, 0.2}}) {
        SCOPED_TRACE(move.name);
        placeCamera(view, move.x, move.y, move.z, move.yaw, move.pitch);
        eyeOf(view, eye);
        // Confirms that the view took the matrix as it was set; the checks of the sections build
        // on this eye.
        EXPECT_NEAR(eye[0], move.x, 1e-12);
        expectSectionsThroughEye(allSections(), eye, orientations);
        // The panel's arrows point where the endoscope looks.
        double v[16];
        ASSERT_TRUE(view->viewMatrix(v));
        for (MPROrthoPaintTool *tool : m_form->navigationPanel()->planePaintTools()) {
            auto *camera = dynamic_cast<CameraPositionPaintTool *>(tool);
            ASSERT_TRUE(camera);
            // The third row of the view matrix is the camera's z axis in world coordinates. The
            // arrows must carry the same values up to rounding in the last digits.
            for (int k = 0; k < 3; ++k)
                EXPECT_DOUBLE_EQ(camera->cameraVector()[k], v[8 + k]);
        }
    }
}

// The opposite direction: the user moves a section and the eye follows, while the camera's
// rotation stays as it was. The other sections and the surface form's camera must then agree with
// the new eye.
TEST_F(EndoscopyLinkedFormsTest, MovedSectionsCarryTheEyeWithoutTurningIt)
{
    VolumeRenderView *view = m_form->mainRenderView();
    m_form->linkMPRForm(m_mpr);
    linkSurface();
    const QVector<QVector<double>> orientations = matricesOf(allSections());
    double turn[16];
    ASSERT_TRUE(view->viewMatrix(turn));
    // One voxel in world units, 1 / 95. The second case moves the section by three of them, about
    // 0.032.
    const double voxel = 1.0 / (Size - 1);

    struct Case
    {
        const char *name;
        std::function<void()> move;
    };
    const QList<MPRRenderView *> linked = mprSections();
    for (const Case &c : {Case{"panel crossing", [this] { m_form->navigationPanel()->centerOnPoint(QVector3D(40, 52, 47)); }},
                          Case{"MPR form's axial section", [&linked, voxel] {
                               double m[16];
                               linked[0]->viewMatrix(m);
                               m[11] += 3 * voxel;
                               linked[0]->setViewMatrix(m);
                           }}}) {
        SCOPED_TRACE(c.name);
        const QVector3D before = eyeOf(view);
        c.move();
        double eye[3];
        eyeOf(view, eye);
        // Makes sure that the eye has moved at all; otherwise the checks that follow would also
        // hold if the section's movement were ignored.
        EXPECT_GT((QVector3D(float(eye[0]), float(eye[1]), float(eye[2])) - before).length(), 1e-4);
        double v[16];
        ASSERT_TRUE(view->viewMatrix(v));
        for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(v[k], turn[k], 1e-12) << k;
        // Covers all linked views, so a movement in the panel has to reach the MPR form and the
        // other way round.
        expectSectionsThroughEye(allSections(), eye, orientations);
        // The surface form's camera shows the new eye, in voxels.
        QVector3D position, direction, yAxis;
        ASSERT_TRUE(m_form->cameraVectors(position, direction, yAxis));
        EXPECT_LT((m_surface->cameraTool()->position() - position).length(), 1e-4);
        EXPECT_LT((m_surface->cameraTool()->direction() - direction).length(), 1e-5);
    }

    // The eye set where it is: nobody is moved or redrawn.
    QSignalSpy endoscopy(view, &VolumeRenderView::modelMatrixChanged);
    QList<std::shared_ptr<QSignalSpy>> spies;
    // A QSignalSpy cannot be copied, so the list holds shared pointers.
    for (MPRRenderView *section : allSections())
        spies << std::make_shared<QSignalSpy>(section, &VolumeRenderView::modelMatrixChanged);
    // Links run both ways, so a slot that wrote an unchanged matrix would set off signals that
    // come back to it. Calling both slots with the eye already on every section must therefore
    // emit nothing.
    m_form->onMPRViewMatrixChanged();
    m_form->onExternalMPRViewMatrixChanged();
    EXPECT_EQ(endoscopy.count(), 0);
    for (const auto &spy : spies)
        EXPECT_EQ(spy->count(), 0);
}

TEST_F(EndoscopyLinkedFormsTest, SurfaceCameraTurnsTheEndoscopeAndHearsNothingBack)
{
    m_form->linkMPRForm(m_mpr);
    linkSurface();
    const QVector<QVector<double>> orientations = matricesOf(allSections());
    struct Case
    {
        QVector3D position, direction, yAxis;
    };
    // The vectors are deliberately not of unit length, so the form has to normalize them. In the
    // second case direction and y axis are already perpendicular: 3 * 1 - 1 * 3 + 2 * 0 = 0.
    for (const Case &c : {Case{{44, 50, 47}, {0, 0, 1}, {0, 1, 0}}, Case{{40, 55, 45}, {3, -1, 2}, {1, 3, 0}},
                          Case{{50, 45, 50}, {-1, 0, 0}, {0, 0, -2}}}) {
        SCOPED_TRACE(c.position.x());
        // What the tool shows is left to it: a camera sent back would
        // overwrite this one.
        const QVector3D elsewhere(1, 2, 3);
        m_surface->cameraTool()->setCamera(elsewhere, QVector3D(1, 0, 0), QVector3D(0, 1, 0));
        // The signal emitted below is the one that counts; a second would mean that the form sent
        // the camera back.
        QSignalSpy moved(m_surface.data(), &EndoscopySurfaceViewerForm::cameraMoved);
        emit m_surface->cameraMoved(c.position, c.direction, c.yAxis);
        EXPECT_EQ(moved.count(), 1);
        EXPECT_EQ(m_surface->cameraTool()->position(), elsewhere);

        QVector3D position, direction, yAxis;
        ASSERT_TRUE(m_form->cameraVectors(position, direction, yAxis));
        const QVector3D unitDirection = c.direction.normalized();
        // The expected y axis loses its part along the direction and is then scaled to length 1.
        // For (0, 0, -2) with direction (-1, 0, 0) that part is zero and the result is (0, 0, -1).
        const QVector3D unitY = (c.yAxis - QVector3D::dotProduct(c.yAxis, unitDirection) * unitDirection).normalized();
        EXPECT_LT((position - c.position).length(), 1e-4);
        EXPECT_LT((direction - unitDirection).length(), 1e-5);
        EXPECT_LT((yAxis - unitY).length(), 1e-5);
        // The view stays a rotation.
        double v[16];
        ASSERT_TRUE(m_form->mainRenderView()->viewMatrix(v));
        for (int row = 0; row < 3; ++row)
            EXPECT_NEAR(v[4 * row] * v[4 * row] + v[4 * row + 1] * v[4 * row + 1] + v[4 * row + 2] * v[4 * row + 2], 1.0,
                        1e-12);
        double eye[3];
        eyeOf(m_form->mainRenderView(), eye);
        expectSectionsThroughEye(allSections(), eye, orientations);
    }

    // Slices thicker than pixels: the camera stays a rotation, looks along
    // the voxel direction it was given and reports it back.
    ThickSlices thick(32);
    ASSERT_TRUE(thick.model);
    VolumeRenderView *view = m_form->mainRenderView();
    view->setVolume(thick.model.get(), 0);
    // The direction is given in voxels. With slices three times as far apart as pixels, one step
    // in x and one in z lead along (1, 0, 3) in space, about 72 degrees from x instead of 45. The
    // conversion has to account for this on the way in and undo it on the way out.
    const QVector3D p(10, 12, 8), d(1, 0, 1), y(0, 1, 0);
    m_form->setCamera(p, d, y);
    double v[16];
    ASSERT_TRUE(view->viewMatrix(v));
    // Products of all pairs of rows: 1 for a row with itself, 0 for two different ones. Taking
    // voxel axes over without correcting their lengths would break this.
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(v[4 * a] * v[4 * b] + v[4 * a + 1] * v[4 * b + 1] + v[4 * a + 2] * v[4 * b + 2],
                        a == b ? 1.0 : 0.0, 1e-12)
                << a << b;
    QVector3D position, direction, yAxis;
    ASSERT_TRUE(m_form->cameraVectors(position, direction, yAxis));
    EXPECT_LT((position - p).length(), 1e-4);
    EXPECT_LT((direction - d.normalized()).length(), 1e-5);
    EXPECT_LT((yAxis - y).length(), 1e-5);
    // The thick volume is destroyed when the test ends, while the form lives on until TearDown, so
    // the view gets the shared volume back first.
    view->setVolume(static_cast<VolumeModel *>(m_volume.data()), 0);
}

TEST_F(EndoscopyLinkedFormsTest, ClosedOrDeletedFormsAreDropped)
{
    VolumeRenderView *view = m_form->mainRenderView();
    m_form->linkMPRForm(m_mpr);
    linkSurface();

    // Closed through its container: unlinked at once, deleted later.
    m_mpr->prepareToClose();
    // The link is gone although the form still exists. The lines below use this: moving one of its
    // sections must no longer carry the eye.
    EXPECT_EQ(m_form->linkedMPRForm(), nullptr);
    double m[16];
    ASSERT_TRUE(mprSections()[0]->viewMatrix(m));
    m[11] += 0.05;
    const QVector3D before = eyeOf(view);
    mprSections()[0]->setViewMatrix(m);
    EXPECT_EQ(eyeOf(view), before);
    // The QPointer becomes null with this, so TearDown does not delete the form a second time.
    delete m_mpr.data();

    // Deleted without a word: nothing points at it any more.
    delete m_surface.data();
    EXPECT_EQ(m_form->linkedSurfaceForm(), nullptr);
    // Each of these three calls would have been passed on to the linked forms. With both deleted
    // they must run through and still bring the panel's sections to the eye.
    placeCamera(view, 0.01, 0.0, 0.0, 0.2, 0.1);
    m_form->setCamera(QVector3D(44, 50, 47), QVector3D(0, 0, 1), QVector3D(0, 1, 0));
    m_form->navigationPanel()->centerOnPoint(QVector3D(45, 50, 47));
    double eye[3];
    eyeOf(view, eye);
    expectSectionsThroughEye(m_form->navigationPanel()->renderViews(), eye, {});
}

// Runs the real commands with a registry and frames of its own. While a linked form exists the
// command makes no other; once it is closed, the next trigger opens one again.
TEST_F(EndoscopyLinkedFormsTest, ReconstructionOpensOneLinkedFormAtATime)
{
    // Lives on the stack while the global instance points to it, so the pointer is reset at the
    // end of the test.
    LinkingDirectory directory;
    ModuleDirectory::setInstance(&directory);
    ASSERT_TRUE(FrameManager::createInstance());
    FrameManager *frames = FrameManager::instance();
    frames->initFrames();
    ASSERT_GT(frames->frameCount(), 0);

    CreateEndoscopyMPRFormAction *action = m_form->createMPRAction();
    // As once the volume has loaded.
    action->setEnabled(true);
    const QString mprType = QStringLiteral("MPR_VIEWER_FORM");
    action->trigger();
    ASSERT_EQ(directory.created.value(mprType), 1);
    QPointer<MPRViewerForm> first = m_form->linkedMPRForm();
    ASSERT_TRUE(first);
    // The linked form is still open, so the count stays at 1 and the link is the same form as
    // before.
    action->trigger();
    EXPECT_EQ(directory.created.value(mprType), 1);
    EXPECT_EQ(m_form->linkedMPRForm(), first.data());

    // Closed from its tab: the next one opens and is linked.
    FormManager *tabs = first->formManager();
    ASSERT_TRUE(tabs);
    tabs->onCloseForm(first);
    EXPECT_EQ(m_form->linkedMPRForm(), nullptr);
    // Closing only posts the deletion. It is delivered here by hand, as no event loop is running
    // that would do so.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    // A copy, as the drop-down's entries are, links as well.
    std::unique_ptr<Action> copy(action->clone());
    auto *entry = qobject_cast<CreateEndoscopyMPRFormAction *>(copy.get());
    ASSERT_TRUE(entry);
    entry->setFormObjects(action->formObjects());
    entry->setEnabled(true);
    entry->trigger();
    EXPECT_EQ(directory.created.value(mprType), 2);
    ASSERT_TRUE(m_form->linkedMPRForm());
    double eye[3];
    eyeOf(m_form->mainRenderView(), eye);
    const MPRViewerForm *second = m_form->linkedMPRForm();
    // The new form is linked only if its sections already pass through the eye; there is no
    // earlier orientation to compare with, hence the empty list.
    expectSectionsThroughEye({second->axialView()->renderView(), second->coronalView()->renderView(),
                              second->sagittalView()->renderView()},
                             eye, {});

    // The surface command waits for the volume the surface is built from.
    m_form->createSurfaceAction()->setEnabled(true);
    m_form->createSurfaceAction()->trigger();
    EXPECT_EQ(directory.created.value(QStringLiteral("ENDOSCOPY_SURFACE_VIEWER_FORM")), 1);
    EXPECT_EQ(m_form->linkedSurfaceForm(), nullptr);

    frames->closeAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Counts down, so the indices still to come stay valid when a deleted frame leaves the list.
    for (int i = frames->frameCount() - 1; i >= 0; --i)
        delete frames->frame(i);
    FrameManager::deleteInstance();
    ModuleDirectory::setInstance(nullptr);
}

// Sends real mouse events to the shown view, because the turn is applied while painting and needs
// an OpenGL context. With Alt held, a right drag turns the camera about its own eye and must not
// end in the context menu.
TEST_F(EndoscopyLinkedFormsTest, AltRightDragTurnsTheCameraAndOpensNoMenu)
{
    if (!isOpenGLAvailable())
        GTEST_SKIP() << "no OpenGL on this display";
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    VolumeRenderView *view = m_form->mainRenderView();
    // Painted once before the matrix is read, so the comparison below does not include changes
    // made by the first paint.
    view->repaint();
    double before[16];
    ASSERT_TRUE(view->viewMatrix(before));
    double eyeBefore[3];
    eyeOf(view, eyeBefore);
    // button is the one that caused the event and buttons those held down. A move therefore has no
    // button but the right one held, and the release has none held any more.
    auto send = [view](QEvent::Type type, const QPointF &at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, at, view->mapToGlobal(at.toPoint()), button, buttons, Qt::AltModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, QPointF(100, 100), Qt::RightButton, Qt::RightButton);
    send(QEvent::MouseMove, QPointF(140, 120), Qt::NoButton, Qt::RightButton);
    // The turn is taken when the view paints.
    view->repaint();
    send(QEvent::MouseButtonRelease, QPointF(140, 120), Qt::RightButton, Qt::NoButton);
    // Gives a menu that was only queued by the release the chance to open before the check.
    QCoreApplication::processEvents();

    for (QMenu *menu : m_form->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(menu->isVisible());
    double after[16];
    ASSERT_TRUE(view->viewMatrix(after));
    // Sums the changes in the nine rotation elements, so a turn about whichever axis is noticed.
    // The eye is compared separately below: it must stay in place.
    double turned = 0.0;
    for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        turned += std::abs(after[k] - before[k]);
    EXPECT_GT(turned, 1e-3);
    double eye[3];
    eyeOf(view, eye);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(eye[i], eyeBefore[i], 1e-9);
    expectSectionsThroughEye(m_form->navigationPanel()->renderViews(), eye, {});
}
