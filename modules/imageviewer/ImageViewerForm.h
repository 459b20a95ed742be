#pragma once

#include "BaseSCForm.h"
#include "Form.h"
#include "ImageViewerFormInterface.h"
#include "OpeningImagePrefetch.h"
#include "SeriesLinkageHost.h"

#include <QModelIndex>
#include <QPair>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

class ActionGroup;
class AnnotationAction;
class DSAAction;
class DwiAdcAction;
class FlipImageAction;
class ImageSeriesView;
class ImageView;
class OptimizedLayout;
class PrintableImageListAction;
class ShowHideLabelsAction;
class ShowHideSeriesLinkageLineAction;
class QAction;
class QToolBar;
class QToolButton;
class QuickExportImageAction;
class QuickSeriesListWidget;
class QuickSeriesViewAction;
class RenderConfigSelectPanel;
class SeriesArrangementAction;
class SeriesView;
class StudyFormObject;
class StudyView;
class ToolAction;
class BaseControllerTool;

// The 2-D image viewer: one study view per study handed to it, a quick list
// of the studies' series beside them and a tool bar above. It keeps which
// study view or series view is selected (at most one of the two), and every
// command reaches the views through the selection: the selected series view,
// else the selected study view, else all of them.
class ImageViewerForm : public Form,
                        public BaseSCForm,
                        public ImageViewerFormInterface,
                        public SeriesLinkageHost
{
    Q_OBJECT

public:
    explicit ImageViewerForm(int frameIndex, QWidget *parent = nullptr,
                             Qt::WindowFlags flags = Qt::WindowFlags());
    ~ImageViewerForm() override;

    QWidget *createContentWidget() override;
    // Starts in DSA when "Form/BaseImageForm/Default_mode" is 1.
    void initialize() override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    void addFormObjects(const SharedFormObjectsList &objects) override;
    bool canAddFormObjects(const SharedFormObjectsList &objects) override;
    void onToolActivated(BaseControllerTool *tool) override;
    void onToolDeactivated(BaseControllerTool *tool) override;
    void createToolBar() override;
    void initActions() override;
    void createActions() override;

    // Targets of the display commands, by the selection rule.
    QList<SeriesView *> targetSeriesViews() const;
    QList<StudyView *> targetStudyViews() const;
    ImageView *currentImageView() const;
    SeriesView *currentSeriesView() const;

    // Null when nothing of the kind is selected.
    SeriesView *selectedSeriesView() const;
    StudyView *selectedStudyView() const;
    QVector<StudyView *> studyViews() const { return m_studyViews; }
    QToolButton *flipButton() const { return m_flipButton; }
    FlipImageAction *flipAction(Qt::Axis axis) const;
    // Null until the tool bar exists.
    DSAAction *dsaAction() const { return m_dsaAction; }
    DwiAdcAction *dwiAdcAction() const { return m_dwiAdcAction; }
    SeriesLinkageSettings &seriesLinkageSettings() { return m_seriesLinkage; }
    // SeriesLinkageHost
    SeriesLinkageSettings seriesLinkageSettings() const override { return m_seriesLinkage; }
    bool seriesLinkageCells(const BaseToolView *view, SeriesLinkageCells &cells) const override;
    // Null until the content exists.
    QuickSeriesListWidget *quickSeriesListWidget() const { return m_quickSeriesList; }
    RenderConfigSelectPanel *renderConfigPanel() const { return m_renderConfigPanel; }
    QuickSeriesViewAction *quickSeriesViewAction() const { return m_quickSeriesViewAction; }
    ActionGroup *arrangementGroup() const { return m_arrangementGroup; }
    SeriesArrangementAction *arrangementAction(int kind) const;
    QStringList patientNames() const { return m_patientNames; }
    bool labelsVisible() const { return m_labelsVisible; }
    void setLabelsVisible(bool visible);
    // Checks the series-arrangement command of the selected study view's grid,
    // else of the selected series view's study view, else of the stored one.
    void updateArrangementActions();

    // Display operations. Those without a target list of their own go, by
    // the selection rule, to the selected series view (when it is an image
    // series view), else to the cells of the selected study view, else to the
    // cells of every study view.
    WindowLevel windowLevelOf(ImageView *view) const override;
    void setWindowLevel(ImageView *view, const WindowLevel &windowLevel) override;
    void rotateImages(double angle) override;
    void setRotationAngle(double angle);
    void setDsaEnabled(bool on, bool autoAdjust);
    // True when at least one view took the mode.
    bool setAdcMode(bool on, double factor);
    void setZoom(double zoom);
    // The zoom at which an image pixel covers its physical size on the
    // screen: 1.0 without an image, 0 when the screen does not know its size.
    double realSizeZoom() const;
    void updateFlipActions();

    QImage grabViewImage() override;
    QPointF capturePixelSpacing(int layer) override;
    QVector3D mapToPatient(int layer) override;
    QPair<QVector3D, QVector3D> viewPlaneAxes(int layer) override;
    QSharedPointer<Study> study() override;
    RasterImage grabViewRasterImage(int layer) override;

    // Tools, tool bar and synchronisation.
    AnnotationAction *annotationAction() const { return m_annotationAction; }
    AnnotationAction *measurementAction() const { return m_measurementAction; }
    QAction *eraseAction() const { return m_eraseAction; }
    QAction *syncDifferentStudiesAction() const { return m_syncDifferentStudiesAction; }
    QAction *syncSameStudyAction() const { return m_syncSameStudyAction; }
    QAction *syncFromCurrentPositionAction() const { return m_syncFromCurrentPositionAction; }
    ShowHideLabelsAction *labelsAction() const { return m_labelsAction; }
    ShowHideSeriesLinkageLineAction *seriesLinkageAction() const { return m_seriesLinkageAction; }
    PrintableImageListAction *printableListAction() const { return m_printableListAction; }
    QuickExportImageAction *quickExportAction() const { return m_quickExportAction; }
    // Markers and measurements over every image view.
    int overlayObjectCount() const;
    // Moves the other series after the source showed another image, by the
    // synchronisation mode that is on.
    void syncSeriesFrom(SeriesView *source, int imageIndex);
    void syncStudyView(StudyView *target, SeriesView *source, int imageIndex);

signals:
    void imageChanged();

public slots:
    void onStudyViewMaximized(StudyView *studyView, bool isSeries);
    void onStudyViewUnmaximized(StudyView *studyView, bool isSeries);
    void onStudyViewClosed(StudyView *studyView);
    void onSeriesViewClosed(SeriesView *seriesView);
    void onStudyViewSelected(StudyView *studyView);
    void onSeriesViewSelected(SeriesView *seriesView);
    void onBaseFormObjectsDropped(const SharedFormObjectsList &objects);
    void onSeriesViewReplaced(SeriesView *seriesView);
    void onSeriesShifted(SeriesView *seriesView);
    void onStudyNeedsUpdate(const QSharedPointer<StudyFormObject> &sharedFormObject);
    void onSetRowsColsArrangement(int rows, int cols);
    void onSeriesStartImageChanged(SeriesView *seriesView, int imageIndex);
    void onSeriesImageFrameChanged(SeriesView *seriesView, int imageIndex, int frameIndex);
    void onQuickSeriesViewDoubleClicked(const QModelIndex &index);
    // Offers the selected image to the configuration editor.
    void onConfigPreviewObjectRequest();
    void onConfigIndexChanged(int id);
    void onRenderConfigUpdated();
    void onWindowLevelChanged();
    void flipImages(Qt::Axis axis, bool flip);
    void eraseMeasuringTools();
    void setDefaultAnnotationRenderParams();
    void setDefaultRoiRenderParams();
    void onSyncSeries(bool sync);
    void setSyncDistance();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void createArrangementActions();
    void createFlipActions();
    // DSA and ADC, of which at most one is on, into the tool bar.
    void addDisplayModeActions(QToolBar *bar);
    void createTools();
    // The commands that follow the form's own ones, up to the selector at the right end.
    void addToolBarTail(QToolBar *bar);
    void createSyncActions(QToolBar *bar);
    void chooseDefaultTool();
    QList<ImageSeriesView *> selectedImageSeriesViews() const;
    void addStudyFormObject(const QSharedPointer<StudyFormObject> &object);
    // Calls the method once the paint asked for so far has been delivered.
    void callAfterPaint(void (ImageViewerForm::*method)());
    // Opens the objects handed before the content existed.
    void openFormObjects();
    void prefetchOpeningImages();
    // Adds the study to the quick list and selects the series there; for the
    // form's first studies, once their first images have been painted.
    void addStudyToQuickList(const QSharedPointer<Study> &study, const QString &seriesUid);
    void addPendingQuickListStudies();
    StudyView *createStudyView(const QSharedPointer<StudyFormObject> &object, int imageIndex,
                               const QString &seriesUid);
    // Adds the study's patient to the names; true when the name was new.
    bool addPatientName(const QString &name);
    QString patientsToolTip() const;
    // Where the commands of the image viewer go in the tool bar: before the
    // form's own commands, which the base put at the end.
    QAction *ownActionsStart() const;
    void insertToolBarActions(QAction *before, const QList<QAction *> &actions);

    SharedFormObjectsList m_formObjects;
    RenderConfigSelectPanel *m_renderConfigPanel = nullptr;
    QVector<StudyView *> m_studyViews;
    QStringList m_patientNames;
    bool m_studyMaximized = false;
    bool m_seriesMaximized = false;
    QPointer<SeriesView> m_selectedSeriesView;
    QPointer<StudyView> m_selectedStudyView;
    QuickSeriesListWidget *m_quickSeriesList = nullptr;
    bool m_labelsVisible = true;
    SeriesLinkageSettings m_seriesLinkage;
    QWidget *m_companionWidget = nullptr;
    QuickSeriesViewAction *m_quickSeriesViewAction = nullptr;
    double m_adcValueFactor = 1000000.0;
    DSAAction *m_dsaAction = nullptr;
    DwiAdcAction *m_dwiAdcAction = nullptr;
    PrintableImageListAction *m_printableListAction = nullptr;
    QToolButton *m_flipButton = nullptr;
    FlipImageAction *m_flipHorizontalAction = nullptr;
    FlipImageAction *m_flipVerticalAction = nullptr;
    QAction *m_rotationAction = nullptr;
    QAction *m_scalingAction = nullptr;
    QAction *m_shiftAction = nullptr;
    QAction *m_syncDifferentStudiesAction = nullptr;
    QAction *m_syncSameStudyAction = nullptr;
    QAction *m_syncFromCurrentPositionAction = nullptr;
    QuickExportImageAction *m_quickExportAction = nullptr;
    ToolAction *m_windowLevelToolAction = nullptr;
    ActionGroup *m_arrangementGroup = nullptr;
    SeriesArrangementAction *m_arrangementActions[6] = {};
    AnnotationAction *m_annotationAction = nullptr;
    AnnotationAction *m_measurementAction = nullptr;
    QAction *m_eraseAction = nullptr;
    BaseControllerTool *m_manualDsaTool = nullptr;
    ShowHideLabelsAction *m_labelsAction = nullptr;
    ShowHideSeriesLinkageLineAction *m_seriesLinkageAction = nullptr;
    // The layout of the study views; null until the content exists.
    OptimizedLayout *m_viewsLayout = nullptr;
    // The objects handed before the content wait until its first paint.
    bool m_formObjectsPending = false;
    // Studies opened with those objects, for the quick list after their paint.
    bool m_quickListStudiesPending = false;
    QVector<QPair<QSharedPointer<Study>, QString>> m_pendingQuickListStudies;
    // The first images of those objects, decoded while the content is built.
    OpeningImagePrefetch m_openingPrefetch;
};
