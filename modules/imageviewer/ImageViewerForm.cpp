/*
 * Hosts study views beside a quick series list and keeps list, render configuration panel and
 * actions in line with the selected view. Objects given before the content is ready wait in
 * m_formObjects until openFormObjects() runs after the first paint; later ones go straight through
 * addStudyFormObject(), which reuses the view of an open study or creates one. The study views
 * report back by signals to the handlers here. Additions to the quick list are held back one stage
 * longer. The two selection handlers keep either a series view or a study view selected, not both.
 */
#include "ImageViewerForm.h"

#include "ActionGroup.h"
#include "DSAAction.h"
#include "DcmImageFormObject.h"
#include "FormManager.h"
#include "ImageSeriesView.h"
#include "Logger.h"
#include "OptimizedLayout.h"
#include "OverlayPaintTool.h"
#include "PrintableImageListAction.h"
#include "QuickSeriesListWidget.h"
#include "QuickSeriesViewAction.h"
#include "BaseControllerTool.h"
#include "RasterImage.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "SeriesFormObjects.h"
#include "SeriesView.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyFormObject.h"
#include "StudyView.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kImageObjectType = QStringLiteral("DCM_IMAGE_FORM_OBJECT");

bool carriesImages(const QSharedPointer<BaseFormObject> &object)
{
    return object && object->typeNames().contains(kImageObjectType);
}

// The frame a study object asks to be opened at: an image object's image,
// else its object's first frame.
DicomFrameRef requestedFrame(const QSharedPointer<StudyFormObject> &object)
{
    const auto image = qSharedPointerDynamicCast<DcmImageFormObject>(object);
    return image ? image->imageIdx() : DicomFrameRef(object->objectIdx(), 0);
}

} // namespace

ImageViewerForm::ImageViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    setAcceptDrops(true);
    setWindowTitle(tr("Image viewer"));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/StudyListViewerModule/images/cdr-32")));
    setTabToolTip(tr("Image viewer"));
    setLabelsVisible(true);
    m_seriesLinkage = SeriesLinkageSettings::fromSettings();
    m_arrangementGroup = new ActionGroup(this);
}

ImageViewerForm::~ImageViewerForm() = default;

QString ImageViewerForm::formType() const
{
    return QStringLiteral("IMAGE_VIEWER_FORM");
}

// ---------------------------------------------------------------------------
// Content

QWidget *ImageViewerForm::createContentWidget()
{
    // Comes before the widgets are built, to give the images a head start on openFormObjects(),
    // which starts from the same requested frames.
    prefetchOpeningImages();
    m_renderConfigPanel = new RenderConfigSelectPanel(this);
    initActions();
    createToolBar();
    // openFormObjects() uses this action without a null check, so it has to exist before that call
    // runs.
    m_quickSeriesViewAction = new QuickSeriesViewAction(this);
    if (QToolBar *bar = toolBar())
        addToolBarTail(bar);

    auto *content = new QWidget(this);
    auto *body = new QWidget(content);
    auto *views = new QWidget(body);
    m_companionWidget = new QWidget(body);

    auto *companionLayout = new QVBoxLayout(m_companionWidget);
    companionLayout->setContentsMargins(2, 2, 2, 2);
    m_companionWidget->hide();
    m_renderConfigPanel->setCompanionWidget(m_companionWidget);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::previewObjectRequest, this,
            &ImageViewerForm::onConfigPreviewObjectRequest);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::configIndexChanged, this,
            &ImageViewerForm::onConfigIndexChanged);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::currentConfigChanged, this,
            &ImageViewerForm::onRenderConfigUpdated);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::windowLevelChanged, this,
            &ImageViewerForm::onWindowLevelChanged);

    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    if (toolBar())
        contentLayout->addWidget(toolBar());
    contentLayout->addWidget(body);

    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_quickSeriesList = new QuickSeriesListWidget(frameIndex(), body);
    // Stretch 3 against 10 for the views: of 1300 free pixels the list gets about 300, as far as
    // size limits allow.
    bodyLayout->addWidget(m_quickSeriesList, 3);
    auto *viewsColumn = new QVBoxLayout;
    viewsColumn->addWidget(views);
    viewsColumn->addWidget(m_companionWidget);
    bodyLayout->addLayout(viewsColumn, 10);
    connect(m_quickSeriesList, &QuickSeriesListWidget::doubleClicked, this,
            &ImageViewerForm::onQuickSeriesViewDoubleClicked);

    // Also the sign that the content exists: addStudyFormObject() queues objects for as long as
    // this pointer is null.
    m_viewsLayout = new OptimizedLayout(views);
    m_viewsLayout->setContentsMargins(1, 1, 1, 1);
    setMainLayout(m_viewsLayout);

    // The tool bar and the frame paint first, then the studies with their
    // first images, then the quick list's pages: no single turn of the event
    // loop builds the whole form.
    m_formObjectsPending = true;
    callAfterPaint(&ImageViewerForm::openFormObjects);
    return content;
}

void ImageViewerForm::prefetchOpeningImages()
{
    for (const QSharedPointer<BaseFormObject> &object : qAsConst(m_formObjects)) {
        if (!carriesImages(object))
            continue;
        const auto studyObject = qSharedPointerDynamicCast<StudyFormObject>(object);
        const QSharedPointer<Study> study = studyObject ? studyObject->study() : QSharedPointer<Study>();
        // Each lookup yields null when the one before it did, so a series found here proves that
        // studyObject is set as well.
        const QSharedPointer<Series> series = study ? study->series(studyObject->seriesUID())
                                                    : QSharedPointer<Series>();
        // A series still to be fetched by its load hook has no files yet.
        if (series && !(series->sourceKind() == 3 && !series->isAvailable()))
            m_openingPrefetch.start(series, ImageSeriesView::openingFrame(*series, requestedFrame(studyObject)));
    }
}

// Runs the method two turns of the event loop later: the first queued call only posts the second.
// Both have the form as their context, so destroying it drops what is still pending.
void ImageViewerForm::callAfterPaint(void (ImageViewerForm::*method)())
{
    // The paint that the current turn asked for is posted with a lower
    // priority than a call: one more turn lets it come first.
    QMetaObject::invokeMethod(
            this, [this, method] { QMetaObject::invokeMethod(this, method, Qt::QueuedConnection); },
            Qt::QueuedConnection);
}

void ImageViewerForm::openFormObjects()
{
    // A repeated call finds the flag down and returns, so the waiting objects are opened only
    // once.
    if (!m_formObjectsPending)
        return;
    // Must drop before the loop: while it is set, addStudyFormObject() would put each object back
    // into m_formObjects and open none.
    m_formObjectsPending = false;
    // Raised before the loop, so that addStudyToQuickList() collects the studies instead of adding
    // them at once.
    m_quickListStudiesPending = true;
    // Iterates over a copy, so a change to the member during opening cannot disturb the loop.
    const SharedFormObjectsList objects = m_formObjects;
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        if (const auto studyObject = qSharedPointerDynamicCast<StudyFormObject>(object))
            addStudyFormObject(studyObject);
    }
    m_quickSeriesViewAction->perform(true);
    // After the first image's paint: the list's pages start thumbnail threads.
    callAfterPaint(&ImageViewerForm::addPendingQuickListStudies);
}

void ImageViewerForm::addPendingQuickListStudies()
{
    // Lowered first, or addStudyToQuickList() would queue the entries again. They are then moved
    // to a local list, which leaves the member empty for the next round.
    m_quickListStudiesPending = false;
    const QVector<QPair<QSharedPointer<Study>, QString>> pending = m_pendingQuickListStudies;
    m_pendingQuickListStudies.clear();
    for (const auto &entry : pending) {
        // A study view closed in the meantime took its study off the list.
        const bool shown = std::any_of(m_studyViews.cbegin(), m_studyViews.cend(), [&entry](StudyView *view) {
            // Compares the shared pointers, not the UIDs: the entry was queued with the same Study
            // object that its view was given.
            return view->study() == entry.first;
        });
        if (shown)
            addStudyToQuickList(entry.first, entry.second);
    }
}

void ImageViewerForm::addStudyToQuickList(const QSharedPointer<Study> &study, const QString &seriesUid)
{
    if (!m_quickSeriesList)
        return;
    // Entries keep their order of arrival; addPendingQuickListStudies() passes them through this
    // method again with the flag down.
    if (m_quickListStudiesPending) {
        m_pendingQuickListStudies.append(qMakePair(study, seriesUid));
        return;
    }
    m_quickSeriesList->addStudy(study);
    m_quickSeriesList->selectSeries(study, seriesUid);
}

// ---------------------------------------------------------------------------
// Form objects

bool ImageViewerForm::addPatientName(const QString &name)
{
    // The result tells the caller whether the name is new, so that tool tips are rebuilt only when
    // the list has grown.
    if (m_patientNames.contains(name))
        return false;
    m_patientNames.append(name);
    return true;
}

QString ImageViewerForm::patientsToolTip() const
{
    // Names A and B give "Patients:A / B".
    return tr("Patients:") + m_patientNames.join(QStringLiteral(" / "));
}

void ImageViewerForm::setFormObjects(const SharedFormObjectsList &objects)
{
    // Replaces the stored list and opens nothing: the objects are read by prefetchOpeningImages()
    // and openFormObjects(), so they have to be set before the content is created.
    m_formObjects = objects;
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        if (!carriesImages(object))
            continue;
        const auto studyObject = qSharedPointerDynamicCast<StudyFormObject>(object);
        if (!studyObject || !studyObject->study())
            continue;
        if (addPatientName(studyObject->study()->formattedPatientName()))
            setTabToolTip(patientsToolTip());
    }
}

bool ImageViewerForm::canAddFormObjects(const SharedFormObjectsList &objects)
{
    // One image object is enough to accept the whole list, as the drop handler skips the rest; an
    // empty list is refused.
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        if (carriesImages(object))
            return true;
    }
    return false;
}

void ImageViewerForm::addFormObjects(const SharedFormObjectsList &objects)
{
    onBaseFormObjectsDropped(objects);
}

void ImageViewerForm::onBaseFormObjectsDropped(const SharedFormObjectsList &objects)
{
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        if (!carriesImages(object))
            continue;
        if (const auto studyObject = qSharedPointerDynamicCast<StudyFormObject>(object))
            addStudyFormObject(studyObject);
    }
}

// Opens the object's series in the view of its study, or in a new study view when that study is
// not shown yet. An object whose study or series cannot be found is dropped silently.
void ImageViewerForm::addStudyFormObject(const QSharedPointer<StudyFormObject> &object)
{
    const QSharedPointer<Study> study = object ? object->study() : QSharedPointer<Study>();
    if (!study)
        return;
    const QSharedPointer<Series> series = study->series(object->seriesUID());
    if (!series)
        return;
    if (!m_viewsLayout || m_formObjectsPending) {
        // Before the content exists, or before the objects given with it
        // opened, the object waits with the others and opens after them.
        m_formObjects.append(object);
        return;
    }

    // The form's own tool tip changes first, because the manager is handed the result of
    // tabToolTip().
    if (addPatientName(study->formattedPatientName())) {
        setTabToolTip(patientsToolTip());
        if (FormManager *manager = formManager())
            manager->setTabToolTip(this, tabToolTip());
    }

    const int imageIndex = ImageSeriesView::openingStartImage(*series, requestedFrame(object));

    const QString seriesUid = series->seriesInstanceUid();
    bool shown = false;
    // A copy, since openSeries() can set off handlers that change m_studyViews while the loop
    // runs.
    const QVector<StudyView *> studyViews = m_studyViews;
    for (StudyView *studyView : studyViews) {
        // Matched by UID, so a study loaded again as another object still goes to the view that is
        // already open.
        if (!studyView->study() || studyView->study()->studyInstanceUid() != study->studyInstanceUid())
            continue;
        shown = true;
        int cellIndex = -1;
        for (int i = 0; i < studyView->seriesViewCount(); ++i) {
            // Looks for the selected cell in this study view, and the index stays -1 when the
            // selection lies elsewhere. The null check keeps an absent selection from matching a
            // null cell.
            if (m_selectedSeriesView && studyView->seriesView(i) == m_selectedSeriesView) {
                cellIndex = i;
                break;
            }
        }
        studyView->openSeries(imageIndex, seriesUid, cellIndex);
        if (cellIndex >= 0) {
            // Fetched again by index, because opening may put a new view into the cell, and
            // onSeriesViewReplaced() then clears the selection. If cell 2 was selected, whatever
            // now sits in cell 2 becomes the selected view.
            m_selectedSeriesView = studyView->seriesView(cellIndex);
            if (m_selectedSeriesView)
                m_selectedSeriesView->setSelected(true);
        }
    }

    if (!shown) {
        createStudyView(object, imageIndex, seriesUid);
        // A view that is still maximized would otherwise go on claiming the space that the new
        // study needs.
        for (StudyView *studyView : qAsConst(m_studyViews))
            studyView->onStudyViewUnmaximized();
        // Only after the view was created: addPendingQuickListStudies() drops entries whose study
        // has no view in m_studyViews.
        addStudyToQuickList(study, seriesUid);
    }

    // Activates the current tool once more for the views just opened, except while its paint tool
    // is an OverlayPaintTool.
    if (BaseControllerTool *tool = activeTool()) {
        if (!qobject_cast<OverlayPaintTool *>(tool->currentPaintTool()))
            onToolActivated(tool);
    }
    // Applied again for the same reason, with the auto-adjust choice that is now set on the
    // action.
    if (m_dsaAction && m_dsaAction->isChecked())
        setDsaEnabled(true, m_dsaAction->isAutoAdjust());
}

// Signals are connected before the study is set up, so those emitted during set-up already arrive.
// The view joins m_studyViews only at the end; until then onStudyViewClosed() ignores it, and
// loops over the list pass it by.
StudyView *ImageViewerForm::createStudyView(const QSharedPointer<StudyFormObject> &object,
                                            int imageIndex, const QString &seriesUid)
{
    auto *studyView = new StudyView(this, this);
    studyView->setForm(this);
    connect(studyView, &StudyView::studyViewMaximized, this, &ImageViewerForm::onStudyViewMaximized);
    connect(studyView, &StudyView::studyViewUnmaximized, this, &ImageViewerForm::onStudyViewUnmaximized);
    connect(studyView, &StudyView::studyViewClosed, this, &ImageViewerForm::onStudyViewClosed);
    connect(studyView, &StudyView::seriesViewSelected, this, &ImageViewerForm::onSeriesViewSelected);
    connect(studyView, &StudyView::studyViewSelected, this, &ImageViewerForm::onStudyViewSelected);
    connect(studyView, &StudyView::baseFormObjectsDropped, this, &ImageViewerForm::onBaseFormObjectsDropped);
    connect(studyView, &StudyView::setRowsColsArrangement, this, &ImageViewerForm::onSetRowsColsArrangement);
    connect(studyView, &StudyView::seriesViewReplaced, this, &ImageViewerForm::onSeriesViewReplaced);
    // The signal is overloaded, so its argument types must be named for the connection to compile.
    connect(studyView, qOverload<SeriesView *, int>(&StudyView::seriesStartImageChanged), this,
            &ImageViewerForm::onSeriesStartImageChanged);
    connect(studyView, &StudyView::seriesImageFrameChanged, this, &ImageViewerForm::onSeriesImageFrameChanged);
    connect(studyView, &StudyView::seriesViewClosed, this, &ImageViewerForm::onSeriesViewClosed);
    connect(studyView, &StudyView::seriesShifted, this, &ImageViewerForm::onSeriesShifted);
    if (m_quickSeriesList)
        connect(studyView, &StudyView::seriesLoaded, m_quickSeriesList, &QuickSeriesListWidget::refresh);
    studyView->setStudy(object->study());
    studyView->setTitle(object->sourceInfo());
    studyView->setupStudy(imageIndex, seriesUid);
    // Brings the new view to the form's current label state, which may have changed since the
    // other views were made.
    studyView->setLabelsVisible(m_labelsVisible);
    m_viewsLayout->addWidget(studyView);
    m_studyViews.append(studyView);
    return studyView;
}

// ---------------------------------------------------------------------------
// Study views

void ImageViewerForm::onStudyViewMaximized(StudyView *studyView, bool isSeries)
{
    // Series and study maximizing are tracked apart, because one can be in force inside the other.
    if (isSeries)
        m_seriesMaximized = true;
    else
        m_studyMaximized = true;
    for (StudyView *other : qAsConst(m_studyViews)) {
        if (other != studyView)
            other->hide();
    }
    if (m_viewsLayout)
        m_viewsLayout->invalidate();
}

void ImageViewerForm::onStudyViewUnmaximized(StudyView *, bool isSeries)
{
    if (isSeries)
        m_seriesMaximized = false;
    else
        m_studyMaximized = false;
    // The other views return only when both flags are down. With a series maximized inside a
    // maximized study, restoring the series leaves m_studyMaximized set, and the other studies
    // stay hidden.
    if (m_seriesMaximized || m_studyMaximized)
        return;
    for (StudyView *studyView : qAsConst(m_studyViews))
        studyView->show();
    if (m_viewsLayout)
        m_viewsLayout->invalidate();
}

void ImageViewerForm::onStudyViewClosed(StudyView *studyView)
{
    // A second close signal for the same view finds it gone from the list and ends here, so
    // removal and deletion happen once.
    if (!studyView || !m_studyViews.contains(studyView))
        return;
    studyView->hide();
    m_studyViews.removeAll(studyView);
    if (m_viewsLayout)
        m_viewsLayout->removeWidget(studyView);
    if (m_quickSeriesList)
        m_quickSeriesList->removeStudy(studyView->study());
    // They may have been hidden by onStudyViewMaximized() while the closed view filled the form.
    for (StudyView *other : qAsConst(m_studyViews))
        other->show();
    // Later: the study view may be the sender of the signal being handled.
    studyView->deleteLater();
    // Emitted last, when the form's lists are already up to date, since a receiver may close the
    // form in response.
    if (m_studyViews.isEmpty())
        emit requestFormClose(this);
}

void ImageViewerForm::onSeriesViewClosed(SeriesView *seriesView)
{
    // Closing a view that is not selected leaves the list's highlight alone, as it belongs to
    // another series.
    if (m_quickSeriesList && seriesView && seriesView == m_selectedSeriesView)
        m_quickSeriesList->clearSelection(seriesView->study());
}

void ImageViewerForm::onSeriesViewReplaced(SeriesView *seriesView)
{
    // The old view is leaving its cell, so the selection must not go on pointing at it;
    // addStudyFormObject() selects the successor afterwards.
    if (seriesView && seriesView == m_selectedSeriesView)
        m_selectedSeriesView.clear();
}

void ImageViewerForm::onSeriesShifted(SeriesView *seriesView)
{
    // Moves only the list's highlight; the selected view stays as it is.
    if (m_quickSeriesList && seriesView && seriesView->series())
        m_quickSeriesList->selectSeries(seriesView->study(), seriesView->series()->seriesInstanceUid());
}

void ImageViewerForm::onStudyNeedsUpdate(const QSharedPointer<StudyFormObject> &sharedFormObject)
{
    if (!sharedFormObject)
        return;
    if (m_quickSeriesList)
        m_quickSeriesList->mergeStudy(sharedFormObject->study());
    // Passed to each study view without comparing studies here; the series UID goes along to name
    // the series concerned.
    for (StudyView *studyView : qAsConst(m_studyViews))
        studyView->updateFromStudy(sharedFormObject->study(), sharedFormObject->seriesUID());
}

void ImageViewerForm::onSeriesStartImageChanged(SeriesView *seriesView, int imageIndex)
{
    emit imageChanged();
    syncSeriesFrom(seriesView, imageIndex);
}

// The last argument is ignored: linked series follow the image index, just as for a changed start
// image.
void ImageViewerForm::onSeriesImageFrameChanged(SeriesView *seriesView, int imageIndex, int)
{
    emit imageChanged();
    syncSeriesFrom(seriesView, imageIndex);
}

void ImageViewerForm::onQuickSeriesViewDoubleClicked(const QModelIndex &index)
{
    if (!m_quickSeriesList)
        return;
    // Takes the same path as a dropped object, so a double click reuses the open study view and
    // its selected cell. A result that is no study object is ignored.
    const QSharedPointer<BaseFormObject> object =
            createFormObjectForSeriesIndex(m_quickSeriesList->indexAt(index), frameIndex(), this, QString());
    if (const auto studyObject = qSharedPointerDynamicCast<StudyFormObject>(object))
        addStudyFormObject(studyObject);
}

void ImageViewerForm::setLabelsVisible(bool visible)
{
    // Remembered for study views created later. The constructor's call comes when there are none,
    // so it only records the state.
    m_labelsVisible = visible;
    for (StudyView *studyView : qAsConst(m_studyViews))
        studyView->setLabelsVisible(visible);
}

// ---------------------------------------------------------------------------
// Selection

void ImageViewerForm::onSeriesViewSelected(SeriesView *seriesView)
{
    if (!seriesView)
        return;
    // Selecting the same view again skips the deselection, which spares it a change to unselected
    // and back.
    if (m_selectedSeriesView && m_selectedSeriesView != seriesView)
        m_selectedSeriesView->setSelected(false);
    if (m_selectedStudyView) {
        m_selectedStudyView->setSelected(false);
        m_selectedStudyView.clear();
    }
    seriesView->setSelected(true);
    m_selectedSeriesView = seriesView;
    if (auto *imageView = qobject_cast<ImageSeriesView *>(seriesView)) {
        // The panel takes over the values of the newly selected view. m_selectedSeriesView is set
        // by now, so a signal emitted while the panel is filled meets the new selection.
        if (m_renderConfigPanel) {
            m_renderConfigPanel->setRecommendedWindowLevel(imageView->defaultWindowLevel());
            m_renderConfigPanel->setCurrentConfigId(imageView->renderConfigId());
            m_renderConfigPanel->setWindowLevel(imageView->windowLevel());
        }
        // The auto-adjust choice is set before the action is checked, so whatever reacts to the
        // check reads this view's setting. A view in another display mode leaves the action as it
        // was.
        if (m_dsaAction && imageView->displayMode() == 1) {
            m_dsaAction->autoAdjustAction()->setChecked(imageView->isDsaAutoAdjust());
            m_dsaAction->setChecked(true);
        }
    }
    updateFlipActions();
    // A view without a series leaves the list's highlight unchanged.
    if (m_quickSeriesList && seriesView->series())
        m_quickSeriesList->selectSeries(seriesView->study(), seriesView->series()->seriesInstanceUid());
    updateArrangementActions();
    update();
}

void ImageViewerForm::onStudyViewSelected(StudyView *studyView)
{
    if (!studyView)
        return;
    // A selected study replaces a selected series, the reverse of onSeriesViewSelected(), so later
    // commands do not find two selections.
    if (m_selectedSeriesView) {
        m_selectedSeriesView->setSelected(false);
        m_selectedSeriesView.clear();
    }
    if (m_selectedStudyView && m_selectedStudyView != studyView)
        m_selectedStudyView->setSelected(false);
    studyView->setSelected(true);
    m_selectedStudyView = studyView;
    updateFlipActions();
    if (m_quickSeriesList) {
        // The study becomes the current one in the list, and clearing its selection then leaves no
        // single series highlighted.
        m_quickSeriesList->setCurrentStudy(studyView->study());
        m_quickSeriesList->clearSelection(studyView->study());
    }
    updateArrangementActions();
    update();
}
