/*
 * Exercises the ECG viewer from a DICOM file on disk to a working form: a folder scan yields a
 * study, its series becomes a form object, the module registry builds the form, and the form's
 * panel exposes the view, model and tool bar that the tests drive. The fixture keeps study
 * collections and forms alive for one test and resets two pieces of shared state around it, the
 * module registry and the colour schema list. A test that needs schemas loads them before it opens
 * a form.
 */
#include "EcgTestFiles.h"
#include "TestLog.h"

#include "ActionGroup.h"
#include "CreateEcgViewerFormAction.h"
#include "DicomFolderScan.h"
#include "EcgColorSchema.h"
#include "EcgFormObject.h"
#include "EcgModel.h"
#include "EcgSource.h"
#include "EcgPanel.h"
#include "EcgViewerForm.h"
#include "EcgViewerModuleInfo.h"
#include "GoToTheSetTimeWidget.h"
#include "FormObjectFactory.h"
#include "IntervalTool.h"
#include "ModuleRegistry.h"
#include "MultiEcgModel.h"
#include "MultiElectrocardiogramView.h"
#include "Series.h"
#include "Study.h"
#include "StudyCollection.h"
#include "SwitcherWidget.h"
#include "ToolAction.h"
#include "VHScalePaintTool.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <limits>

using namespace EcgTestFiles;

namespace {

::testing::Environment *const s_ecgViewerFormTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// The local QFile flushes and closes when it goes out of scope, so the returned path can be read
// at once. The name is fixed and opening for writing truncates, so a second call in the same
// folder replaces the earlier schemas.
QString writeSchemas(const QTemporaryDir &dir, const QByteArray &text)
{
    const QString path = dir.filePath(QStringLiteral("schemas.xml"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    return path;
}

// The ECG module registered as at start-up, over a folder holding copies of
// the pydicom ECG; the schema list empty unless a test loads one.
class EcgViewerTest : public testing::Test
{
protected:
    // The empty schema list comes first, so schemas left by an earlier test cannot add a button to
    // this one's tool bar. The registry must exist before the module is added, and the module must
    // be added before initializeModules runs.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(loadColorSchemas(writeSchemas(m_dir, "<ecg_color_schema_list/>")));
        ASSERT_TRUE(ModuleRegistry::createInstance());
        ModuleRegistry::instance()->addModule(new EcgViewerModuleInfo());
        ASSERT_TRUE(ModuleRegistry::instance()->initializeModules());
    }

    void TearDown() override
    {
        // The forms came out of the registry's module, so they are destroyed while the registry
        // still exists.
        m_forms.clear();
        ModuleRegistry::destroyInstance();
        // The schema list outlives the fixture, so it is emptied again for whichever test runs
        // next.
        ASSERT_TRUE(loadColorSchemas(writeSchemas(m_dir, "<ecg_color_schema_list/>")));
    }

    // A folder of its own holding the file, scanned as "Scan DICOM folder" does.
    QSharedPointer<Study> scan(const QString &file, QString *seriesUid)
    {
        // The counter gives each scan a fresh folder, scan1, scan2 and so on, so a second scan in
        // one test does not pick up the earlier copy as well.
        const QString folder = m_dir.filePath(QStringLiteral("scan%1").arg(++m_scans));
        QDir().mkpath(folder);
        QFile::copy(file, folder + QStringLiteral("/ecg.dcm"));
        // The fixture holds the collection until the test ends, because callers go on using the
        // study after this function returns.
        m_collections.emplace_back(new StudyCollection);
        StudyCollection *collection = m_collections.back().get();
        // A scan that fails and one that finds no study or several all end in a null result.
        if (!DicomUtils::createStudyListByFolder(folder, collection, nullptr) || collection->count() != 1)
            return nullptr;
        QSharedPointer<Study> study = collection->studyAt(0);
        if (seriesUid && study->seriesCount() > 0)
            *seriesUid = study->seriesAt(0)->seriesInstanceUid();
        return study;
    }

    // Null when the scan gives no study; otherwise the object stands for the study's first series,
    // whose UID scan fills in.
    QSharedPointer<BaseFormObject> objectFor(const QString &file)
    {
        QString uid;
        const QSharedPointer<Study> study = scan(file, &uid);
        return study ? createSeriesFormObject(study, uid, 0, nullptr, QStringLiteral("test")) : nullptr;
    }

    QString modified(const QString &name, const QString &modality)
    {
        const QString path = m_dir.filePath(name);
        QFile::copy(original(), path);
        // QFile::copy carries permissions over, so a read-only original would give a copy that
        // dcmodify cannot rewrite.
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
        // function has to return a path. The -nb option keeps dcmodify from leaving a backup
        // beside the copy.
        EXPECT_TRUE(runTool(QStringLiteral("dcmodify"),
                            {QStringLiteral("-nb"), QStringLiteral("-m"),
                             QStringLiteral("(0008,0060)=%1").arg(modality), path}));
        return path;
    }

    // Returns null if the registry yields no form or one of another class, which is deleted here.
    // An ECG form goes into m_forms, so the caller only borrows the pointer and must not delete
    // it. The panel can still be null afterwards, as it is for a series without a waveform.
    EcgViewerForm *open(const QSharedPointer<BaseFormObject> &object)
    {
        Form *form = ModuleRegistry::instance()->createFormForObjects({object});
        auto *ecg = qobject_cast<EcgViewerForm *>(form);
        if (!ecg) {
            delete form;
            return nullptr;
        }
        m_forms.emplace_back(ecg);
        ecg->createContent();
        ecg->resize(1200, 800);
        return ecg;
    }

    QTemporaryDir m_dir;
    int m_scans = 0;
    // Members are destroyed in reverse order, so the forms go before the collections and the
    // folder even if TearDown has not cleared them.
    std::vector<std::unique_ptr<StudyCollection>> m_collections;
    std::vector<std::unique_ptr<EcgViewerForm>> m_forms;
};

// Finds the button by its text and clicks it, so the change takes the same road as a user's click.
// A value without a button clicks nothing and reports nothing; the expectations after the call
// have to catch that.
void clickValue(SwitcherWidget *switcher, int value)
{
    for (QAbstractButton *button : switcher->buttonGroup()->buttons()) {
        if (button->text() == QString::number(value))
            button->click();
    }
}

// Chart i has its level at (i + 1) rows, and the view's minimum height is one row more than the
// last level. With 12 charts and a row of 113.3858 pixels the levels run from 113.39 to 1360.63,
// and the height is 13 * 113.3858 = 1474.01, cut to 1474.
void expectRows(EcgPanel *panel, double row)
{
    const QList<EcgModel *> charts = panel->model()->charts();
    for (int i = 0; i < charts.size(); ++i)
        EXPECT_NEAR(charts[i]->level(), (i + 1) * row, 1e-9) << i;
    EXPECT_EQ(panel->view()->minimumHeight(), int((charts.size() + 1) * row));
}

} // namespace

// The study list's road: folder scan, the registry's form for the series, its panel.
TEST_F(EcgViewerTest, OpensFromTheFolderScan)
{
    const QSharedPointer<BaseFormObject> object = objectFor(original());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->typeName(), QStringLiteral("ECG_FORM_OBJECT"));
    CreateEcgViewerFormAction action(nullptr);
    EXPECT_TRUE(action.canCreateForm(SharedFormObjectsList{object}));
    // A form takes one series: even the same object given twice is refused.
    EXPECT_FALSE(action.canCreateForm(SharedFormObjectsList{object, object}));

    EcgViewerForm *form = open(object);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->tabToolTip(), QStringLiteral("Patient: Anonymous"));
    EcgPanel *panel = form->panel();
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->model()->chartCount(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(panel->model()->chart(i)->source()->displayName(), leads()[i]);
    EXPECT_EQ(panel->model()->tapeSpeed(), 50.0f);
    EXPECT_EQ(panel->model()->currentTimestamp(), 0u);
    EXPECT_EQ(panel->model()->timePositionMode(), 0);
    // A row is 30 mm high at the scale the panel opens with. It is converted with the screen's own
    // resolution, so the expected number can differ between machines.
    const double dpiRow = panel->view()->physicalDpiY() / 25.4 * 30;
    expectRows(panel, dpiRow);

    // The 96-dpi numbers through the view's resolution.
    panel->view()->setDpiOverride(96, 96);
    // Thirty millimetres at 96 dpi are 96 / 25.4 * 30 = 113.3858 pixels, the row expected at scale
    // 10. The rows are checked after this click, not straight after the override.
    clickValue(panel->scaleSwitcher(), 10);
    expectRows(panel, 113.38582677165354);
    EXPECT_EQ(panel->view()->minimumHeight(), 1474);
    // Twice the scale doubles the row to 226.77 pixels and reaches the chart as its mmPerMv.
    clickValue(panel->scaleSwitcher(), 20);
    expectRows(panel, 2 * 113.38582677165354);
    EXPECT_DOUBLE_EQ(panel->model()->chart(0)->mmPerMv(), 20.0);

    // Tool bar: the add action first, no schema button without schemas.
    QToolBar *bar = panel->panelToolBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->actions().first(), panel->addAction());
    EXPECT_EQ(bar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly).size() > 0, true);
    // This search also goes into nested children, unlike the one above, so a schema button could
    // not hide inside another widget.
    for (QToolButton *button : bar->findChildren<QToolButton *>())
        EXPECT_NE(button->toolTip(), QStringLiteral("Choose color schema"));
}

// Each case rewrites the modality in a copy of the ECG file. The form object is created every
// time; it is the action that accepts or refuses it. EPS passes, while MR and the lower-case ecg
// do not.
TEST_F(EcgViewerTest, WhichSeriesTheActionTakes)
{
    CreateEcgViewerFormAction action(nullptr);
    const struct { const char *modality; bool enabled; } cases[] = {{"MR", false}, {"EPS", true}, {"ecg", false}};
    for (const auto &c : cases) {
        const QSharedPointer<BaseFormObject> object =
            objectFor(modified(QStringLiteral("%1.dcm").arg(c.modality), QString::fromLatin1(c.modality)));
        ASSERT_TRUE(object) << c.modality;
        EXPECT_EQ(action.canCreateForm(SharedFormObjectsList{object}), c.enabled) << c.modality;
    }
    // A series that is listed but not available.
    QString uid;
    const QSharedPointer<Study> study = scan(original(), &uid);
    const QSharedPointer<BaseFormObject> object = createSeriesFormObject(study, uid, 0, nullptr, QString());
    study->series(uid)->setSourceKind(3);
    // Availability is read at each call: the same object is refused while the flag is off and
    // accepted once it is on again.
    study->series(uid)->setAvailable(false);
    EXPECT_FALSE(action.canCreateForm(SharedFormObjectsList{object}));
    study->series(uid)->setAvailable(true);
    EXPECT_TRUE(action.canCreateForm(SharedFormObjectsList{object}));

    ModuleInfo *module = ModuleRegistry::instance()->modules().first();
    // The module answers only for its own names; another form, list or object type gets null or an
    // empty list.
    EXPECT_EQ(module->createForm(QStringLiteral("IMAGE_VIEWER_FORM")), nullptr);
    EXPECT_TRUE(module->importedObjects(QStringLiteral("STUDY_LIST_FORM")).isEmpty());
    // The returned group belongs to the caller, hence the unique_ptr.
    std::unique_ptr<ActionGroup> group(module->objectActions(QStringLiteral("ECG_FORM_OBJECT"), nullptr));
    ASSERT_TRUE(group);
    ASSERT_EQ(group->actions().size(), 1);
    EXPECT_TRUE(qobject_cast<CreateEcgViewerFormAction *>(group->actions().first()));
    EXPECT_EQ(module->objectActions(QStringLiteral("DCM_IMAGE_FORM_OBJECT"), nullptr), nullptr);
    EXPECT_FALSE(QIcon(QStringLiteral(":/EcgViewerModule/images/ecg-32")).isNull());
}

// No waveform: a blank tab. Copies that do not fit: charts for the channels that exist.
TEST_F(EcgViewerTest, BlankOrPartialContent)
{
    QString uid;
    const QSharedPointer<Study> image = scan(pydicomTestFile(QStringLiteral("CT_small.dcm")), &uid);
    ASSERT_TRUE(image);
    // Built by hand and not through createSeriesFormObject, so that a CT series without a waveform
    // reaches the ECG form.
    QSharedPointer<EcgFormObject> notWaveform(new EcgFormObject);
    notWaveform->setStudy(image);
    notWaveform->setSeriesUID(uid);
    EcgViewerForm *blank = open(notWaveform);
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->panel(), nullptr);

    // Each row names a file, changes one thing in its first waveform group and gives the charts
    // expected. Declaring 13 channels still gives the 12 that are defined, and dropping one
    // definition gives 11. A sampling frequency of 0 or a missing sensitivity costs no chart.
    const struct { const char *name; std::function<void(DcmFileFormat &)> change; int charts; } cases[] = {
        {"count13", [](DcmFileFormat &f) { firstGroup(f)->putAndInsertUint16(DCM_NumberOfWaveformChannels, 13); },
         12},
        {"def11",
         [](DcmFileFormat &f) {
             DcmSequenceOfItems *definitions = nullptr;
             firstGroup(f)->findAndGetSequence(DCM_ChannelDefinitionSequence, definitions);
             // DCMTK's remove detaches the item at index 11, the twelfth, and hands it over, so it
             // has to be deleted here.
             delete definitions->remove(11UL);
         },
         11},
        {"freq0", [](DcmFileFormat &f) { firstGroup(f)->putAndInsertString(DCM_SamplingFrequency, "0"); }, 12},
        {"nosens",
         [](DcmFileFormat &f) {
             delete itemOf(firstGroup(f), DCM_ChannelDefinitionSequence, 0)->remove(DCM_ChannelSensitivity);
         },
         12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A UID of its own: the cache keeps waveforms by instance.
        const QString path = derived(m_dir, QStringLiteral("%1.dcm").arg(c.name), [&](DcmFileFormat &f) {
            c.change(f);
            // The last UID component is charts * 10 plus the length of the name: count13 gives
            // 127, def11 115, freq0 125 and nosens 126. A new row must not repeat one of these
            // sums.
            f.getDataset()->putAndInsertString(DCM_SOPInstanceUID,
                                               QStringLiteral("1.2.826.0.1.3680043.10.999.73.%1")
                                                   .arg(c.charts * 10 + int(strlen(c.name))).toLatin1().constData());
        });
        EcgViewerForm *form = open(objectFor(path));
        ASSERT_TRUE(form && form->panel());
        EXPECT_EQ(form->panel()->model()->chartCount(), c.charts);
        // Grabbing the shown form runs the painting code on the altered content, which the chart
        // count alone would not do.
        form->show();
        EXPECT_FALSE(form->grab().isNull());
        form->hide();
    }
}

// One form goes through the panel's slots in turn, and later steps build on earlier ones. The tape
// speed is left at 25, for example, so that the later click on 50 is a real change.
TEST_F(EcgViewerTest, PanelSlots)
{
    EcgViewerForm *form = open(objectFor(original()));
    ASSERT_TRUE(form && form->panel());
    EcgPanel *panel = form->panel();
    DicomMultiEcgModel *model = panel->model();

    // Go to a time: 10 s, and far past any recording the largest tick.
    auto *goTo = panel->findChild<GoToTheSetTimeWidget *>();
    ASSERT_TRUE(goTo);
    goTo->secondsField()->setText(QStringLiteral("10"));
    goTo->findChild<QPushButton *>()->click();
    // The widget sends 10 s as 10000 ms, and the model counts in nanoseconds: 10000 * 1000000 =
    // 10000000000.
    EXPECT_EQ(model->currentTimestamp(), 10000000000ULL);
    // The slot takes milliseconds. This value would be 2e19 ns, beyond the signed 64-bit limit of
    // about 9.22e18 and the unsigned one of about 1.84e19, so a plain multiplication would wrap.
    // The time has to stop at the signed limit.
    QMetaObject::invokeMethod(panel, "goToTheSetTime", Q_ARG(quint64, 20000000000000ULL));
    EXPECT_EQ(model->currentTimestamp(), quint64(std::numeric_limits<qint64>::max()));
    form->show();
    EXPECT_FALSE(form->grab().isNull());   // nothing to draw that far, and no undefined tick
    form->hide();
    QMetaObject::invokeMethod(panel, "goToTheSetTime", Q_ARG(quint64, 0));

    // A tape speed without a measured interval leaves the time; with one, its middle.
    model->setCurrentTimestamp(1234);
    clickValue(panel->tapeSpeedSwitcher(), 25);
    EXPECT_EQ(model->tapeSpeed(), 25.0f);
    EXPECT_EQ(model->currentTimestamp(), 1234u);
    panel->intervalToolAction()->trigger();
    auto *interval = qobject_cast<IntervalPaintTool *>(panel->view()->paintTool(IntervalTool::toolId()));
    ASSERT_TRUE(interval);
    // The later bound is set first, to show that their order does not matter: the middle of 3 s
    // and 2 s is 2.5 s, or 2500000000 ns.
    interval->setFirstBound(3000000000LL);
    interval->setSecondBound(2000000000LL);
    interval->setState(4);
    clickValue(panel->tapeSpeedSwitcher(), 50);
    EXPECT_EQ(model->currentTimestamp(), 2500000000u);
    // The other tool of the group replaces it.
    panel->heightToolAction()->trigger();
    EXPECT_FALSE(panel->view()->paintTool(IntervalTool::toolId()));
    EXPECT_FALSE(panel->intervalToolAction()->isChecked());
    // Triggering the active tool's action again switches it off and leaves no tool at all.
    panel->heightToolAction()->trigger();
    EXPECT_EQ(panel->activeTool(), nullptr);

    // Scale bars: checked, unchecked, checked leaves one.
    for (int i = 0; i < 3; ++i)
        panel->scaleAction()->trigger();
    // Counted by id, because the view may hold other paint tools too.
    int bars = 0;
    for (int i = 0; i < panel->view()->paintToolCount(); ++i)
        bars += panel->view()->paintTool(i)->id() == VHScalePaintTool::toolId();
    EXPECT_EQ(bars, 1);

    // The channel dialog accepted unchanged keeps every chart and its row.
    const QList<EcgModel *> before = model->charts();
    // The levels are copied as numbers, since the charts themselves could be moved when the dialog
    // is accepted.
    const QVector<double> levels = [&] {
        QVector<double> l;
        for (EcgModel *chart : before)
            l << chart->level();
        return l;
    }();
    // The dialog blocks inside trigger, so the accept is queued beforehand and runs in the
    // dialog's own event loop. Queued after the trigger, it would come too late.
    QTimer::singleShot(0, [] {
        if (QWidget *dialog = QApplication::activeModalWidget())
            static_cast<QDialog *>(dialog)->accept();
    });
    panel->addAction()->trigger();
    // This compares pointers, so charts created anew for the same sources would fail.
    EXPECT_EQ(model->charts(), before);
    for (int i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i]->level(), levels[i]);
}

TEST_F(EcgViewerTest, ColourSchemasInTheToolBar)
{
    // Loaded before the form opens, so that the tool bar is built with schemas present. The file
    // lists Dark first, yet the menu is expected to start with Classic, and the view to open in
    // it.
    ASSERT_TRUE(loadColorSchemas(writeSchemas(m_dir, R"(<ecg_color_schema_list>
      <schema name="Dark"><section_paper_color r="0" g="0" b="200"/></schema>
      <schema name="Classic"><background_color r="255" g="255" b="255"/></schema>
    </ecg_color_schema_list>)")));
    EcgViewerForm *form = open(objectFor(original()));
    ASSERT_TRUE(form && form->panel());
    EcgPanel *panel = form->panel();
    QToolButton *schemaButton = nullptr;
    for (QToolButton *button : panel->panelToolBar()->findChildren<QToolButton *>()) {
        if (button->toolTip() == QStringLiteral("Choose color schema"))
            schemaButton = button;
    }
    ASSERT_TRUE(schemaButton);
    EXPECT_EQ(schemaButton->popupMode(), QToolButton::InstantPopup);
    ASSERT_EQ(schemaButton->actions().size(), 2);
    EXPECT_EQ(schemaButton->actions()[0]->text(), QStringLiteral("Classic"));
    EXPECT_EQ(schemaButton->actions()[1]->text(), QStringLiteral("Dark"));
    EXPECT_EQ(panel->view()->colorSchema(), colorSchemaByName(QStringLiteral("Classic")));
    schemaButton->actions()[1]->trigger();
    EXPECT_EQ(panel->view()->colorSchema(), colorSchemaByName(QStringLiteral("Dark")));
}

// The module's resource tree is registered when it initialises, and the log says so.
TEST_F(EcgViewerTest, InitialisationIsLogged)
{
    // The log starts after SetUp has initialised the module once, so only the second
    // initialisation below is counted. TearDown destroys the registry created here.
    TestLog log;
    ModuleRegistry::destroyInstance();
    ASSERT_TRUE(ModuleRegistry::createInstance());
    ModuleRegistry::instance()->addModule(new EcgViewerModuleInfo());
    ASSERT_TRUE(ModuleRegistry::instance()->initializeModules());
    EXPECT_EQ(log.linesContaining(QStringLiteral("Initializing module ECG viewer - success")).size(), 1);
    for (const char *image : {"ecg-32", "add-24", "phase-ecg", "color-schema-32", "interval-24",
                              "vertical-interval-24", "section-paper", "tape-speed-ecg"})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/EcgViewerModule/images/%1").arg(QLatin1String(image)))) << image;
}
