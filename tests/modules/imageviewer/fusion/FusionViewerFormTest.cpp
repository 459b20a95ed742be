// The fusion viewer made through the module registry on the derived CT dual
// scan: the module's commands, opening and sorting, layers added through the
// panel and by the form, bone removal, the panel's lists and the sort thread.
#include "DualScanFixtures.h"
#include "../../../dicom/SeriesFixtures.h"

#include "../../../views2d/ViewsTestSupport.h"
#include "../tageditor/TagEditorSave.h"

#include "ActionGroup.h"
#include "BaseImageViewerModuleInfo.h"
#include "BonesRemovalOptionsDialog.h"
#include "CreateFusionViewerFormAction.h"
#include "DcmImageFormObject.h"
#include "DialogRunner.h"
#include "DicomCodecs.h"
#include "DicomFolderScan.h"
#include "DicomObjectLoad.h"
#include "FusionLayersListModel.h"
#include "FusionLayersPanel.h"
#include "FusionSeries.h"
#include "FusionSeriesView.h"
#include "FusionViewerForm.h"
#include "FusionViewerModuleInfo.h"
#include "ImageView.h"
#include "Matrix4d.h"
#include "ModuleRegistry.h"
#include "RenderConfigManager.h"
#include "RenderConfigSelectPanel.h"
#include "SeriesListView.h"
#include "SortFusionSeriesThread.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QValidator>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A form of another kind, for the creation commands it is offered.
class OtherForm : public Form
{
public:
    OtherForm() : Form(-1) {}
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("IMAGE_VIEWER_FORM"); }
};

// Waits for the form's sort, and for the view's loaders, with a bound that
// only guards a hang.
bool settle(FusionViewerForm *form)
{
    // Each pass handles pending events first and tests second, so a result queued before the call
    // is delivered before the form can count as idle. The 60 second bound turns a hang into a
    // false return, which callers assert on.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The view may be null, as when the series was refused, and then only the form's own
        // operation is waited for.
        const bool loading = form->seriesView() && form->seriesView()->isLoading();
        if (!form->isAsyncOperationRunning() && !loading)
            return true;
    }
    return false;
}

// Shared set-up for the tests that need a registry, a pixel cache and a form. Dialogs are answered
// by a runner instead of a user, and their texts are kept, so a test can check both what was
// reported and that nothing was.
class FusionViewerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(fixtureRoot().isEmpty()) << "derived fixtures not written";
        // Queued connections and signal spies can carry a shared series pointer only once its type
        // is registered with the meta-type system.
        qRegisterMetaType<QSharedPointer<Series>>();
        ASSERT_NE(PixelDataCache::create(), nullptr);
        DicomUtils::registerCodecs();
        RenderConfigManager::setSaveEnabled(false);
        ASSERT_TRUE(ModuleRegistry::createInstance());
        // Both modules have to be in the registry before initializeModules() runs. The tests later
        // create the fusion form by its type name through this registry.
        ModuleRegistry::instance()->addModule(new BaseImageViewerModuleInfo());
        ModuleRegistry::instance()->addModule(new FusionViewerModuleInfo());
        ASSERT_TRUE(ModuleRegistry::instance()->initializeModules());
        installDialogRunner();
    }

    // This is separate from SetUp() because ASavedSliceIsRedrawnAtOnce calls it a second time,
    // after the tag editor helper has run.
    void installDialogRunner()
    {
        // The runner captures the fixture itself, so TearDown() has to replace it with nullptr
        // before the fixture is destroyed.
        DialogRunner::setRunner([this](QDialog *dialog) {
            // A message box is recorded before the answer is chosen, so its text is kept even when
            // a test supplies its own answer.
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                m_messages.append(box->text());
            // Without an answer from the test each dialog is rejected, so an unexpected one cannot
            // block the run or accept a change.
            return m_dialogAnswer ? m_dialogAnswer(dialog) : int(QDialog::Rejected);
        });
    }

    void TearDown() override
    {
        // The form goes first, and its deferred deletions are carried out at once, while the
        // registry, the codecs and the pixel cache its objects may still use exist. The rest is
        // then taken down in the reverse of the order in SetUp().
        m_form.reset();
        runDeferredDeletes();
        DialogRunner::setRunner(nullptr);
        ModuleRegistry::destroyInstance();
        DicomUtils::cleanupCodecs();
        PixelDataCache::destroy();
    }

    static QSharedPointer<BaseFormObject> imageObject(const QSharedPointer<Series> &series,
                                                      const DicomFrameRef &image = DicomFrameRef())
    {
        // The object names the series by study and UID, not by pointer, so a series has to be in
        // its study to be found from it. A null series gives an empty study and UID.
        QSharedPointer<DcmImageFormObject> object(new DcmImageFormObject);
        object->setStudy(series ? series->study() : QSharedPointer<Study>());
        object->setSeriesUID(series ? series->seriesInstanceUid() : QString());
        object->setImageIdx(image);
        return object;
    }

    FusionViewerForm *open(const QSharedPointer<Series> &series, const DicomFrameRef &image = DicomFrameRef())
    {
        Form *form = ModuleRegistry::instance()->createForm(QStringLiteral("FUSION_VIEWER_FORM"),
                                                            {imageObject(series, image)});
        // On a second call the previous form is destroyed here, after the new one has been
        // created. A caller that still needs the old form's series must hold a shared pointer to
        // it.
        m_form.reset(qobject_cast<FusionViewerForm *>(form));
        if (!m_form)
            return nullptr;
        m_form->resize(1000, 700);
        // The content is built before initialize(), and the sort it starts runs asynchronously, so
        // the form is ready for use only after settle(). Both a wrong form type and a timeout give
        // null, so one ASSERT_TRUE(open(...)) covers them.
        m_form->createContent();
        m_form->initialize();
        m_form->show();
        return settle(m_form.get()) ? m_form.get() : nullptr;
    }

    // Null when there is no form, when it holds no series, or when the series is not a fused one.
    // The pointer is borrowed and does not keep the series alive.
    FusionSeries *fused() const
    {
        return m_form ? qobject_cast<FusionSeries *>(m_form->series().data()) : nullptr;
    }

    // Selects the series in the available list and adds it, as a click and
    // "Add new layer" do.
    bool addThroughPanel(const QSharedPointer<Series> &series)
    {
        FusionLayersPanel *panel = m_form->layersPanel();
        FusionLayersListModel *model = panel->seriesModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Shared pointers are compared by identity, so another object for the same series
            // would not match. A series missing from the list ends in false, which means a
            // successful call also proves that it was offered.
            if (model->seriesAt(row) != series)
                continue;
            // setCurrentIndex() makes the row both current and selected. The panel tells the two
            // apart, as PanelSelectionsAndQueuedLayerLoads shows for removing a layer.
            panel->seriesView()->selectionModel()->setCurrentIndex(model->index(row, 0),
                                                                   QItemSelectionModel::ClearAndSelect);
            panel->addLayerAction()->trigger();
            // Adding may go through the form's sort thread and then a layer load, so the new layer
            // can be checked only after both have ended.
            return settle(m_form.get());
        }
        return false;
    }

    // Declared before m_form so that the series are destroyed after the form that shows them.
    DerivedSeries m_derived;
    std::unique_ptr<FusionViewerForm> m_form;
    QStringList m_messages;
    // Left empty it means Rejected. A test sets it to act on a dialog, for instance to fill in a
    // field, and to return the dialog's result code.
    std::function<int(QDialog *)> m_dialogAnswer;
};

} // namespace

// Asks the module directly, without opening a viewer: which forms and objects it offers its
// command for, which form types it makes, and which series the command accepts.
TEST_F(FusionViewerTest, ModuleCommandsAndAcceptance)
{
    FusionViewerModuleInfo module;
    OtherForm other;
    std::unique_ptr<ActionGroup> offered(module.formCreationActions(&other));
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->actions().size(), 1);
    EXPECT_EQ(offered->actions().first()->text(), QStringLiteral("Series fusion"));
    FusionViewerForm fusion(-1);
    // A fusion form is not offered the command again: the module returns no group at all, not an
    // empty one.
    EXPECT_EQ(module.formCreationActions(&fusion), nullptr);
    EXPECT_EQ(module.objectActions(QStringLiteral("DCM_ECG_FORM_OBJECT"), nullptr), nullptr);
    std::unique_ptr<Form> created(module.createForm(QStringLiteral("FUSION_VIEWER_FORM")));
    EXPECT_TRUE(qobject_cast<FusionViewerForm *>(created.get()));
    EXPECT_EQ(module.createForm(QStringLiteral("IMAGE_VIEWER_FORM")), nullptr);

    // An MR series of pydicom's, in a study of its own.
    StudyCollection mrCollection;
    // The folder holds just this one file, so the scan gives one study with one series, both found
    // at index 0 below.
    QTemporaryDir mrFolder;
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("MR_small.dcm")), mrFolder.filePath(QStringLiteral("mr.dcm"))));
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(mrFolder.path(), &mrCollection, nullptr));
    const QSharedPointer<Series> mr = mrCollection.studyAt(0)->seriesAt(0);
    DicomUtils::loadSeriesHeaders(mr.data(), 0);
    QSharedPointer<Series> empty(new Series(QStringLiteral("1.2.3.4"), QWeakPointer<Study>()));
    // The empty series has to belong to a study, because imageObject() passes on only its study
    // and UID. Otherwise it could be refused for not being found and not for having no images.
    Study::addSeries(m_derived.study(), empty);
    m_derived.series(QStringLiteral("derived_contrast"), false);

    struct Case { const char *name; QSharedPointer<Series> series; bool accepted; };
    const Case cases[] = {
        {"CT", m_derived.series(QStringLiteral("derived_contrast")), true},
        {"MR", mr, true},
        {"modality ct", m_derived.series(QStringLiteral("derived_ct_lower")), false},
        {"RGB", m_derived.series(QStringLiteral("derived_rgb"), false), false},
        {"with an SR", m_derived.series(QStringLiteral("derived_with_sr"), false), false},
        {"empty", empty, false},
    };
    std::unique_ptr<ActionGroup> group(module.objectActions(QStringLiteral("DCM_IMAGE_FORM_OBJECT"), nullptr));
    ASSERT_TRUE(group);
    auto *action = qobject_cast<CreateFusionViewerFormAction *>(group->actions().value(0));
    ASSERT_TRUE(action);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.series);
        // The empty series has no object to read a header from, so the load is skipped for it.
        if (c.series->objectCount() > 0)
            DicomUtils::loadSeriesHeaders(c.series.data(), 0);
        action->setFormObjects({imageObject(c.series)});
        EXPECT_EQ(action->canCreateForm(), c.accepted);
        // Only the refused cases say anything about the action's enabled state. For an accepted
        // series the test checks canCreateForm() alone.
        if (!c.accepted) {
            EXPECT_FALSE(action->isEnabled());
        }
    }
    // Two objects are never one series to fuse.
    const QSharedPointer<Series> ct = m_derived.series(QStringLiteral("derived_contrast"));
    // The same acceptable CT is given twice, so only the number of objects can be the reason for
    // the refusal. This overload takes the objects directly and not those set on the action.
    EXPECT_FALSE(action->canCreateForm({imageObject(ct), imageObject(ct)}));
}

TEST_F(FusionViewerTest, OpensSortsAndShowsTheFusedSeries)
{
    const QSharedPointer<Series> contrast = m_derived.series(QStringLiteral("derived_contrast"), false);
    // The series must start unsorted, or the check for a frame sequence after opening would prove
    // nothing about the form's own sort.
    ASSERT_FALSE(contrast->hasFrameSequence(1));
    const int seriesBefore = m_derived.study()->seriesCount();
    // No image has the UID 9.9.9, so the form gets a starting image it cannot find.
    ASSERT_TRUE(open(contrast, DicomFrameRef(QStringLiteral("9.9.9"), 0)));
    ASSERT_TRUE(fused());
    // The sort works on the source series in place, and that same object becomes layer 0 of a new
    // fused series added to its study.
    EXPECT_TRUE(contrast->hasFrameSequence(1));
    EXPECT_EQ(fused()->layerSeries(0), contrast);
    EXPECT_EQ(m_derived.study()->seriesCount(), seriesBefore + 1);
    EXPECT_TRUE(fused()->seriesDescription().startsWith(QStringLiteral("Fusion: ")));
    EXPECT_EQ(m_form->seriesView()->series(), m_form->series());
    // An image not in the series opens at the first.
    EXPECT_EQ(m_form->seriesView()->imageIndex(0), 0);
    EXPECT_TRUE(m_messages.isEmpty());

    // Opening the fused series again sorts nothing and fuses nothing more.
    const QSharedPointer<Series> existing = m_form->series();
    // The local shared pointer keeps the fused series alive while open() replaces the first form.
    // The study's count then has to stay at one more than before, not two.
    ASSERT_TRUE(open(existing));
    EXPECT_EQ(m_form->series(), existing);
    EXPECT_EQ(m_derived.study()->seriesCount(), seriesBefore + 1);
}

// A slice the fused view shows, saved by the tag editor: the view draws it
// as saved at once, not only once the user scrolls away and back.
TEST_F(FusionViewerTest, ASavedSliceIsRedrawnAtOnce)
{
    // The test rewrites a DICOM file, so it works on a copy and leaves the derived files, which
    // other tests read, as they are.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString source = QDir(fixtureRoot()).filePath(QStringLiteral("derived_contrast"));
    const QString folder = dir.filePath(QStringLiteral("contrast"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &name : QDir(source).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(folder, &collection, nullptr));
    ASSERT_TRUE(open(collection.studyAt(0)->seriesAt(0)));
    ImageView *image = m_form->seriesView()->imageView(0);
    ASSERT_TRUE(image);
    const RasterImage before = image->layerImage(0);
    ASSERT_TRUE(before.isValid());
    // Finds the file behind the picture on screen: the object in layer 0 that holds the frame the
    // first view shows. Editing another slice would leave this view unchanged.
    const DicomObject *object = fused()->layerSeries(0)->imageObject(image->frameRef());
    ASSERT_TRUE(object);
    const QString file = object->filePath();
    // QFile::copy() carries over the source's permissions, so a read-only original gives a
    // read-only copy that could not be saved.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    // Compares rescaled values, not stored ones, since the edit changes only the intercept. With
    // slope 1, a stored 1000 is -24 at intercept -1024 and 476 at -524, a rise of 500.
    const auto value = [](const RasterImage &shown, int x, int y) {
        return shown.value(x, y, 0) * shown.rescaleSlope() + shown.rescaleIntercept();
    };

    // Rescale Intercept -1024 to -524: every value 500 higher.
    TagEditorSave::saveElement(file, QStringLiteral("0028,1052"), QStringLiteral("-524"), dir.path());
    installDialogRunner();
    QElapsedTimer timer;
    timer.start();
    // The view has redrawn when the layer's pixel buffer is no longer the one held in before.
    // Nothing scrolls the view here, so the change has to come from the save itself.
    while (timer.elapsed() < 10000 && image->layerImage(0).constBits() == before.constBits())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // After a timeout this is still the old picture, and every pixel then fails the comparison
    // below.
    const RasterImage after = image->layerImage(0);
    ASSERT_EQ(after.size(), before.size());
    int differing = 0;
    for (int y = 0; y < after.height(); ++y) {
        // The comparison adds 1 for each pixel that is off, so a failure reports one count and not
        // a message for every pixel.
        for (int x = 0; x < after.width(); ++x)
            differing += value(after, x, y) != value(before, x, y) + 500.0f;
    }
    EXPECT_EQ(differing, 0);
    // The form goes before the series it shows.
    m_form.reset();
}

TEST_F(FusionViewerTest, UnsortableSeriesIsRefused)
{
    const QSharedPointer<Series> flat = m_derived.series(QStringLiteral("derived_no_orientation"), false);
    Form *form = ModuleRegistry::instance()->createForm(QStringLiteral("FUSION_VIEWER_FORM"), {imageObject(flat)});
    m_form.reset(qobject_cast<FusionViewerForm *>(form));
    ASSERT_TRUE(m_form);
    // The spy has to be connected before the form starts its sort, so the steps of open() are
    // written out here.
    QSignalSpy closing(m_form.get(), &Form::requestFormClose);
    m_form->createContent();
    m_form->initialize();
    ASSERT_TRUE(settle(m_form.get()));
    // The whole list is compared, so a second message would fail the test as much as a missing
    // one. After the refusal the form asks once to be closed and holds no series.
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Invalid series for fusion!")});
    EXPECT_EQ(closing.count(), 1);
    EXPECT_FALSE(m_form->series());

    // Not a single image object: only the tool bar.
    FusionViewerForm bare(-1);
    bare.setFormObjects({});
    bare.createContent();
    EXPECT_EQ(bare.seriesView(), nullptr);
    EXPECT_NE(bare.toolBar(), nullptr);
}

TEST_F(FusionViewerTest, LayersBoneRemovalAndSettings)
{
    const QSharedPointer<Series> contrast = m_derived.series(QStringLiteral("derived_contrast"));
    const QSharedPointer<Series> native = m_derived.series(QStringLiteral("derived_native"), false);
    const QSharedPointer<Series> rgb = m_derived.series(QStringLiteral("derived_rgb"), false);
    DicomUtils::loadSeriesHeaders(rgb.data(), 0);
    ASSERT_TRUE(open(contrast));
    ASSERT_TRUE(fused());
    FusionLayersPanel *panel = m_form->layersPanel();
    QAction *bones = m_form->bonesRemovalAction();
    // With a single layer there is nothing to subtract, so the command is hidden until a second
    // one arrives.
    EXPECT_FALSE(bones->isVisible());

    // The RGB series and the fused series are never offered.
    QList<QSharedPointer<Series>> offered;
    for (int row = 0; row < panel->seriesModel()->rowCount(); ++row)
        offered << panel->seriesModel()->seriesAt(row);
    EXPECT_TRUE(offered.contains(native));
    EXPECT_FALSE(offered.contains(rgb));
    EXPECT_FALSE(offered.contains(m_form->series()));

    // Unsorted: the panel hands it to the form, which sorts it and adds it.
    QSignalSpy needSort(panel, &FusionLayersPanel::needSortAndAddSeries);
    ASSERT_TRUE(addThroughPanel(native));
    EXPECT_EQ(needSort.count(), 1);
    ASSERT_EQ(fused()->storedLayerCount(), 2);
    EXPECT_EQ(panel->layersModel()->rowCount(), 2);
    // This also holds when the list has become empty, since seriesAt(0) then gives a null pointer.
    EXPECT_FALSE(panel->seriesModel()->seriesAt(0) == native);
    double transform[16];
    fused()->layerTransform(1, transform);
    // Entry 3 is the x shift in a row-major 4x4 matrix. It is zero for this layer, while the
    // series in OtherStudyLayerMeetsTheCentre gets -20 there.
    EXPECT_EQ(Matrix4d(transform).data()[3], 0.0);
    EXPECT_TRUE(m_messages.isEmpty());

    // The dual scan is offered bone removal; the options open at 200.
    EXPECT_TRUE(bones->isVisible());
    EXPECT_TRUE(bones->isEnabled());
    bones->trigger();
    EXPECT_TRUE(fused()->isBonesRemovalMode());
    QString shown;
    // The field is read before it is overwritten, so shown holds the value the dialog opened with.
    // A dialog of another kind is rejected and leaves shown empty.
    m_dialogAnswer = [&](QDialog *dialog) {
        auto *options = qobject_cast<BonesRemovalOptionsDialog *>(dialog);
        if (!options)
            return int(QDialog::Rejected);
        shown = options->minDensityEdit()->text();
        options->minDensityEdit()->setText(QStringLiteral("400"));
        return int(QDialog::Accepted);
    };
    m_form->bonesRemovalOptionsAction()->trigger();
    // The runner answers within trigger(), so both the text shown and the accepted density can be
    // checked straight after it.
    EXPECT_EQ(shown, QStringLiteral("200"));
    EXPECT_EQ(fused()->minBonesDensity(), 400);

    // Layer 1's settings go to its record, and come back when it is selected.
    RenderConfigSelectPanel *selector = m_form->renderConfigPanel();
    m_form->onLayerSelected(1);
    // As a choice in the selector's menu: the id, then the notice.
    selector->setCurrentConfigId(3);
    emit selector->configIndexChanged(3);
    // Unlike the configuration id, the window needs no signal sent by hand: setting it is enough
    // to reach the layer's record.
    selector->setWindowLevel(WindowLevel(100.0f, 500.0f));
    EXPECT_EQ(fused()->layerConfigIndexAt(1), 3);
    EXPECT_EQ(fused()->layerWindowLevelAt(1).width(), 500.0);
    // Going to layer 0 and back makes the selector reload from the record. Without the detour it
    // would merely still show the values just set.
    m_form->onLayerSelected(0);
    m_form->onLayerSelected(1);
    EXPECT_EQ(selector->currentConfigId(), 3);
    EXPECT_EQ(selector->windowLevel().center(), 100.0);

    // Layer 0: the configuration to view and record, the window to the view only.
    m_form->onLayerSelected(0);
    selector->setCurrentConfigId(2);
    emit selector->configIndexChanged(2);
    EXPECT_EQ(m_form->seriesView()->renderConfigId(), 2);
    EXPECT_EQ(fused()->layerConfigIndexAt(0), 2);
    selector->setWindowLevel(WindowLevel(30.0f, 300.0f));
    EXPECT_EQ(m_form->seriesView()->windowLevel().width(), 300.0);
    // The record of layer 0 stays without a valid window even though the view now shows a width of
    // 300.
    EXPECT_FALSE(fused()->layerWindowLevelAt(0).isValid());

    // Removing layer 1 hides, disables and unchecks the command.
    panel->layersView()->selectionModel()->setCurrentIndex(panel->layersModel()->index(1, 0),
                                                          QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(panel->removeLayerAction()->isEnabled());
    // Bone removal is still on from the trigger above, so this also covers losing the second layer
    // while the mode is active. The mode in the series has to end too, not only the state of the
    // command.
    panel->removeLayerAction()->trigger();
    EXPECT_EQ(fused()->storedLayerCount(), 1);
    EXPECT_FALSE(bones->isVisible());
    EXPECT_FALSE(bones->isEnabled());
    EXPECT_FALSE(bones->isChecked());
    EXPECT_FALSE(fused()->isBonesRemovalMode());
}

TEST_F(FusionViewerTest, OtherStudyLayerMeetsTheCentre)
{
    const QSharedPointer<Series> contrast = m_derived.series(QStringLiteral("derived_contrast"));
    const QSharedPointer<Series> other = m_derived.series(QStringLiteral("derived_other_study"));
    // The centring checked below applies to a layer from another study, so the test stops if the
    // two series share one.
    ASSERT_NE(other->study(), contrast->study());
    ASSERT_TRUE(open(contrast));
    m_form->sortAndAddSeries(other);
    // A second request while the first sort runs is dropped.
    m_form->sortAndAddSeries(m_derived.series(QStringLiteral("derived_native")));
    // Layer 1 being the first series, with two layers in all, shows that the second request was
    // dropped and not queued.
    ASSERT_TRUE(settle(m_form.get()));
    ASSERT_EQ(fused()->storedLayerCount(), 2);
    EXPECT_EQ(fused()->layerSeries(1), other);
    double transform[16];
    fused()->layerTransform(1, transform);
    // The shift moves the layer's centre onto the base's: base minus layer. An x of -20 means the
    // layer's centre lies 20 further along x than the base's. QVector3D holds floats, hence the
    // tolerances.
    const QVector3D shift = contrast->volumeCenter(1) - other->volumeCenter(1);
    EXPECT_NEAR(transform[3], shift.x(), 1e-4);
    // A fixed number beside the computed one, so that an error in volumeCenter() cannot cancel out
    // on both sides.
    EXPECT_NEAR(transform[3], -20.0, 1e-3);
    EXPECT_NEAR(transform[7], shift.y(), 1e-4);
    EXPECT_NEAR(transform[11], shift.z(), 1e-4);
    // Already a layer: not accepted again.
    EXPECT_FALSE(m_form->canAddFormObjects({imageObject(other)}));
    EXPECT_TRUE(m_form->canAddFormObjects({imageObject(m_derived.series(QStringLiteral("derived_native")))}));
    // A candidate that cannot be sorted is refused with a message.
    m_form->sortAndAddSeries(m_derived.series(QStringLiteral("derived_no_orientation"), false));
    ASSERT_TRUE(settle(m_form.get()));
    // The list holds just this message, so neither adding the layer nor dropping the second
    // request reported anything.
    EXPECT_EQ(m_messages, QStringList{QStringLiteral("Unable to fuse selected series!")});
    EXPECT_EQ(fused()->storedLayerCount(), 2);
}

// Runs the sort thread without a form, once to the end and once stopped beforehand, and checks its
// progress signals and whether the series received a frame sequence.
TEST_F(FusionViewerTest, SortThreadReportsAndStops)
{
    const QSharedPointer<Series> native = m_derived.series(QStringLiteral("derived_native"), false);
    {
        SortFusionSeriesThread thread(native, 1);
        // The spies are connected before start(), as the first report may come as soon as the
        // thread runs.
        QSignalSpy totals(&thread, &FormThread::reportTotalCount);
        QSignalSpy steps(&thread, &FormThread::reportCurrentStep);
        thread.start();
        ASSERT_TRUE(thread.wait(60000));
        // wait() does not run the event loop, so anything the worker queued for this thread is
        // delivered here before the signals are counted.
        QCoreApplication::processEvents();
        ASSERT_EQ(totals.count(), 2);
        EXPECT_EQ(totals.at(0).at(0).toInt(), native->imageCount());
        EXPECT_EQ(totals.at(0).at(1).toString(), QStringLiteral("Sorting series images..."));
        // The second total, 0, closes the progress after the sort.
        EXPECT_EQ(totals.at(1).at(0).toInt(), 0);
        // There is one step more than there are images: a series of 12 would give 13 reports.
        EXPECT_EQ(steps.count(), 1 + native->imageCount());
        EXPECT_TRUE(native->hasFrameSequence(1));
    }
    // A second, still unsorted series is needed: native has its frame sequence by now, so its
    // absence could not be checked there.
    const QSharedPointer<Series> other = m_derived.series(QStringLiteral("derived_ct_lower"), false);
    SortFusionSeriesThread stopped(other, 1);
    // The stop comes before start(), so the request has to survive the start and end the run
    // before a sequence is stored.
    stopped.stop();
    stopped.start();
    ASSERT_TRUE(stopped.wait(60000));
    EXPECT_FALSE(other->hasFrameSequence(1));
}

// The field takes whole numbers from -1000 to 4000, both ends included. The cases lie on each
// limit and one step beyond, and add text that is not a number.
TEST(BonesRemovalOptions, DensityField)
{
    BonesRemovalOptionsDialog dialog(200, nullptr);
    QLineEdit *field = dialog.minDensityEdit();
    EXPECT_EQ(field->text(), QStringLiteral("200"));
    struct Case { const char *text; bool acceptable; int value; };
    const Case cases[] = {{"4000", true, 4000}, {"-1000", true, -1000}, {"4001", false, 0},
                          {"-1001", false, 0},  {"12a", false, 0},     {"", false, 0},
                          {"-", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QString text = QString::fromLatin1(c.text);
        // validate() takes its text and position by reference and may change them, so it works on
        // a copy and the field is filled from the case's own text.
        int position = 0;
        EXPECT_EQ(field->validator()->validate(text, position) == QValidator::Acceptable, c.acceptable);
        field->setText(QString::fromLatin1(c.text));
        // The density is compared for acceptable text, for an empty field and for a lone minus,
        // where it is 0. For 4001, -1001 and 12a only the validator's verdict is checked.
        if (c.acceptable || QString::fromLatin1(c.text).isEmpty() || text == QLatin1String("-")) {
            EXPECT_EQ(dialog.minDensity(), c.value);
        }
    }
}

// Candidates by their groups in the spatial order: three groups are offered
// to a fused series of three or one, not of two.
TEST(FusionLayersList, GroupRuleForCandidates)
{
    using namespace SeriesFixtures;
    // Builds three slices at positions 0, 1 and 2 for each group, so every position is repeated
    // once per group. Image numbers run on across groups: slice 1 of group 2 gets 1 + 1 + 6 = 8.
    // Preparing the sequence gives the list its groups to count.
    auto stacked = [](const QString &uid, int groups) {
        QSharedPointer<Series> series(new Series(uid, QWeakPointer<Study>()));
        for (int g = 0; g < groups; ++g)
            for (int i = 0; i < 3; ++i)
                series->addObject(imageObject(QStringLiteral("%1.%2.%3").arg(uid).arg(g).arg(i),
                                              axialAt(double(i)), 1 + i + 3 * g));
        series->prepareFrameSequence(1);
        return series;
    };
    struct Case { int baseGroups; bool offered; };
    for (const Case &c : {Case{1, true}, Case{3, true}, Case{2, false}}) {
        SCOPED_TRACE(c.baseGroups);
        QSharedPointer<Study> study(new Study(QStringLiteral("S"), nullptr));
        const QSharedPointer<Series> base = stacked(QStringLiteral("B"), c.baseGroups);
        const QSharedPointer<Series> three = stacked(QStringLiteral("T"), 3);
        Study::addSeries(study, base);
        Study::addSeries(study, three);
        const QSharedPointer<Series> fused = FusionSeries::createFusionSeries(study, base);
        FusionLayersListModel model(1);
        model.setStudy(study);
        model.setFusionSeries(fused);
        model.setAvailableSeriesMode(true);
        // Counted over the study before the candidates are built, then from them.
        EXPECT_EQ(model.rowCount(), c.offered ? 1 : 0);
        // The base is layer 0 already and is not offered again, so the one row possible is the
        // three-group series. For a base of two groups the list is empty and seriesAt(0) gives
        // null.
        model.rebuildCandidates();
        EXPECT_EQ(model.rowCount(), c.offered ? 1 : 0);
        EXPECT_EQ(model.seriesAt(0), c.offered ? three : QSharedPointer<Series>());
        // The layers list shows the stored layers.
        FusionLayersListModel layers(1);
        // setAvailableSeriesMode() is not called here, so the model lists layers by default. The
        // result is the base alone, whatever its number of groups.
        layers.setStudy(study);
        layers.setFusionSeries(fused);
        EXPECT_EQ(layers.rowCount(), 1);
        EXPECT_EQ(layers.seriesAt(0), base);
    }
}

// The panel's odd cases as they stand: the two lists never both hold a
// selection, layer 0 cannot be removed, and "Remove layer" right after an add
// waits for a current row. Layer loads asked for while one runs are queued
// once each and run one after the other.
TEST_F(FusionViewerTest, PanelSelectionsAndQueuedLayerLoads)
{
    const QSharedPointer<Series> contrast = m_derived.series(QStringLiteral("derived_contrast"));
    const QSharedPointer<Series> native = m_derived.series(QStringLiteral("derived_native"), false);
    ASSERT_TRUE(open(contrast));
    FusionLayersPanel *panel = m_form->layersPanel();
    QItemSelectionModel *layers = panel->layersView()->selectionModel();
    QItemSelectionModel *candidates = panel->seriesView()->selectionModel();

    layers->setCurrentIndex(panel->layersModel()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(panel->removeLayerAction()->isEnabled());
    ASSERT_GT(panel->seriesModel()->rowCount(), 0);
    candidates->setCurrentIndex(panel->seriesModel()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(layers->hasSelection());
    EXPECT_TRUE(panel->addLayerAction()->isEnabled());
    layers->setCurrentIndex(panel->layersModel()->index(0, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_FALSE(candidates->hasSelection());

    ASSERT_TRUE(addThroughPanel(native));
    ASSERT_EQ(fused()->storedLayerCount(), 2);
    // The new layer is selected, not current: the command is offered and does nothing.
    EXPECT_TRUE(layers->isSelected(panel->layersModel()->index(1, 0)));
    EXPECT_TRUE(panel->removeLayerAction()->isEnabled());
    panel->removeLayerAction()->trigger();
    EXPECT_EQ(fused()->storedLayerCount(), 2);
    // Making the row current as well is what lets the same command remove the layer this time.
    layers->setCurrentIndex(panel->layersModel()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_TRUE(panel->removeLayerAction()->isEnabled());
    panel->removeLayerAction()->trigger();
    EXPECT_EQ(fused()->storedLayerCount(), 1);

    FusionSeriesView *view = m_form->seriesView();
    const QSharedPointer<Series> other = m_derived.series(QStringLiteral("derived_other_study"));
    // The view is called directly, so no layer is stored in the fused series and only the queue of
    // loads is exercised. The first load starts at once and is therefore not among the pending
    // ones.
    view->onLayerAdded(native);
    ASSERT_TRUE(view->isLoading());
    view->onLayerAdded(other);
    view->onLayerAdded(other);
    // The series asked for twice is queued once, and the one being loaded is not listed.
    EXPECT_EQ(view->pendingLayers(), QList<QSharedPointer<Series>>{other});
    ASSERT_TRUE(settle(m_form.get()));
    EXPECT_TRUE(view->pendingLayers().isEmpty());
    EXPECT_FALSE(view->isLoading());
}
