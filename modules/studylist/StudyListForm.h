#pragma once

#include "Form.h"
#include "StudyListServiceThread.h"

#include <QItemSelection>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class AdvancedStudySearchPanel;
class MonitorSelectWidget;
class OpenDicomDirAction;
class QAction;
class QStatusBar;
class QToolBar;
class QMenu;
class ScanFolderForDcmAction;
class SeriesListModel;
class SeriesListView;
class SeriesSortFilterProxyModel;
class ShowHideAdvancedSearchPanelAction;
class Study;
class StudyCollection;
class StudyListModel;
class StudyListView;
class StudySortFilterProxyModel;
struct StudySearchCriteria;

// The studies of one data source (a DICOMDIR or a scanned folder) in a table,
// the series of the selected study below it, and the commands that choose the
// source and hand studies to the viewers. A source is loaded by the form's
// service thread behind the busy overlay.
class StudyListForm : public Form
{
    Q_OBJECT

public:
    // Kinds of data source.
    enum SourceType { NoSource = 0, DicomDirSource = 1, FolderSource = 2, RemoteServerSource = 3, LocalStorageSource = 4 };

    explicit StudyListForm(int frameIndex = -1, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~StudyListForm() override;

    QWidget *createContentWidget() override;
    void initialize() override;
    // Shows the series again, keeping the selected tiles.
    void refresh() override;
    void onFrameIndexChanged(int index) override;
    // The form takes no objects.
    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    void createToolBar() override;
    void initActions() override;
    void createExclusiveActions() override;

    void setSourceType(int type) { m_sourceType = type; }
    int sourceType() const { return m_sourceType; }
    void setSourcePath(const QString &path) { m_sourcePath = path; }
    QString sourcePath() const { return m_sourcePath; }
    // The service-thread operation that runs, 0 when none.
    int currentOperation() const { return m_currentOperation; }
    // The worker of the running load, null when none runs.
    StudyListServiceThread *serviceThread() const { return m_serviceThread.data(); }

    // Takes ownership of a ready collection and shows it.
    void setStudyCollection(StudyCollection *collection);
    QSharedPointer<StudyCollection> studyCollection() const { return m_studyCollection; }
    // Shows the collection as it is now, selects the first row and reports the row count.
    void selectFirstRow();
    // Adds to that report what a read DICOMDIR holds but the table cannot
    // show: no study at all, or records its hierarchy does not reach.
    void noteDicomDirGaps(int unreachedRecords);
    // In place of the status, why a source gave no study: what was looked
    // for and where.
    void showSourceProblem(const QString &text);
    // A new empty collection, before a new source is loaded.
    void resetStudies();
    // Names the source on the form's tab and window; a tool tip only when given.
    void presentSource(const QString &title, const QIcon &icon, const QString &toolTip = QString());
    void checkDicomDirSourceAction();
    // The advanced search and the table's filter, for a source whose studies are read here.
    void enableSearch();
    // Re-checks the action of the current source, e.g. after a cancelled dialog.
    void checkCurrentSourceAction();

    // The study table's context menu: the edit commands when allowed, then saving.
    void fillStudyContextMenu(QMenu *menu);
    // Empties the tiles and the selected objects.
    void clearSeries();
    // The type names of the selected objects, each once, in order of first appearance.
    QStringList selectedObjectTypeNames() const;
    SharedFormObjectsList selectedObjects() const { return m_selectedObjects; }

    void showAdvancedSearchPanel(bool visible);
    void applySearchCriteria(const StudySearchCriteria &criteria);
    void updateToolBarsState();
    // Copies the studies into targetFolder/name in the service thread.
    void startSaveToFolder(const QSharedPointer<StudyCollection> &studies, const QString &targetFolder,
                           const QString &name, bool compress);

    QString statusText() const;
    StudyListView *studyView() const { return m_studyView; }
    StudyListModel *studyModel() const { return m_studyModel; }
    StudySortFilterProxyModel *studyProxy() const { return m_studyProxy; }
    SeriesListView *seriesView() const { return m_seriesView; }
    SeriesListModel *seriesModel() const { return m_seriesModel; }
    SeriesSortFilterProxyModel *seriesProxy() const { return m_seriesProxy; }
    AdvancedStudySearchPanel *advancedSearchPanel() const { return m_advancedSearchPanel; }
    QToolBar *seriesToolBar() const { return m_seriesToolBar; }
    QToolBar *studyToolBar() const { return m_studyToolBar; }
    QAction *openDicomDirAction() const;
    QAction *scanFolderAction() const;
    QAction *advancedSearchAction() const;
    QAction *saveAction() const { return m_saveAction; }
    MonitorSelectWidget *monitorSelectWidget() const { return m_monitorSelectWidget; }
    QAction *sortByDescriptionAction() const { return m_sortByDescriptionAction; }
    QAction *sortByTimeAction() const { return m_sortByTimeAction; }
    QAction *editPatientNameAction() const { return m_editPatientNameAction; }
    QAction *editDescriptionAction() const { return m_editDescriptionAction; }

public slots:
    void onAsyncOperationCompleted() override;
    void onAdvancedSearch();
    void onStudySelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onStudyItemDoubleClicked(const QModelIndex &index);
    void onSeriesItemDoubleClicked(const QModelIndex &index);
    void onSeriesSelected(const QItemSelection &selected, const QItemSelection &deselected);
    void onSaveStudyListToFolder();
    void onSeriesInfoLoaded(const QModelIndex &index);
    void editPatientName();
    void editStudyDescription();
    // The rows of the studies that hold the file show its header as saved.
    void onDicomFileSaved(const QString &filePath);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    // The single selected study row's index in the given column, else invalid.
    QModelIndex singleSelectedIndex(int column) const;
    void editSelectedCell(int column);
    // Opens a viewer for the tile of a series-proxy index on the form's own frame.
    void openSeries(const QModelIndex &proxyIndex);
    static bool holdsFile(const Study &study, const QString &filePath);

    StudyListView *m_studyView = nullptr;
    SeriesListView *m_seriesView = nullptr;
    // The form objects of the selected tiles, in the order of the tile selection.
    SharedFormObjectsList m_selectedObjects;
    QStatusBar *m_statusBar = nullptr;
    MonitorSelectWidget *m_monitorSelectWidget = nullptr;
    QToolBar *m_seriesToolBar = nullptr;
    QToolBar *m_studyToolBar = nullptr;
    QSharedPointer<StudyCollection> m_studyCollection;
    StudyListModel *m_studyModel = nullptr;
    StudySortFilterProxyModel *m_studyProxy = nullptr;
    SeriesListModel *m_seriesModel = nullptr;
    SeriesSortFilterProxyModel *m_seriesProxy = nullptr;
    QString m_sourcePath;
    int m_sourceType = NoSource;
    int m_currentOperation = 0;
    OpenDicomDirAction *m_openDicomDirAction = nullptr;
    ScanFolderForDcmAction *m_scanFolderAction = nullptr;
    // The remote-server and local-storage sources: no module of this system offers them.
    QAction *m_remoteServerAction = nullptr;
    QAction *m_localStorageAction = nullptr;
    QAction *m_saveAction = nullptr;
    ShowHideAdvancedSearchPanelAction *m_advancedSearchAction = nullptr;
    QAction *m_sortByDescriptionAction = nullptr;
    QAction *m_sortByTimeAction = nullptr;
    QAction *m_editPatientNameAction = nullptr;
    QAction *m_editDescriptionAction = nullptr;
    AdvancedStudySearchPanel *m_advancedSearchPanel = nullptr;
    bool m_hasNetworkModule = false;
    bool m_hasExtraModule = false;
    bool m_hasStorageModule = false;
    int m_autoloadTimerId = 0;
    bool m_autoloadDue = true;
    // The worker of the running load; the base keeps its own reference private.
    QPointer<StudyListServiceThread> m_serviceThread;
};
