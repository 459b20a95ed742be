/*
 * Builds and runs the study list tab: a table of studies above, the tiles of the selected study's
 * series below, and the actions that load, search, edit, export and open them. A load fills the
 * shared study collection on a service thread; its completion selects the first row, which fills
 * the tiles, and the tile selection in turn yields the form objects used for dragging and for the
 * create-form actions. Both views sit on sorting proxies, so their rows must be mapped to the
 * source before the collection or a model is asked. The widgets and models come into being in
 * createContentWidget, and several methods can be called earlier because they test for them. One
 * service operation runs at a time, marked by m_serviceThread and m_currentOperation.
 */
#include "StudyListForm.h"

#include "ActionGroup.h"
#include "AdvancedStudySearchPanel.h"
#include "DicomAttributes.h"
#include "DicomFileEvents.h"
#include "SavedFileWork.h"
#include "DicomObject.h"
#include "ExportLocation.h"
#include "FormManager.h"
#include "Logger.h"
#include "FrameManager.h"
#include "ModuleDirectory.h"
#include "MonitorSelectWidget.h"
#include "ObjectActionGroup.h"
#include "OpenDicomDirAction.h"
#include "ResourceIcons.h"
#include "SaveStudyListToFolderDialog.h"
#include "ScanFolderForDcmAction.h"
#include "SeriesFormObjects.h"
#include "SeriesListModel.h"
#include "SeriesListView.h"
#include "SeriesSortFilterProxyModel.h"
#include "Series.h"
#include "SeriesViewDelegate.h"
#include "SettingsStore.h"
#include "ShowHideAdvancedSearchPanelAction.h"
#include "Study.h"
#include "StudyCollection.h"
#include "StudyListModel.h"
#include "StudyListServiceThread.h"
#include "StudyListView.h"
#include "StudySearchCriteria.h"
#include "StudySortFilterProxyModel.h"
#include "ToolWidgetAction.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QHBoxLayout>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QThread>
#include <QTimerEvent>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Both side bars come from here. createContentWidget hides a bar that has no actions by the time
// it is laid out.
QToolBar *createSideToolBar(QWidget *parent)
{
    auto *bar = new QToolBar(parent);
    bar->setObjectName(QStringLiteral("m_seriesToolbar"));
    bar->setIconSize(QSize(32, 32));
    bar->setFloatable(false);
    bar->setMovable(false);
    bar->setOrientation(Qt::Vertical);
    return bar;
}

// The search panel's arrangement follows the monitor setting: 101 and 102
// name the narrow and the extra-wide screens.
int searchPanelLayoutMode()
{
    // A missing or non-numeric setting reads as 0 and falls through to the ordinary arrangement:
    // 101 gives 0, 102 gives 2, and 0, 1 or 4 give 1.
    const int monitorCount = SettingsStore::instance()->value(QStringLiteral("Monitor/Monitor_count")).toInt();
    if (monitorCount == 101)
        return 0;
    if (monitorCount == 102)
        return 2;
    return 1;
}

// An image beside which an unfinished save kept its original, whether it was
// skipped or listed with what may be wrong pixels, is not lost: the user is
// told where the copy is, not only the log.
QString keptOriginalsNote(const QStringList &kept)
{
    // The result is meant to be appended to a status text, hence the leading separator. With three
    // kept entries it reads as the first one followed by "and 2 more named in the log"; with none
    // it is empty and changes nothing.
    if (kept.isEmpty())
        return QString();
    QString note = QStringLiteral("; ") + kept.first();
    if (kept.size() > 1)
        note += StudyListForm::tr("; and %1 more named in the log").arg(kept.size() - 1);
    return note;
}

} // namespace

StudyListForm::StudyListForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    setWindowTitle(tr("No data source"));
    setWindowIcon(QIcon());
    setTabToolTip(tr("No data source selected. Choose source for DICOM files"));
    // The module flags are read once, here. createToolBar relies on them later to decide which
    // data sources get a button.
    if (ModuleDirectory *registry = ModuleDirectory::instance()) {
        m_hasNetworkModule = registry->hasNetworkModule();
        m_hasExtraModule = registry->hasExtraModule();
        m_hasStorageModule = registry->hasStorageModule();
    }
    // The form is the receiver, so Qt drops this connection when the form is destroyed.
    connect(DicomFileEvents::instance(), &DicomFileEvents::fileSaved, this, &StudyListForm::onDicomFileSaved);
}

StudyListForm::~StudyListForm()
{
    // Id 0 stands for no running timer; timerEvent sets it back to 0 after the timer has fired.
    if (m_autoloadTimerId != 0)
        killTimer(m_autoloadTimerId);
}

// The objects handed in are ignored: this form gets its content from a data source or a study
// collection.
void StudyListForm::setFormObjects(const SharedFormObjectsList &)
{
}

QString StudyListForm::formType() const
{
    return QStringLiteral("STUDY_LIST_FORM");
}

// ---- actions and tool bars -------------------------------------------------

void StudyListForm::initActions()
{
    // These actions must exist before createToolBar runs, because it puts them on the bar;
    // createContentWidget keeps that order.
    Form::initActions();
    m_openDicomDirAction = new OpenDicomDirAction(this);
    m_scanFolderAction = new ScanFolderForDcmAction(this);
    m_advancedSearchAction = new ShowHideAdvancedSearchPanelAction(this);

    m_saveAction = new QAction(ResourceIcons::icon(QStringLiteral(":/StudyListViewerModule/images/add-to-archive-32")),
                               tr("Save studies list to the folder"), this);
    // There is nothing to save until a study is selected; onStudySelected switches the action on
    // and off from then on.
    m_saveAction->setEnabled(false);
    connect(m_saveAction, &QAction::triggered, this, &StudyListForm::onSaveStudyListToFolder);

    m_editPatientNameAction = new QAction(tr("Edit patient name"), this);
    connect(m_editPatientNameAction, &QAction::triggered, this, &StudyListForm::editPatientName);
    m_editDescriptionAction = new QAction(tr("Edit description"), this);
    connect(m_editDescriptionAction, &QAction::triggered, this, &StudyListForm::editStudyDescription);
}

void StudyListForm::createExclusiveActions()
{
    // createContentWidget checks one of these two to match the series proxy's sort key, so both
    // must exist before it gets that far.
    m_sortByDescriptionAction = new QAction(tr("Sort by description"), this);
    m_sortByTimeAction = new QAction(tr("Sort by time"), this);
    for (QAction *action : {m_sortByDescriptionAction, m_sortByTimeAction}) {
        exclusiveActions()->addAction(action);
        action->setCheckable(true);
    }
}

void StudyListForm::createToolBar()
{
    // The base makes the bar and places the viewers' create-form actions on it.
    Form::createToolBar();
    QToolBar *bar = toolBar();

    // The side bars are only created here; createContentWidget places them beside the table and
    // the tiles.
    m_seriesToolBar = createSideToolBar(this);
    m_studyToolBar = createSideToolBar(this);

    auto *sources = new ActionGroup(this);
    sources->setExclusiveMode(0);
    sources->addAction(m_openDicomDirAction);
    sources->addAction(m_scanFolderAction);
    // A source of an optional module is offered only when the module is present and its action has
    // been made; the storage source below follows the same rule.
    if (m_hasNetworkModule && m_remoteServerAction)
        sources->addAction(m_remoteServerAction);
    if (m_hasStorageModule && m_localStorageAction)
        sources->addAction(m_localStorageAction);
    // The data sources lead the bar.
    QAction *first = bar->actions().value(0);
    // Each button goes in before the same action, so the sources keep their order in the group. If
    // the bar was empty, first is null and insertAction appends instead.
    for (QAction *action : sources->actions())
        bar->insertAction(first, new ToolWidgetAction(this, action));

    addActionsToToolBar({nullptr, m_advancedSearchAction, nullptr, m_saveAction});

    // The expanding spacer takes up the free room, so anything added to the bar after it ends up
    // at the far end.
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
}

// ---- content -----------------------------------------------------------------

QWidget *StudyListForm::createContentWidget()
{
    auto *content = new QWidget(this);
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(1);

    auto *splitter = new QSplitter(Qt::Vertical, content);

    // The order matters: the actions are created first, then the bars that carry them, and only
    // then can toolBar() go into the layout.
    initActions();
    createToolBar();
    contentLayout->addWidget(toolBar(), 0);

    m_studyView = new StudyListView(frameIndex(), splitter);
    m_studyView->setForm(this);
    m_studyView->setObjectName(QStringLiteral("StudyListView"));
    m_studyView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_studyView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_studyView->setAllColumnsShowFocus(true);
    m_studyView->setItemsExpandable(false);
    m_studyView->setRootIsDecorated(false);
    m_studyView->setSortingEnabled(true);
    // Cells are edited only through the edit commands.
    m_studyView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_studyModel = new StudyListModel(content);
    // A collection handed over before the content existed is shown now.
    if (!m_studyCollection)
        m_studyCollection = QSharedPointer<StudyCollection>::create();
    // The model shares the collection with the form. A loader filling that collection therefore
    // fills what the table shows, once selectFirstRow has refreshed the model.
    m_studyModel->setStudyCollection(m_studyCollection);
    m_studyProxy = new StudySortFilterProxyModel(this);
    m_studyProxy->setSourceModel(m_studyModel);
    // Rows are sorted and filtered again when their data changes, so an edited name or a file read
    // again can move a study to another row. Row numbers must not be kept across such changes.
    m_studyProxy->setDynamicSortFilter(true);
    // setModel gives the view a selection model of its own, so ours has to be set after it, and it
    // must be built on the same proxy or the view refuses it.
    auto *studySelection = new QItemSelectionModel(m_studyProxy, content);
    m_studyView->setModel(m_studyProxy);
    m_studyView->setSelectionModel(studySelection);
    m_studyView->applyColumnWidths();
    m_studyView->sortByColumn(0, Qt::AscendingOrder);

    // The panel starts hidden and disabled; enableSearch turns it on when a DICOMDIR or folder
    // load begins.
    m_advancedSearchPanel = new AdvancedStudySearchPanel(this, searchPanelLayoutMode());
    m_advancedSearchPanel->hide();
    m_advancedSearchPanel->setSearchEnabled(false);
    connect(m_advancedSearchPanel, &AdvancedStudySearchPanel::searchStarted, this, &StudyListForm::onAdvancedSearch);

    auto *topPane = new QWidget(content);
    auto *topLayout = new QVBoxLayout(topPane);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(1);
    // The stretch factors 1 and 10 give the table most of the height while the panel is visible.
    topLayout->addWidget(m_advancedSearchPanel, 1);
    auto *tableLayout = new QHBoxLayout();
    tableLayout->setContentsMargins(0, 0, 0, 0);
    tableLayout->setSpacing(7);
    topLayout->addLayout(tableLayout, 10);
    if (m_studyToolBar->actions().isEmpty())
        m_studyToolBar->hide();
    tableLayout->addWidget(m_studyToolBar);
    tableLayout->addWidget(m_studyView);

    m_seriesView = new SeriesListView(frameIndex(), splitter);
    m_seriesView->setForm(this);
    m_seriesModel = new SeriesListModel(content);
    m_seriesProxy = new SeriesSortFilterProxyModel(this);
    m_seriesProxy->setSourceModel(m_seriesModel);
    // The checked action only mirrors the key the proxy already has. setChecked does not emit
    // triggered, so this sorts nothing.
    if (m_seriesProxy->sortKey() == SeriesSortFilterProxyModel::ByDescription)
        m_sortByDescriptionAction->setChecked(true);
    else
        m_sortByTimeAction->setChecked(true);
    m_seriesView->setModel(m_seriesProxy);
    connect(m_sortByDescriptionAction, &QAction::triggered, m_seriesProxy,
            &SeriesSortFilterProxyModel::onSortByDescription);
    connect(m_sortByTimeAction, &QAction::triggered, m_seriesProxy, &SeriesSortFilterProxyModel::onSortByTime);
    // The proxy is told of each change of study, as the tiles it sorts are then those of another
    // study.
    connect(m_seriesModel, &SeriesListModel::studyChanged, m_seriesProxy, &SeriesSortFilterProxyModel::onStudyChanged);

    m_seriesView->setViewMode(QListView::IconMode);
    m_seriesView->setIconSize(QSize(96, 96));
    m_seriesView->setSpacing(10);
    m_seriesView->setWordWrap(true);
    // The view does not take ownership of a delegate, so the view is also passed as its parent,
    // which deletes it. Layout 1 with a fixed width fits the 96-pixel icon size set above.
    m_seriesView->setItemDelegate(new SeriesViewDelegate(m_seriesModel, m_seriesView, 1, true));
    auto *seriesSelection = new QItemSelectionModel(m_seriesProxy, content);
    m_seriesView->setSelectionModel(seriesSelection);

    // These connections are tied to the two selection models made above. Calling setModel on a
    // view again would give it a new selection model, and selecting a study or a tile would no
    // longer reach the form.
    connect(studySelection, &QItemSelectionModel::selectionChanged, this, &StudyListForm::onStudySelected);
    connect(seriesSelection, &QItemSelectionModel::selectionChanged, this, &StudyListForm::onSeriesSelected);
    connect(m_seriesView, &QAbstractItemView::doubleClicked, this, &StudyListForm::onSeriesItemDoubleClicked);
    connect(m_seriesModel, &SeriesListModel::seriesInfoLoaded, this, &StudyListForm::onSeriesInfoLoaded);
    connect(m_studyView, &QAbstractItemView::doubleClicked, this, &StudyListForm::onStudyItemDoubleClicked);

    auto *bottomPane = new QWidget(this);
    auto *bottomLayout = new QHBoxLayout(bottomPane);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    if (m_seriesToolBar->actions().isEmpty())
        m_seriesToolBar->hide();
    bottomLayout->addWidget(m_seriesToolBar);
    bottomLayout->addWidget(m_seriesView);
    // With more than one frame, series tiles can be dropped on the frame to open in.
    FrameManager *frames = FrameManager::instance();
    // With a single frame the widget is not created and its pointer stays null, which
    // onFrameIndexChanged allows for.
    if (frames && frames->frameCount() > 1) {
        m_monitorSelectWidget = new MonitorSelectWidget(this, 0);
        m_monitorSelectWidget->setFixedWidth(100);
        bottomLayout->addWidget(m_monitorSelectWidget);
    }

    splitter->addWidget(topPane);
    splitter->addWidget(bottomPane);
    // By now both views have moved from the splitter into their panes, so index 0 is the study
    // pane and index 1 the series pane. Extra height is shared two to one: of 300 additional
    // pixels about 200 go to the studies.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 1);

    m_statusBar = new QStatusBar(content);
    m_statusBar->showMessage(tr("OK"));

    contentLayout->addWidget(splitter, 0);
    contentLayout->addWidget(m_statusBar, 0, Qt::AlignBottom);
    setMainLayout(contentLayout);
    return content;
}

// ---- loading a source ------------------------------------------------------

void StudyListForm::initialize()
{
    // The status bar is made near the end of createContentWidget, so its absence means there is no
    // content to load into yet.
    if (!m_statusBar)
        return;
    m_statusBar->showMessage(tr("OK"));
    updateToolBarsState();

    // Only a DICOMDIR and a scanned folder are loaded here; for any other source the method just
    // resets the status text and the actions.
    if (m_sourceType == DicomDirSource || m_sourceType == FolderSource) {
        enableSearch();
        auto *thread = new StudyListServiceThread(QThread::currentThread());
        thread->setSourcePath(m_sourcePath);
        thread->setStudyCollection(m_studyCollection);
        // The source type doubles as the operation number. onAsyncOperationCompleted compares it
        // with ReadDicomDir and ScanFolder, so the source and operation values have to stay equal.
        thread->setOperation(m_sourceType);
        // The members are set only once the thread has been accepted. Setting them on a refusal
        // would overwrite the record of the operation that is still running.
        if (startAsyncOperation(thread)) {
            m_currentOperation = m_sourceType;
            m_serviceThread = thread;
        } else {
            // Refused while another operation runs: nobody else would delete it.
            Logger::warn() << "StudyListForm::initialize() - an operation is running; the load of '" << m_sourcePath
                           << "' was not started";
            delete thread;
        }
    }
    // The selection made when the load completes enables saving again through onStudySelected.
    m_saveAction->setEnabled(false);
}

// The panel and the proxy's filter are switched on together, so criteria entered in the panel take
// effect. The proxy is created before the panel, so testing the panel covers both.
void StudyListForm::enableSearch()
{
    if (!m_advancedSearchPanel)
        return;
    m_advancedSearchPanel->setSearchEnabled(true);
    m_studyProxy->setFilterEnabled(true);
}

// Brings the list up to date after a file was written again. For each study that holds the file,
// its series forget what they had read from it, the study's attributes are read again in the
// background, and the study's row is then repainted. The path must be absolute and cleaned,
// because holdsFile compares it as text.
void StudyListForm::onDicomFileSaved(const QString &filePath)
{
    // A running load owns the collection until it reports.
    if (!m_studyCollection || !m_studyModel || m_serviceThread)
        return;
    // The loop does not stop at the first match, since the same file may be held by more than one
    // study in the list.
    for (int row = 0; row < m_studyCollection->count(); ++row) {
        const QSharedPointer<Study> study = m_studyCollection->studyAt(row);
        if (!study || !holdsFile(*study, filePath))
            continue;
        // The records, frames and thumbnail read from the file before are let
        // go of: a series opened again, or its tile, shows the file as saved.
        // The files are read again off the GUI thread.
        for (int s = 0; s < study->seriesCount(); ++s) {
            // The work captures the shared pointer by value, so the series stays alive until the
            // work is done even if the list is replaced meanwhile. Every series of the study is
            // asked, not just the one that holds the file.
            if (const QSharedPointer<Series> series = study->seriesAt(s))
                SavedFileWork::run(this, [series, filePath] { return series->forgetFile(filePath); }, [](bool) {},
                                   SavedFileWork::seriesKey(series.data(), filePath));
        }
        SavedFileWork::run(
            this, [study, filePath] { return DicomUtils::rereadStudyAttributes(filePath, study.data()); },
            [this, study, filePath](bool reread) {
                if (!reread) {
                    Logger::warn() << "StudyListForm::onDicomFileSaved() - cannot read '" << filePath << "' again";
                    return;
                }
                // The collection may have been replaced or reordered while the file was being
                // read. The row is therefore looked up again by the study's pointer instead of
                // being remembered; if the study is gone, no row matches and nothing is announced.
                if (!m_studyCollection || !m_studyModel)
                    return;
                for (int at = 0; at < m_studyCollection->count(); ++at) {
                    // The change covers all columns of the row, from 0 to the last, as any
                    // attribute may differ in the saved file.
                    if (m_studyCollection->studyAt(at) == study)
                        emit m_studyModel->dataChanged(m_studyModel->index(at, 0),
                                                       m_studyModel->index(at, m_studyModel->columnCount() - 1));
                }
            });
    }
}

// Tells whether an image of the study was read from the given file. Each object's path is made
// absolute and cleaned before it is compared, so an object stored as "/data/a/../b.dcm" matches
// "/data/b.dcm"; symbolic links are not resolved. Null series and null objects are passed over.
bool StudyListForm::holdsFile(const Study &study, const QString &filePath)
{
    for (int s = 0; s < study.seriesCount(); ++s) {
        const QSharedPointer<Series> series = study.seriesAt(s);
        for (int k = 0; series && k < series->objectCount(); ++k) {
            const DicomObject *object = series->objectAt(k);
            if (object && QDir::cleanPath(QFileInfo(object->filePath()).absoluteFilePath()) == filePath)
                return true;
        }
    }
    return false;
}

// Finishes a load or a save. A failure is logged and shown, and the method ends there; otherwise
// the first study is selected and whatever the source could not deliver is added to the status
// text.
void StudyListForm::onAsyncOperationCompleted()
{
    // The guarded copy turns null if the thread object is deleted meanwhile, which is why each
    // later use tests it. Clearing the member lets onDicomFileSaved touch the collection again.
    QPointer<StudyListServiceThread> thread = m_serviceThread;
    m_serviceThread.clear();
    const QString error = thread ? thread->errorMessage() : QString();
    if (!error.isEmpty()) {
        Form::onAsyncOperationCompleted();
        Logger::error() << "StudyListForm::onAsyncOperationCompleted() - " << error;
        QMessageBox::critical(this, tr("Local Storage reading error"), error, QMessageBox::Ok);
        return;
    }
    Form::onAsyncOperationCompleted();
    const int skippedFiles = thread ? thread->skippedFiles() : 0;
    const int skippedRecords = thread ? thread->skippedRecords() : 0;
    switch (m_currentOperation) {
    case StudyListServiceThread::ReadDicomDir:
    case StudyListServiceThread::ScanFolder:
    case StudyListServiceThread::SaveStudiesToFolder: {
        // The member is reset before the selection changes, while the copy still tells below which
        // kind of operation has ended.
        const int operation = m_currentOperation;
        m_currentOperation = 0;
        // This writes "Found records: N" to the status bar, and the notes below are appended to
        // that text, so it has to come first.
        selectFirstRow();
        // What the source held but the table cannot show is said, not left
        // to an empty or short table.
        const QStringList kept = thread ? thread->keptOriginals() : QStringList();
        // With 12 studies and 3 skipped files the bar reads "Found records: 12; skipped files: 3",
        // followed by the note on kept originals if there are any. With no skipped files that part
        // is left out.
        if (operation == StudyListServiceThread::ScanFolder && (skippedFiles > 0 || !kept.isEmpty()))
            m_statusBar->showMessage(statusText()
                                     + (skippedFiles > 0 ? tr("; skipped files: ") + QString::number(skippedFiles)
                                                         : QString())
                                     + keptOriginalsNote(kept));
        if (operation == StudyListServiceThread::ReadDicomDir)
            noteDicomDirGaps(skippedRecords);
        break;
    }
    default:
        break;
    }
    updateToolBarsState();
}

// Takes over a raw pointer. The caller must not delete it afterwards or pass one that another
// shared pointer already owns, or it would be deleted twice.
void StudyListForm::setStudyCollection(StudyCollection *collection)
{
    // Owned from here on even before the content exists, which then shows it.
    m_studyCollection = QSharedPointer<StudyCollection>(collection);
    if (m_studyModel)
        m_studyModel->setStudyCollection(m_studyCollection);
}

// Appends to the count that selectFirstRow has just shown, so it must run after it. An empty index
// with 4 unreachable records gives "Found records: 0; the DICOMDIR lists no study; unreached
// DICOMDIR records: 4".
void StudyListForm::noteDicomDirGaps(int unreachedRecords)
{
    if (!m_statusBar || !m_studyProxy)
        return;
    QString note;
    if (m_studyProxy->rowCount() == 0)
        note = tr("; the DICOMDIR lists no study");
    // Links that skip records leave images out of an index that otherwise
    // reads well.
    if (unreachedRecords > 0)
        note += tr("; unreached DICOMDIR records: ") + QString::number(unreachedRecords);
    if (!note.isEmpty())
        m_statusBar->showMessage(statusText() + note);
}

// An empty text leaves the current message standing, so a caller may pass on a result without
// testing it first.
void StudyListForm::showSourceProblem(const QString &text)
{
    if (m_statusBar && !text.isEmpty())
        m_statusBar->showMessage(text);
}

// Refreshes the table and selects its top row in the proxy's order. The selection signal leads to
// onStudySelected, which fills the tiles. The number reported is the proxy's, so studies filtered
// out are not counted.
void StudyListForm::selectFirstRow()
{
    if (!m_studyModel)
        return;
    m_studyModel->refresh();
    QItemSelectionModel *selection = m_studyView->selectionModel();
    const QModelIndex first = m_studyProxy->index(0, 0);
    if (first.isValid())
        selection->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selection->clearSelection();
    // NoUpdate moves only the current index, where keyboard navigation starts, and leaves the
    // selection made above as it is.
    selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    m_statusBar->showMessage(tr("Found records: ") + QString::number(m_studyProxy->rowCount()));
}

// Puts the source's title and icon on both the tab and the form itself. An empty tool tip keeps
// the previous one, and without a form manager only the form is changed.
void StudyListForm::presentSource(const QString &title, const QIcon &icon, const QString &toolTip)
{
    if (FormManager *manager = formManager()) {
        manager->setTabText(this, title);
        if (!toolTip.isEmpty())
            manager->setTabToolTip(this, toolTip);
        manager->setTabIcon(this, icon);
    }
    setWindowTitle(title);
    if (!toolTip.isEmpty())
        setToolTip(toolTip);
    setWindowIcon(icon);
}

// Starts over with an empty collection. Before the content exists that is all there is to do, as
// createContentWidget picks up the collection later; afterwards the table, the tiles and the
// selected objects have to be emptied too.
void StudyListForm::resetStudies()
{
    m_studyCollection = QSharedPointer<StudyCollection>::create();
    if (!m_studyModel)
        return;
    m_studyModel->setStudyCollection(m_studyCollection);
    clearSeries();
    m_studyModel->refresh();
    m_seriesModel->refresh();
}

void StudyListForm::checkDicomDirSourceAction()
{
    if (m_openDicomDirAction)
        m_openDicomDirAction->setChecked(true);
}

// Makes the checked source button agree with the source in use. With no source, or one whose
// action does not exist, the buttons stay as they are.
void StudyListForm::checkCurrentSourceAction()
{
    QAction *action = nullptr;
    switch (m_sourceType) {
    case DicomDirSource:
        action = m_openDicomDirAction;
        break;
    case FolderSource:
        action = m_scanFolderAction;
        break;
    case RemoteServerSource:
        action = m_remoteServerAction;
        break;
    case LocalStorageSource:
        action = m_localStorageAction;
        break;
    default:
        break;
    }
    if (action)
        action->setChecked(true);
}

// ---- search, tool bars and editing ------------------------------------------

void StudyListForm::showAdvancedSearchPanel(bool visible)
{
    if (!m_advancedSearchPanel)
        return;
    m_advancedSearchPanel->setVisible(visible);
    // Hiding the panel applies default criteria, while the panel keeps what was entered; showing
    // it again puts those criteria back in force.
    applySearchCriteria(visible ? m_advancedSearchPanel->criteria() : StudySearchCriteria());
}

// Filters the table anew and selects the first row that remains, because the study selected before
// may no longer be listed. If nothing matches, the selection is cleared.
void StudyListForm::applySearchCriteria(const StudySearchCriteria &criteria)
{
    if (!m_studyProxy)
        return;
    m_studyProxy->setCriteria(criteria);
    m_studyProxy->invalidate();
    const QModelIndex first = m_studyProxy->index(0, 0);
    if (first.isValid())
        m_studyView->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        m_studyView->selectionModel()->clearSelection();
}

void StudyListForm::onAdvancedSearch()
{
    if (!m_advancedSearchPanel)
        return;
    applySearchCriteria(m_advancedSearchPanel->criteria());
    // With the tile list emptied here, the same-study test in onStudySelected cannot keep the
    // tiles from being filled when selectFirstRow selects a row anew.
    clearSeries();
    m_seriesModel->refresh();
    selectFirstRow();
}

// Turns the table's selection into the content of the tile list. Exactly one selected study shows
// its series; none or several leave the tiles empty. The two arguments are ignored and the whole
// selection is read afresh.
void StudyListForm::onStudySelected(const QItemSelection &, const QItemSelection &)
{
    const QModelIndexList rows = m_studyView->selectionModel()->selectedRows(0);
    // Studies of a remote server have no files here to copy.
    if (m_sourceType != NoSource && m_sourceType != RemoteServerSource)
        m_saveAction->setEnabled(!rows.isEmpty());

    if (rows.size() != 1) {
        clearSeries();
        updateToolBarsState();
        return;
    }
    // The selected row counts in the sorted and filtered order, whereas the collection counts in
    // source order: the table's row 0 may be study 5 of the collection.
    const QModelIndex source = m_studyProxy->mapToSource(rows.first());
    const QSharedPointer<Study> study = m_studyCollection ? m_studyCollection->studyAt(source.row())
                                                          : QSharedPointer<Study>();
    // Setting the same study again would reset the tiles and lose their selection. A null study
    // does not stop here, so it empties the list below.
    if (study && study == m_seriesModel->study())
        return;
    m_seriesModel->setStudy(study);
    const QModelIndex first = m_seriesProxy->index(0, 0);
    if (first.isValid()) {
        // Selecting the first tile raises the signal that runs onSeriesSelected, which builds the
        // objects for dragging and opening.
        m_seriesView->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
    } else {
        // The reset cleared the tile selection without a signal: the previous
        // study's objects must go all the same.
        m_seriesView->selectionModel()->clearSelection();
        onSeriesSelected(QItemSelection(), QItemSelection());
    }
    updateToolBarsState();
}

// Rebuilds the form objects from the selected tiles and hands them to the drag source and the
// create-form actions. It looks only at the current selection, so other methods call it with empty
// arguments to force a rebuild.
void StudyListForm::onSeriesSelected(const QItemSelection &, const QItemSelection &)
{
    // The old type names come from the old objects, so they must be collected before the list is
    // cleared; they tell the action group which entries to reset.
    const QStringList oldTypes = selectedObjectTypeNames();
    m_selectedObjects.clear();
    const QModelIndexList selected = m_seriesView->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        const QModelIndex source = index.model() == m_seriesProxy ? m_seriesProxy->mapToSource(index) : index;
        const QSharedPointer<BaseFormObject> object =
            createFormObjectForSeriesIndex(source, frameIndex(), this, QString());
        // A tile may yield no object yet, for instance while its series information is still being
        // loaded; onSeriesInfoLoaded runs this method again when the information arrives.
        if (object)
            m_selectedObjects.append(object);
    }
    // The create-form actions of the previous selection are reset first.
    objectActionGroup()->setFormObjects(oldTypes, SharedFormObjectsList());
    m_seriesView->setDragObjects(SharedFormObjectsList());
    if (!m_selectedObjects.isEmpty()) {
        m_seriesView->setDragObjects(m_selectedObjects);
        objectActionGroup()->setFormObjects(selectedObjectTypeNames(), m_selectedObjects);
    }
    updateToolBarsState();
}

void StudyListForm::onSeriesInfoLoaded(const QModelIndex &index)
{
    // A tile whose series information came late may now yield an object.
    const QModelIndex shown = m_seriesProxy->mapFromSource(index);
    // A series the proxy does not show maps to an invalid index. Tiles that are not selected need
    // no rebuild, since their objects are made when they are selected.
    if (shown.isValid() && m_seriesView->selectionModel()->isSelected(shown))
        onSeriesSelected(QItemSelection(), QItemSelection());
}

// Returns each type name once, in the order first met: objects with the types A, B and B, C give
// A, B, C.
QStringList StudyListForm::selectedObjectTypeNames() const
{
    QStringList names;
    for (const QSharedPointer<BaseFormObject> &object : m_selectedObjects) {
        for (const QString &name : object->typeNames()) {
            if (!names.contains(name))
                names.append(name);
        }
    }
    return names;
}

// Empties the tile list and lets go of everything made from its selection. It may be called before
// the content exists.
void StudyListForm::clearSeries()
{
    if (m_seriesModel)
        m_seriesModel->setStudy(QSharedPointer<Study>());
    // The model's reset cleared the tile selection without a signal: the
    // objects a drag would carry go here, or a list that selects nothing
    // next (another medium with no study) would keep them, and the files
    // of the last medium open.
    if (m_seriesView)
        m_seriesView->setDragObjects(SharedFormObjectsList());
    if (m_selectedObjects.isEmpty())
        return;
    // The names have to be read before the objects go, for the same reason as in onSeriesSelected.
    const QStringList oldTypes = selectedObjectTypeNames();
    m_selectedObjects.clear();
    objectActionGroup()->setFormObjects(oldTypes, SharedFormObjectsList());
}

// Opens the series behind a tile of the proxy in a new form. Nothing happens if the tile yields no
// object or no module offers a form for it.
void StudyListForm::openSeries(const QModelIndex &proxyIndex)
{
    const QModelIndex source = m_seriesProxy->mapToSource(proxyIndex);
    const QSharedPointer<BaseFormObject> object = createFormObjectForSeriesIndex(source, frameIndex(), this, QString());
    if (!object)
        return;
    ModuleDirectory *registry = ModuleDirectory::instance();
    Form *form = registry ? registry->createFormForObjects({object}) : nullptr;
    if (!form)
        return;
    // A new tab on the frame (monitor) that shows the study list.
    FrameManager::addForm(form, frameIndex());
}

void StudyListForm::onSeriesItemDoubleClicked(const QModelIndex &index)
{
    openSeries(index);
}

void StudyListForm::onStudyItemDoubleClicked(const QModelIndex &)
{
    // The double click has selected the study: its first tile in the tiles' order.
    openSeries(m_seriesProxy->index(0, 0));
}

void StudyListForm::fillStudyContextMenu(QMenu *menu)
{
    if (!menu || !m_studyView || !m_studyView->selectionModel()->hasSelection())
        return;
    // Editing needs exactly one selected study and the setting turned on; a setting that was never
    // stored reads as false, so the edit commands are then left out.
    const bool editable = m_studyView->selectionModel()->selectedRows(0).size() == 1
                          && SettingsStore::instance()->value(QStringLiteral("StudyList/Allow_edit_study_fields")).toBool();
    if (editable) {
        menu->addAction(m_editPatientNameAction);
        menu->addAction(m_editDescriptionAction);
        menu->addSeparator();
    }
    // By default QMenu collapses leading and repeated separators, so this one does not show twice
    // after the edit commands.
    menu->addSeparator();
    menu->addAction(m_saveAction);
}

// Reloads the tiles and restores their selection by position. Indexes do not outlast a model
// reset, so row numbers of the proxy are remembered instead. If rows 1 and 4 were selected and
// only three tiles remain, just row 1 is selected again.
void StudyListForm::refresh()
{
    if (!m_seriesModel)
        return;
    QList<int> rows;
    const QModelIndexList selected = m_seriesView->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected)
        rows.append(index.model() == m_seriesModel ? m_seriesProxy->mapFromSource(index).row() : index.row());
    // With no tile selected before, the first one is selected after the reload.
    if (rows.isEmpty())
        rows.append(0);
    m_seriesModel->refresh();
    QItemSelection selection;
    for (int row : qAsConst(rows)) {
        const QModelIndex index = m_seriesProxy->index(row, 0);
        if (index.isValid())
            selection.select(index, index);
    }
    m_seriesView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// No selected study disables both side bars. With one study the series bar follows the tile
// selection; with several it is left as it was.
void StudyListForm::updateToolBarsState()
{
    if (!m_studyView)
        return;
    const int rows = m_studyView->selectionModel()->selectedRows(0).size();
    if (rows == 0) {
        m_studyToolBar->setEnabled(false);
        m_seriesToolBar->setEnabled(false);
        return;
    }
    m_studyToolBar->setEnabled(true);
    if (rows == 1)
        m_seriesToolBar->setEnabled(m_seriesView->selectionModel()->hasSelection());
}

void StudyListForm::onSaveStudyListToFolder()
{
    const QModelIndexList rows = m_studyView->selectionModel()->selectedRows(0);
    if (rows.isEmpty() || !m_studyCollection)
        return;
    // The export gets a collection of its own that shares the selected studies, so the table's
    // collection is not the one handed to the thread.
    auto studies = QSharedPointer<StudyCollection>::create();
    QSet<QString> seenNames;
    QStringList names;
    for (const QModelIndex &row : rows) {
        const QModelIndex source = m_studyProxy->mapToSource(row);
        const QSharedPointer<Study> study = m_studyCollection->studyAt(source.row());
        if (!study)
            continue;
        const QString name = study->patientName();
        // The set makes the lookup quick and the list keeps the order of selection. A patient with
        // several selected studies thus counts once in the proposed folder name.
        if (!seenNames.contains(name)) {
            seenNames.insert(name);
            names.append(name);
        }
        studies->addStudy(study);
    }

    SaveStudyListToFolderDialog dialog(SaveStudyListToFolderDialog::proposedFolderName(names), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.targetPath();
    const QString name = dialog.targetName();
    const bool compress = dialog.compressFiles();

    // Hidden entries (a desktop's folder settings, say) do not make a folder
    // unfit for an export. The folder checked is the one the export then
    // writes: the path as the system resolves it, handed on resolved.
    const QString location = exportLocation(path, name);
    const QDir target(location);
    // A folder that does not exist yet passes this test, as does one without visible entries.
    if (target.exists() && !target.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) {
        QMessageBox::critical(this, tr("Saving studies list to the folder"),
                              tr("Target directory is not empty. Select empty directory"), QMessageBox::Ok);
        return;
    }
    // The resolved path is split again into parent and name: "/media/usb/export" gives
    // "/media/usb" and "export". For "/export" the part before the slash would be empty, so the
    // root is passed explicitly.
    const int slash = location.lastIndexOf(QLatin1Char('/'));
    startSaveToFolder(studies, slash == 0 ? QStringLiteral("/") : location.left(slash), location.mid(slash + 1),
                      compress);
}

// Starts the export on a service thread. As in initialize, the members record the thread only if
// it was accepted, and a refused thread is deleted here.
void StudyListForm::startSaveToFolder(const QSharedPointer<StudyCollection> &studies, const QString &targetFolder,
                                      const QString &name, bool compress)
{
    auto *thread = new StudyListServiceThread(QThread::currentThread());
    thread->setStudyCollection(studies);
    thread->setTargetFolder(targetFolder);
    thread->setTargetName(name);
    thread->setSourceKind(m_sourceType);
    thread->setCompressFiles(compress);
    thread->setOperation(StudyListServiceThread::SaveStudiesToFolder);
    if (startAsyncOperation(thread)) {
        m_currentOperation = StudyListServiceThread::SaveStudiesToFolder;
        m_serviceThread = thread;
    } else {
        Logger::warn() << "StudyListForm::startSaveToFolder() - an operation is running; the save to '"
                       << targetFolder << "' was not started";
        delete thread;
    }
}

// Returns the proxy's index in the given column of the one selected row. With none or several
// selected, or before the table exists, the index is invalid.
QModelIndex StudyListForm::singleSelectedIndex(int column) const
{
    if (!m_studyView)
        return QModelIndex();
    const QModelIndexList rows = m_studyView->selectionModel()->selectedRows(column);
    return rows.size() == 1 ? rows.first() : QModelIndex();
}

void StudyListForm::editSelectedCell(int column)
{
    const QModelIndex index = singleSelectedIndex(column);
    // The view has no edit triggers, but a direct call to edit() opens the editor regardless of
    // them, provided the model marks the cell as editable.
    if (index.isValid())
        m_studyView->edit(index);
}

void StudyListForm::editPatientName()
{
    editSelectedCell(StudyListModel::NameColumn);
}

void StudyListForm::editStudyDescription()
{
    editSelectedCell(StudyListModel::DescriptionColumn);
}

// ---- frames and timers -----------------------------------------------------

void StudyListForm::onFrameIndexChanged(int index)
{
    if (m_studyView)
        m_studyView->setFrameIndex(index);
    if (m_seriesView)
        m_seriesView->setFrameIndex(index);
    // The widget exists only when there was more than one frame at the time the content was built.
    if (m_monitorSelectWidget)
        m_monitorSelectWidget->setActiveMonitor(index);
}

// The autoload timer is used as a single shot: its first event stops it and leaves m_autoloadDue
// set. Other timers of the form are left to the base class.
void StudyListForm::timerEvent(QTimerEvent *event)
{
    Form::timerEvent(event);
    if (m_autoloadTimerId != 0 && event->timerId() == m_autoloadTimerId) {
        killTimer(m_autoloadTimerId);
        // The id is cleared because Qt may give the same number to another timer, which the
        // destructor must not kill.
        m_autoloadTimerId = 0;
        m_autoloadDue = true;
    }
}

// The completion notes are built by appending to this text. Before the content exists it is empty.
QString StudyListForm::statusText() const
{
    return m_statusBar ? m_statusBar->currentMessage() : QString();
}

QAction *StudyListForm::openDicomDirAction() const
{
    return m_openDicomDirAction;
}

QAction *StudyListForm::scanFolderAction() const
{
    return m_scanFolderAction;
}

QAction *StudyListForm::advancedSearchAction() const
{
    return m_advancedSearchAction;
}
