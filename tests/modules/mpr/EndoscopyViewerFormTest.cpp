// The virtual endoscopy form: its layout and tool bar, the fly-through
// toggle, the choice of the default preset, and the head CT seen from inside.
#include "EndoscopyTestSupport.h"
#include "../volume/SettleForm.h"

#include "ActionGroup.h"
#include "AnnotationAction.h"
#include "CameraPositionPaintTool.h"
#include "CameraPositionTool.h"
#include "CreateEndoscopyMPRFormAction.h"
#include "CreateEndoscopySurfaceFormAction.h"
#include "CreateEndoscopyViewerFormAction.h"
#include "DcmImageFormObject.h"
#include "DicomFileEvents.h"
#include "DicomFolderScan.h"
#include "SavedFileWork.h"
#include "EndoscopyRenderView.h"
#include "EndoscopySurfaceViewerForm.h"
#include "EndoscopyViewerForm.h"
#include "EndoscopyViewerModuleInfo.h"
#include "HotkeySettings.h"
#include "Halvex.h"
#include "MPRNavigationPanel.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "MPRViewerForm.h"
#include "OpenGLProbe.h"
#include "RenderConfig.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "RenderConfigStore.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TestData.h"
#include "ToolWidgetAction.h"

#include <QCoreApplication>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QIcon>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>

using namespace EndoscopyTestSupport;

// PoCL, which the library's device list loads for the head CT's loader,
// hands threads stacks taken from malloc; AddressSanitizer would unmap them
// as its own.
extern "C" const char *__asan_default_options()
{
    // AddressSanitizer's runtime calls this hook while it starts, before main, so it must not
    // depend on static objects of the program. A build without the sanitizer runs the tests with
    // no call to it.
    return "use_sigaltstack=0";
}

namespace {

// A preset without chart points: the choice by score is tested on type and tags, and the name
// merely tells the presets apart.
RenderConfig taggedPreset(const QString &name, int type, const QStringList &tags)
{
    RenderConfig config;
    config.setName(name);
    config.setType(type);
    config.setTags(tags);
    return config;
}

} // namespace

// Fixture that gives each test a fresh pixel-data cache, an emptied preset manager and hot keys
// without custom entries. The form lives in a member rather than in the test, so that TearDown can
// destroy it while the cache and the managers it works with still exist.
class EndoscopyViewerFormTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_cache = std::make_unique<CacheScope>();
        // Saving goes off before the manager is replaced and emptied, so that the removals below
        // stay inside the test run.
        RenderConfigManager::setSaveEnabled(false);
        RenderConfigManager::destroyInstance();
        ASSERT_TRUE(RenderConfigManager::createInstance());
        // A new manager may already hold presets. With those gone, the ones a test adds are the
        // sole candidates when a default preset is chosen.
        for (int id : RenderConfigManager::instance()->renderConfigIds())
            RenderConfigManager::instance()->removeRenderConfig(id);
        // The stored keys go first and the reload follows; in the other order the hot keys in
        // memory would still carry the custom entries.
        SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
        HotkeySettings::instance()->loadHotkeys();
    }
    void TearDown() override
    {
        // The form goes first and the cache last: the reverse of SetUp, so nothing the form still
        // holds outlives what it was taken from.
        m_form.reset();
        // Objects released with deleteLater() are normally destroyed by a running event loop. The
        // test has none at this point, so the pending deletions are delivered by hand before the
        // managers go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // A test may have set a custom key sequence; clearing it here keeps it out of the tests
        // that follow and out of the stored settings.
        SettingsStore::instance()->remove(HotkeySettings::customKeysGroup());
        HotkeySettings::instance()->loadHotkeys();
        RenderConfigManager::destroyInstance();
        m_cache.reset();
    }

    // Builds a form with its content but without form objects, so no volume is loaded, and leaves
    // it hidden. The fixture keeps ownership: the pointer is valid until the next build() or
    // reset. On a second call the new form is constructed before the assignment destroys the old
    // one, so both exist for a moment.
    EndoscopyViewerForm *build()
    {
        m_form = std::make_unique<EndoscopyViewerForm>(-1);
        m_form->resize(1200, 700);
        m_form->createContent();
        return m_form.get();
    }

    // Declared before m_form, since members are destroyed in reverse order: the form goes before
    // the cache even without the explicit resets in TearDown.
    std::unique_ptr<CacheScope> m_cache;
    std::unique_ptr<EndoscopyViewerForm> m_form;
};

TEST_F(EndoscopyViewerFormTest, ToolBarOrderSplitterAndFlyThroughToggle)
{
    EndoscopyViewerForm *form = build();
    EXPECT_EQ(form->formType(), QStringLiteral("ENDOSCOPY_VIEWER_FORM"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Virtual endoscopy"));
    EXPECT_EQ(form->tabToolTip(), QStringLiteral("Virtual endoscopy viewer"));

    // Navigation | MPR | surface | separator | ruler button | markers |
    // fly-through | spacer | presets.
    const QList<QAction *> actions = form->toolBar()->actions();
    // An assertion and not an expectation, because the checks below index the list up to 8 and
    // would read past the end of a shorter one.
    ASSERT_EQ(actions.size(), 9);
    EXPECT_EQ(actions[0], form->navigationAction());
    const QList<QAction *> reconstructions{form->createMPRAction(), form->createSurfaceAction()};
    // Tool bar positions 1 and 2 hold wrappers, not the actions themselves. Position i shows
    // reconstructions[i - 1], so 1 is the MPR and 2 the surface.
    for (int i : {1, 2}) {
        auto *shown = qobject_cast<ToolWidgetAction *>(actions[i]);
        ASSERT_TRUE(shown) << i;
        EXPECT_EQ(shown->shownAction(), reconstructions[i - 1]);
        // Nothing to reconstruct before the volume has loaded.
        EXPECT_FALSE(shown->shownAction()->isEnabled());
    }
    EXPECT_EQ(form->createMPRAction()->text(), QStringLiteral("MPR reconstruction"));
    EXPECT_EQ(form->createSurfaceAction()->text(), QStringLiteral("Surface reconstruction"));
    EXPECT_TRUE(actions[3]->isSeparator());
    auto *rulers = qobject_cast<QToolButton *>(form->toolBar()->widgetForAction(actions[4]));
    ASSERT_TRUE(rulers);
    EXPECT_EQ(rulers->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(actions[5], form->markersAction());
    EXPECT_EQ(actions[6], form->flyThroughAction());
    // The spacer has no content to compare; its expanding policy is what pushes the preset panel
    // to the far end of the bar.
    EXPECT_EQ(form->toolBar()->widgetForAction(actions[7])->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(actions[8], form->renderConfigPanel());

    // The last ruler chosen is the button's face.
    ASSERT_EQ(rulers->actions().size(), 2);
    QAction *polygonal = rulers->actions()[1];
    // Emitting the button's signal stands in for a pick from its popup. The ruler action itself is
    // not triggered, so what is tested is the change of the button's face alone.
    emit rulers->triggered(polygonal);
    EXPECT_EQ(rulers->defaultAction(), polygonal);

    // The panel sits beside the view, its camera position tool active.
    auto *view = qobject_cast<EndoscopyRenderView *>(form->mainRenderView());
    ASSERT_TRUE(view);
    EXPECT_EQ(form->renderViews().size(), 1);
    // A QSplitter becomes the parent of the widgets placed in it, so the view's parent leads to
    // it. Index 1 for the panel leaves index 0 to the view.
    auto *splitter = qobject_cast<QSplitter *>(view->parentWidget());
    ASSERT_TRUE(splitter);
    EXPECT_EQ(splitter->indexOf(form->navigationPanel()), 1);
    EXPECT_EQ(form->navigationPanel()->activeTool(), form->cameraPositionTool());

    // Unchecking the navigation toggle hides the panel.
    QAction *navigation = form->navigationAction()->shownAction();
    EXPECT_TRUE(navigation->isChecked());
    // isVisible() is true only when the widget's ancestors are shown too, so without this the last
    // check would fail even with the toggle working.
    form->show();
    navigation->trigger();
    EXPECT_FALSE(form->navigationPanel()->isVisible());
    navigation->trigger();
    EXPECT_TRUE(form->navigationPanel()->isVisible());

    // A flight that stops by itself unchecks the toggle.
    QAction *fly = form->flyThroughAction()->shownAction();
    EXPECT_FALSE(fly->isChecked());
    fly->setChecked(true);
    // The signal is sent by hand, so the check needs neither a loaded volume nor a real flight
    // that comes to an end.
    emit view->cameraStopped();
    EXPECT_FALSE(fly->isChecked());
}

TEST_F(EndoscopyViewerFormTest, FlyThroughToolTipFollowsTheHotKey)
{
    // A key sequence and the tool tip expected with it. An empty key means no shortcut, and then
    // the tip has no brackets at all.
    struct Case
    {
        QString key;
        QString tip;
    };
    // The tip shows the key as the platform writes it, so the expected text is made the same way
    // and not spelled out.
    const QString native = QKeySequence(Qt::Key_X).toString(QKeySequence::NativeText);
    for (const Case &c : {Case{QStringLiteral("X"), QStringLiteral("Fly-through camera (%1)").arg(native)},
                          Case{QString(), QStringLiteral("Fly-through camera")}}) {
        SCOPED_TRACE(c.key.toStdString());
        // Set before build(), so the test covers what a new form takes from the settings, not a
        // change under an open one. The second round replaces the X of the first with an empty
        // sequence.
        HotkeySettings::instance()->setCustomKeySequence(QStringLiteral("fly_through_camera"), QKeySequence(c.key));
        EndoscopyViewerForm *form = build();
        QAction *fly = form->flyThroughAction()->shownAction();
        EXPECT_EQ(fly->toolTip(), c.tip);
        EXPECT_EQ(fly->shortcut(), QKeySequence(c.key));
        // The wrapper in the tool bar has a tip of its own, which stays the same whatever the key
        // is.
        EXPECT_EQ(form->flyThroughAction()->toolTip(), QStringLiteral("Fly through"));
    }
}

TEST_F(EndoscopyViewerFormTest, DefaultPresetByScore)
{
    RenderConfigManager *manager = RenderConfigManager::instance();
    const int window = RenderConfig::WindowType;
    const int absolute = RenderConfig::AbsoluteType;
    // Carries neither the modality asked for below nor the endoscopy tag, so it must lose to the
    // others and must not be returned even when it is the last one left.
    const int none = manager->addRenderConfig(taggedPreset("none", absolute, {"CT"}));
    const int thirteen = manager->addRenderConfig(taggedPreset("13", window, {"MR", "endoscopy"}));
    const int fifteen = manager->addRenderConfig(taggedPreset("15", window, {"MR", "endoscopy", "HEAD"}));
    // Same type and tags as the preset before it, hence the same score. The first query expects
    // the one added earlier, so a later preset has to score higher to replace it.
    const int tie = manager->addRenderConfig(taggedPreset("15 again", window, {"MR", "endoscopy", "HEAD"}));
    Q_UNUSED(none)
    Q_UNUSED(tie)
    EXPECT_EQ(EndoscopyViewerForm::chooseRenderConfigId(QStringLiteral("MR"), QStringLiteral("HEAD")), fifteen);
    // Without a body part the HEAD tag earns nothing, so the preset lacking it is expected. It was
    // also added first, which settles an equal score in its favour.
    EXPECT_EQ(EndoscopyViewerForm::chooseRenderConfigId(QStringLiteral("MR"), QString()), thirteen);
    // Nothing scoring 0 is chosen.
    manager->removeRenderConfig(thirteen);
    manager->removeRenderConfig(fifteen);
    manager->removeRenderConfig(tie);
    // With the three endoscopy presets removed, just the CT one remains. The result 0 means that
    // no preset was chosen, so 0 must not be a real preset's id.
    EXPECT_EQ(EndoscopyViewerForm::chooseRenderConfigId(QStringLiteral("US"), QString()), 0);
}

TEST_F(EndoscopyViewerFormTest, HeadCtOpensFromInsideUnderCtSkin)
{
    if (!isOpenGLAvailable())
        GTEST_SKIP() << "no OpenGL on this display";
    ORBILUX_SKIP_WITHOUT_HEAD_CT(headCtSeriesFolder());
    RenderConfigStore store;
    ASSERT_TRUE(store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS)));
    // 0 stands for not found, and the assertion after the loop relies on that.
    int skin = 0;
    // The whole shipped list goes in, not just the wanted preset, so that CT Skin has to win the
    // choice against all the others.
    for (const RenderConfig &config : store.configs()) {
        const int id = RenderConfigManager::instance()->addRenderConfig(config);
        if (config.name() == QLatin1String("CT Skin"))
            skin = id;
    }
    ASSERT_NE(skin, 0);

    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(headCtSeriesFolder(), &collection, nullptr));
    ASSERT_GT(collection.count(), 0);
    QSharedPointer<Study> study = collection.studyAt(0);
    ASSERT_GT(study->seriesCount(), 0);
    QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
    object->setStudy(study);
    // The object names its series by UID. The UID has to belong to the study set on it, otherwise
    // the form takes the object but formObject() stays null.
    object->setSeriesUID(study->seriesAt(0)->seriesInstanceUid());

    m_form = std::make_unique<EndoscopyViewerForm>(-1);
    m_form->setFormObjects({object});
    ASSERT_TRUE(m_form->formObject());
    m_form->resize(1200, 700);
    m_form->createContent();
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->initialize();
    // The reconstruction actions are disabled until the volume has loaded, so nothing about the
    // loaded form can be checked before it has settled.
    ASSERT_TRUE(settle(m_form.get()));
    EXPECT_EQ(m_form->renderConfigPanel()->currentConfigId(), skin);
    EXPECT_TRUE(m_form->createMPRAction()->isEnabled());
    EXPECT_TRUE(m_form->createSurfaceAction()->isEnabled());
    VolumeModel *model = m_form->layerModel(0, 0);
    ASSERT_TRUE(model);
    // The view must draw the very model the form holds for the layer, not a second one: the
    // pointers are compared.
    EXPECT_EQ(m_form->mainRenderView()->volumeModel(0), model);
    VolumeRenderView *view = m_form->mainRenderView();
    ASSERT_TRUE(view->requestRender());
    view->refresh();
    // repaint() paints before it returns, while update() would just queue a paint event, so the
    // image can be read straight after it.
    view->repaint();
    QImage image;
    {
        // The image is guarded by a mutex, so it is read under the lock. copy() is a deep copy,
        // which lets the pixel checks run after the lock is released.
        std::lock_guard<std::mutex> lock(view->embeddedParams()->imageMutex);
        image = view->embeddedParams()->image.copy();
    }
    ASSERT_FALSE(image.isNull());
    // Something drawn, not one flat colour.
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    // Looks at every seventh pixel in both directions and stops at the first that differs from the
    // top left corner: enough to tell a picture from a flat fill without reading it all.
    for (int y = 0; y < image.height() && !varied; y += 7)
        for (int x = 0; x < image.width() && !varied; x += 7)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied);
    // The Up key moves the eye; every panel section then passes through it
    // with its orientation kept.
    // A linked MPR form's sections follow as the panel's do.
    MPRViewerForm mpr(-1);
    mpr.createContent();
    // The linked form is local to the test, so it is destroyed before m_form, which lives on until
    // TearDown.
    m_form->linkMPRForm(&mpr);
    QList<MPRRenderView *> sections = m_form->navigationPanel()->renderViews();
    ASSERT_EQ(sections.size(), 3);
    // Sections 0 to 2 are the panel's and 3 to 5 the linked form's. The assertion before this
    // keeps the total at 6, the size of the array below.
    sections << mpr.axialView()->renderView() << mpr.coronalView()->renderView() << mpr.sagittalView()->renderView();
    double before[6][16];
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(sections[i]->viewMatrix(before[i]));
    // Taken before the key press, as the reference for the movement. It maps volume space to the
    // eye's space and is stored row by row.
    double v0[16];
    ASSERT_TRUE(view->viewMatrix(v0));
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(view, &up);
    // The step is taken when the view paints.
    view->repaint();
    QCoreApplication::processEvents();
    double v[16];
    ASSERT_TRUE(view->viewMatrix(v));
    // Inverts in place. The inverse maps the eye's space back to volume space, so its elements 3,
    // 7 and 11 are the eye's position, which is what the comparisons below use.
    ASSERT_EQ(hxMatrixInvert(v), HXNoError);
    ASSERT_EQ(hxMatrixInvert(v0), HXNoError);
    // The sum of the shifts along the three axes, so a step in whatever direction the camera faces
    // counts.
    EXPECT_GT(std::abs(v[3] - v0[3]) + std::abs(v[7] - v0[7]) + std::abs(v[11] - v0[11]), 1e-6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        double s[16];
        ASSERT_TRUE(sections[i]->viewMatrix(s));
        // Elements 8 to 11 are the third row of the section's view matrix. Applied to the eye's
        // position they give its depth in front of the section, and 0 means the eye lies in the
        // section's plane.
        EXPECT_LT(std::abs(s[8] * v[3] + s[9] * v[7] + s[10] * v[11] + s[11]), 1e-9);
        // These nine elements are the rotation. Elements 3, 7 and 11 are left out because the
        // shift must change when the section follows the eye.
        for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(s[k], before[i][k], 1e-12);
    }

    // Moving the panel's crossing to the pharynx moves the eye there without
    // turning the camera.
    double turned[16];
    // Taken after the key step, and left uninverted so that its rotation can be compared directly
    // with that of the moved camera.
    ASSERT_TRUE(view->viewMatrix(turned));
    m_form->navigationPanel()->centerOnPoint(QVector3D(131, 108, 15));
    double x = 0, y = 0, z = 0;
    // The expected eye position is worked out from the three panel sections, so the test need not
    // convert the point given to centerOnPoint() itself.
    ASSERT_TRUE(computeCameraFromMprViews(sections[0], sections[1], sections[2], &x, &y, &z));
    double moved[16];
    ASSERT_TRUE(view->viewMatrix(moved));
    for (int k : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        EXPECT_NEAR(moved[k], turned[k], 1e-12);
    // Must come after the rotation check: it overwrites the view matrix with its inverse, from
    // which the eye's position is then read.
    ASSERT_EQ(hxMatrixInvert(moved), HXNoError);
    EXPECT_NEAR(moved[3], x, 1e-9);
    EXPECT_NEAR(moved[7], y, 1e-9);
    EXPECT_NEAR(moved[11], z, 1e-9);
    // v was inverted above, so both sides are eye positions. This rules out a pass in which the
    // crossing was already at the eye and nothing had to move.
    EXPECT_GT(std::abs(moved[3] - v[3]) + std::abs(moved[7] - v[7]) + std::abs(moved[11] - v[11]), 1e-6);
}

// A save of one slice of the open series: the endoscope's view and the
// navigation panel's sections all say that the files changed instead of
// drawing the volume read before.
TEST_F(EndoscopyViewerFormTest, EveryViewSaysASaveChangedItsFiles)
{
    if (!isOpenGLAvailable())
        GTEST_SKIP() << "no OpenGL on this display";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(VolumeTestSupport::writeTiltedSeries(dir.path(), "x", "0", "ramp"));
    VolumeTestSupport::FolderSeries saved = VolumeTestSupport::loadFolderSeries(dir.path());
    ASSERT_TRUE(saved.series);
    QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
    object->setStudy(saved.collection->studyAt(0));
    object->setSeriesUID(saved.series->seriesInstanceUid());
    m_form = std::make_unique<EndoscopyViewerForm>(-1);
    m_form->setFormObjects({object});
    m_form->resize(1200, 700);
    m_form->createContent();
    m_form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_form.get()));
    m_form->initialize();
    ASSERT_TRUE(settle(m_form.get()));
    ASSERT_TRUE(m_form->volumesReady());
    // The search goes through all levels below the form, so it finds the endoscope's view as well
    // as the panel's sections. The count check ensures that none is missed and no further view is
    // present.
    const QList<VolumeRenderView *> views = m_form->findChildren<VolumeRenderView *>();
    ASSERT_EQ(views.size(), 1 + m_form->navigationPanel()->renderViews().size());
    // No message may be there beforehand, so that the one found later can come only from the
    // announced save.
    for (VolumeRenderView *view : views)
        EXPECT_TRUE(view->messageText().isEmpty()) << qPrintable(view->messageText());

    // The test rewrites no file: the announcement for one slice has to be enough to make all the
    // views give up the volume they show.
    DicomFileEvents::instance()->announceSaved(dir.filePath(QStringLiteral("IM0005.dcm")));
    // First wait for the work the announcement started, then deliver the events queued for this
    // thread. Checking the views earlier could still find them without a message.
    SavedFileWork::waitForIdle();
    QCoreApplication::sendPostedEvents();
    for (VolumeRenderView *view : views)
        EXPECT_TRUE(view->messageText().contains(QStringLiteral("changed and saved"))) << views.indexOf(view);
    // The form would otherwise live until TearDown, after the loaded series and the temporary
    // folder, both local to this test, are gone.
    m_form.reset();
}

TEST_F(EndoscopyViewerFormTest, ModuleOffersTheViewerEverywhereButInItself)
{
    EndoscopyViewerModuleInfo module;
    ASSERT_TRUE(module.initialize());
    EXPECT_TRUE(module.information().join(QLatin1Char('\n')).contains(QStringLiteral("1.2.1.0")));
    EXPECT_TRUE(module.information().join(QLatin1Char('\n')).contains(QStringLiteral("EndoscopyViewerModule")));
    // An empty list means that the surface form cannot be opened from form objects; the viewer
    // accepts image objects.
    EXPECT_TRUE(module.formObjectTypes(QStringLiteral("ENDOSCOPY_SURFACE_VIEWER_FORM")).isEmpty());
    EXPECT_EQ(module.formObjectTypes(QStringLiteral("ENDOSCOPY_VIEWER_FORM")),
              QStringList{QStringLiteral("DCM_IMAGE_FORM_OBJECT")});
    for (const char *name : {"navigation-32", "camera-32", "surface-32", "colonoscopy-32"})
        EXPECT_FALSE(QIcon(QStringLiteral(":/EndoscopyViewerModule/images/") + QLatin1String(name)).isNull())
            << name;

    // createForm() hands over a raw pointer that the caller owns, hence the smart pointer. The
    // cast then checks the concrete class.
    std::unique_ptr<Form> endoscopy(module.createForm(QStringLiteral("ENDOSCOPY_VIEWER_FORM")));
    ASSERT_TRUE(qobject_cast<EndoscopyViewerForm *>(endoscopy.get()));
    std::unique_ptr<Form> surface(module.createForm(QStringLiteral("ENDOSCOPY_SURFACE_VIEWER_FORM")));
    ASSERT_TRUE(qobject_cast<EndoscopySurfaceViewerForm *>(surface.get()));
    EXPECT_EQ(module.createForm(QStringLiteral("VOLUME_VIEWER_FORM")), nullptr);

    EXPECT_EQ(module.formCreationActions(endoscopy.get()), nullptr);
    // The null pointer stands for no form at all, where the viewer is offered just as it is beside
    // another form. The casts give the list one common element type.
    for (Form *other : {static_cast<Form *>(surface.get()), static_cast<Form *>(nullptr)}) {
        std::unique_ptr<ActionGroup> group(module.formCreationActions(other));
        ASSERT_TRUE(group);
        ASSERT_EQ(group->actions().size(), 1);
        EXPECT_EQ(group->actions()[0]->text(), QStringLiteral("Virtual endoscopy"));
        EXPECT_TRUE(qobject_cast<CreateEndoscopyViewerFormAction *>(group->actions()[0]));
    }
    EXPECT_EQ(module.objectActions(QStringLiteral("STUDY_FORM_OBJECT"), nullptr), nullptr);
    std::unique_ptr<ActionGroup> objects(module.objectActions(QStringLiteral("DCM_IMAGE_FORM_OBJECT"), nullptr));
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->actions().size(), 1);
    auto *create = qobject_cast<CreateEndoscopyViewerFormAction *>(objects->actions()[0]);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->formType(), QStringLiteral("ENDOSCOPY_VIEWER_FORM"));
    // The clone is a separate object owned by the caller, so it needs its own deletion beside the
    // group that holds the original.
    std::unique_ptr<Action> copy(create->clone());
    EXPECT_EQ(copy->text(), QStringLiteral("Virtual endoscopy"));
}

TEST_F(EndoscopyViewerFormTest, OnlyASingleFormObjectIsTaken)
{
    // A study without series: the UID given to the objects below can therefore never be found in
    // it.
    QSharedPointer<Study> study(new Study(QStringLiteral("1.2"), nullptr));
    // Makes a new object on each call, so the list of two holds distinct objects although both
    // name the same series.
    auto object = [&study]() {
        QSharedPointer<DcmImageFormObject> made(new DcmImageFormObject);
        made->setStudy(study);
        made->setSeriesUID(QStringLiteral("1.2.3"));
        return made;
    };
    // No object and two objects are refused alike: the form keeps an empty series UID and does not
    // fall back on the first of the two.
    for (const SharedFormObjectsList &objects : {SharedFormObjectsList{}, SharedFormObjectsList{object(), object()}}) {
        EndoscopyViewerForm form(-1);
        form.setFormObjects(objects);
        EXPECT_TRUE(form.seriesUID().isEmpty());
        EXPECT_FALSE(form.formObject());
    }
    // One object of a series the study does not hold: taken, but nothing to hand on.
    EndoscopyViewerForm form(-1);
    form.setFormObjects({object()});
    EXPECT_EQ(form.seriesUID(), QStringLiteral("1.2.3"));
    EXPECT_FALSE(form.formObject());
}

TEST_F(EndoscopyViewerFormTest, RightClickMenuUnlessItStartsACameraGesture)
{
    EndoscopyViewerForm *form = build();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    // Sends a right press straight to the form and returns the menus then visible. Only direct
    // children are searched, so popups that belong to widgets deeper in the form do not count.
    auto press = [form](Qt::KeyboardModifiers modifiers) {
        const QPointF at(10, 10);
        QMouseEvent event(QEvent::MouseButtonPress, at, at, form->mapToGlobal(QPoint(10, 10)), Qt::RightButton,
                          Qt::RightButton, modifiers);
        QApplication::sendEvent(form, &event);
        QCoreApplication::processEvents();
        QList<QMenu *> shown;
        for (QMenu *menu : form->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly))
            if (menu->isVisible())
                shown.append(menu);
        return shown;
    };
    // Alt with the right button starts a camera gesture. It is tried first, while no menu from a
    // plain click could be found by mistake.
    EXPECT_TRUE(press(Qt::AltModifier).isEmpty());
    const QList<QMenu *> menus = press(Qt::NoModifier);
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->actions(),
              (QList<QAction *>{form->navigationAction(), form->flyThroughAction()}));
    menus[0]->hide();
}

// Every right click makes a menu that deletes itself when it closes: closed
// by Escape, by a click elsewhere or by its owner, none is left behind; one
// still open goes with the form.
TEST_F(EndoscopyViewerFormTest, RightClickMenuGoesWhenItCloses)
{
    EndoscopyViewerForm *form = build();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    // Returns the menu only if it is visible and the single one under the form. A menu left over
    // from an earlier round therefore makes the next open() fail as well.
    auto open = [form]() -> QMenu * {
        const QPointF at(10, 10);
        QMouseEvent event(QEvent::MouseButtonPress, at, at, form->mapToGlobal(QPoint(10, 10)), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(form, &event);
        QCoreApplication::processEvents();
        const QList<QMenu *> menus = form->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
        return menus.size() == 1 && menus[0]->isVisible() ? menus[0] : nullptr;
    };
    // Three ways to close the menu. The point (-20, -20) is in the menu's own coordinates, so it
    // lies outside its top left corner and counts as a click elsewhere.
    const std::function<void(QMenu *)> closers[] = {
        [](QMenu *menu) { QTest::keyClick(menu, Qt::Key_Escape); },
        [](QMenu *menu) { QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -20)); },
        [](QMenu *menu) { menu->close(); },
    };
    for (const std::function<void(QMenu *)> &closer : closers) {
        // QPointer turns null when its object is destroyed, so the deletion can be observed
        // without owning the menu or touching freed memory.
        QPointer<QMenu> menu = open();
        ASSERT_FALSE(menu.isNull());
        closer(menu);
        // The menu's deletion is deferred when it closes, so it is still there at this point.
        // Delivering the pending deletions is what makes the next check meaningful.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(menu.isNull());
        EXPECT_TRUE(form->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    }
    // This one is not closed. It is a child of the form, so destroying the form has to take it
    // along.
    QPointer<QMenu> left = open();
    ASSERT_FALSE(left.isNull());
    m_form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(left.isNull());
}

TEST_F(EndoscopyViewerFormTest, SurfaceConfigMakesThePresetsAirOpaque)
{
    RenderConfig preset;
    QVector<ChartPoint> &points = preset.chartPoints(QStringLiteral("Lumen"));
    // The second point sits exactly on the limit: an opacity of 0.01 still counts as transparent,
    // while 0.3 counts as opaque.
    for (const QPair<double, double> &p : {qMakePair(-1000.0, 0.0), qMakePair(-500.0, 0.01), qMakePair(-400.0, 0.3),
                                           qMakePair(3000.0, 0.3)}) {
        ChartPoint point;
        point.density = FixedDecimal(p.first, 3);
        point.opacity = FixedDecimal(p.second, 3);
        points << point;
    }
    // Four points give five: one is added 1 below the lowest density, here -1001, and continues
    // the transparent side downwards.
    const QVector<double> densities{-1001, -1000, -500, -400, 3000};
    for (bool invert : {true, false}) {
        SCOPED_TRACE(invert);
        const QVector<ChartPoint> made = EndoscopyViewerForm::makeSurfaceRenderConfig(preset, invert).combinedPoints();
        ASSERT_EQ(made.size(), densities.size());
        for (int i = 0; i < made.size(); ++i) {
            // Indices 0 to 2 are the added point, -1000 and -500, the preset's transparent side.
            // Inverted, the opacities are 1, 1, 1, 0, 0; otherwise 0, 0, 0, 1, 1, so the preset's
            // 0.3 becomes a full 1.
            const double opaque = i < 3 ? 1.0 : 0.0;
            EXPECT_DOUBLE_EQ(made[i].density.toDouble(), densities[i]);
            EXPECT_DOUBLE_EQ(made[i].opacity.toDouble(), invert ? opaque : 1.0 - opaque) << i;
        }
    }
    // No points: an empty chart, not a read past the end.
    EXPECT_TRUE(EndoscopyViewerForm::makeSurfaceRenderConfig(RenderConfig(), true).combinedPoints().isEmpty());
}
