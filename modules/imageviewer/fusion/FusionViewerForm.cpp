/*
 * Shows a series with others laid over it and edits the layers' colouring and window.
 * setFormObjects has to run first: createContentWidget builds the view and the layers panel only
 * once a study is known. initialize shows a series that is sorted already or sends it through a
 * SortFusionSeriesThread, and onAsyncOperationCompleted takes the result as the base while
 * m_series is null and as a new overlay afterwards. From then on m_selectedLayer decides whether a
 * change in the render config panel goes to the view or to an overlay of the fused series.
 */
#include "FusionViewerForm.h"

#include "ActionGroup.h"
#include "BonesRemovalOptionsDialog.h"
#include "DcmImageFormObject.h"
#include "DialogRunner.h"
#include "FormObjectFactory.h"
#include "FusionLayersPanel.h"
#include "FusionSeries.h"
#include "FusionSeriesView.h"
#include "Matrix4d.h"
#include "ModuleDirectory.h"
#include "ObjectActionGroup.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigSelectPanel.h"
#include "ResourceIcons.h"
#include "Series.h"
#include "SortFusionSeriesThread.h"
#include "Study.h"

#include <QAction>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

const char *const kFormType = "FUSION_VIEWER_FORM";
const char *const kImageObject = "DCM_IMAGE_FORM_OBJECT";

// Critical messages go through the dialog seam, so that tests answer them.
void showError(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, FusionViewerForm::tr("Error"), text, QMessageBox::Ok, parent);
    DialogRunner::exec(&box);
}

} // namespace

FusionViewerForm::FusionViewerForm(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : Form(frameIndex, parent, flags)
{
    setWindowTitle(tr("Series fusion"));
    setWindowIcon(ResourceIcons::icon(QStringLiteral(":/FusionViewerModule/images/layers-32")));
    setTabToolTip(tr("Series fusion"));
}

FusionViewerForm::~FusionViewerForm() = default;

QString FusionViewerForm::formType() const
{
    return QLatin1String(kFormType);
}

// Asks the view, not m_series, so it is null until showSeries has given the view its series. A
// result other than null also means that m_seriesView exists, which callers rely on.
FusionSeries *FusionViewerForm::viewFusionSeries() const
{
    return m_seriesView ? qobject_cast<FusionSeries *>(m_seriesView->series().data()) : nullptr;
}

QAction *FusionViewerForm::bonesRemovalOptionsAction() const
{
    QMenu *menu = m_bonesRemovalAction ? m_bonesRemovalAction->menu() : nullptr;
    return menu && !menu->actions().isEmpty() ? menu->actions().first() : nullptr;
}

void FusionViewerForm::setFormObjects(const SharedFormObjectsList &objects)
{
    // Anything but a single image object leaves the members as they were; without a study the form
    // has only a toolbar, and without a series initialize does nothing.
    if (objects.size() != 1 || objects.first()->typeName() != QLatin1String(kImageObject))
        return;
    auto *object = qobject_cast<DcmImageFormObject *>(objects.first().data());
    if (!object)
        return;
    m_study = object->study();
    m_series = m_study ? m_study->series(object->seriesUID()) : QSharedPointer<Series>();
    m_imageIdx = object->imageIdx();
    if (m_study)
        setTabToolTip(tr("Patient: ") + m_study->formattedPatientName());
}

void FusionViewerForm::initActions()
{
    m_bonesRemovalAction = new QAction(ResourceIcons::icon(QStringLiteral(":/FusionViewerModule/images/bones-removal-32")),
                                       tr("Bones removal mode"), this);
    m_bonesRemovalAction->setCheckable(true);
    m_bonesRemovalAction->setEnabled(false);
    m_bonesRemovalAction->setVisible(false);
    auto *menu = new QMenu(this);
    QAction *options = menu->addAction(tr("Bones removal options..."));
    m_bonesRemovalAction->setMenu(menu);
    // triggered follows the user's click and not setChecked, so updateBonesRemovalAction can
    // uncheck the button without coming back into onBonesRemovalMode.
    connect(m_bonesRemovalAction, &QAction::triggered, this, &FusionViewerForm::onBonesRemovalMode);
    connect(options, &QAction::triggered, this, &FusionViewerForm::onBonesRemovalOptions);

    if (ModuleDirectory *directory = ModuleDirectory::instance()) {
        if (ActionGroup *creation = directory->formCreationActions(this)) {
            creation->setParent(this);
            objectActionGroup()->addGroup(QLatin1String(kImageObject), creation);
        }
    }
}

void FusionViewerForm::createToolBar()
{
    Form::createToolBar();
    m_renderConfigPanel = new RenderConfigSelectPanel(this);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::configIndexChanged, this,
            &FusionViewerForm::onConfigIndexChanged);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::currentConfigChanged, this,
            &FusionViewerForm::onRenderConfigUpdated);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::windowLevelChanged, this,
            &FusionViewerForm::onWindowLevelChanged);
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::previewObjectRequest, this,
            &FusionViewerForm::onConfigPreviewObjectRequest);
    QToolBar *bar = toolBar();
    if (!bar)
        return;
    bar->addAction(m_bonesRemovalAction);
    auto *spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    bar->addSeparator();
    m_renderConfigPanel->setToolBar(bar);
    bar->addAction(m_renderConfigPanel);
}

QWidget *FusionViewerForm::createContentWidget()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    // The actions come first because createToolBar puts m_bonesRemovalAction on the bar.
    initActions();
    createToolBar();
    if (toolBar())
        layout->addWidget(toolBar());
    // Without a study neither the view nor the panel is made, and the handlers below test
    // m_seriesView for that. The two are made together, so a view implies a panel.
    if (m_study) {
        auto *row = new QHBoxLayout;
        m_seriesView = new FusionSeriesView(content);
        m_seriesView->setSequenceKind(1);
        m_seriesView->setForm(this);
        m_seriesView->setTitleButtonsVisible(false);
        m_seriesView->setLabelsVisible(true);
        m_layersPanel = new FusionLayersPanel(content, 1, frameIndex());
        m_layersPanel->setFixedWidth(250);
        m_layersPanel->setStudy(m_study);
        row->addWidget(m_seriesView, 10);
        row->addWidget(m_layersPanel, 0);
        layout->addLayout(row);
        connect(m_layersPanel, &FusionLayersPanel::layerSelected, this, &FusionViewerForm::onLayerSelected);
        connect(m_layersPanel, &FusionLayersPanel::seriesSelected, this, &FusionViewerForm::onSeriesSelected);
        connect(m_layersPanel, &FusionLayersPanel::needSortAndAddSeries, this,
                &FusionViewerForm::sortAndAddSeries);
        connect(m_layersPanel, &FusionLayersPanel::newLayerAdded, this, &FusionViewerForm::onLayerAdded);
        connect(m_layersPanel, &FusionLayersPanel::layerRemoved, this, &FusionViewerForm::onLayerRemoved);
    }
    setMainLayout(layout);
    return content;
}

void FusionViewerForm::initialize()
{
    if (!m_series)
        return;
    // A fused series, or one already sorted in the spatial order, needs no thread.
    if (qobject_cast<FusionSeries *>(m_series.data()) || m_series->hasFrameSequence(1)) {
        showSeries(m_series);
        return;
    }
    const QSharedPointer<Series> series = m_series;
    // Null marks that the base is still awaited: onAsyncOperationCompleted tells the first sort
    // from a later one by it. The local pointer keeps the series for the thread.
    m_series.reset();
    startAsyncOperation(new SortFusionSeriesThread(series, 1));
}

void FusionViewerForm::onAsyncOperationCompleted()
{
    QSharedPointer<Series> sorted;
    // The result is taken from the sender before the base class handles the end of the operation,
    // so nothing below needs the thread.
    if (auto *thread = qobject_cast<SortFusionSeriesThread *>(sender()))
        sorted = thread->series();
    Form::onAsyncOperationCompleted();
    if (!sorted)
        return;
    // No base yet, so the sorted series becomes it. One that got no spatial order closes the form,
    // as there is nothing to lay layers on. A failed overlay, below, costs only a message.
    if (!m_series) {
        if (sorted->hasFrameSequence(1)) {
            showSeries(sorted);
        } else {
            showError(this, tr("Invalid series for fusion!"));
            onCloseForm();
        }
        return;
    }
    // The order of the tests matters: addLayer changes the fused series, so it is reached only by
    // a series that has been sorted.
    if (sorted->hasFrameSequence(1) && m_layersPanel && m_layersPanel->addLayer(sorted))
        onLayerAdded(sorted);
    else
        showError(this, tr("Unable to fuse selected series!"));
}

void FusionViewerForm::showSeries(const QSharedPointer<Series> &series)
{
    if (!series || !m_seriesView)
        return;
    // A fused series is opened as it is, with its layers; any other is wrapped in a new one that
    // the study holds.
    m_series = qobject_cast<FusionSeries *>(series.data()) ? series
                                                           : FusionSeries::createFusionSeries(m_study, series);
    if (!m_series)
        return;
    int index = 0, group = 0, frame = 0;
    if (!series->findFrame(1, m_imageIdx, index, group, frame))
        index = 0;
    // The view must have its series before viewFusionSeries is asked below.
    m_seriesView->setSeries(m_study, m_series->seriesInstanceUid(), index);
    if (FusionSeries *fused = viewFusionSeries())
        fused->setLayerConfigIndex(0, m_renderConfigPanel ? m_renderConfigPanel->currentConfigId() : 0);
    m_layersPanel->setFusionSeries(m_series);
    const QSharedPointer<BaseFormObject> object =
        createSeriesFormObject(m_study, m_series->seriesInstanceUid(), 0, nullptr, QString());
    if (object)
        objectActionGroup()->setFormObjects(object->typeNames(), {object});
    updateBonesRemovalAction();
}

bool FusionViewerForm::canAddFormObjects(const SharedFormObjectsList &objects)
{
    // False until the base is shown, so no layer is accepted during the first sort. One new image
    // object among several is enough for true.
    auto *fused = qobject_cast<FusionSeries *>(m_series.data());
    if (!fused)
        return false;
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        auto *image = qobject_cast<DcmImageFormObject *>(object.data());
        if (image && image->typeNames().contains(QLatin1String(kImageObject))
            && !fused->containsSeries(image->seriesUID()))
            return true;
    }
    return false;
}

void FusionViewerForm::addFormObjects(const SharedFormObjectsList &objects)
{
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        auto *image = qobject_cast<DcmImageFormObject *>(object.data());
        if (!image || !image->study())
            continue;
        const QSharedPointer<Series> series = image->study()->series(image->seriesUID());
        if (series)
            sortAndAddSeries(series);
    }
}

// One sort at a time: a request while one runs is dropped with its thread.
void FusionViewerForm::sortAndAddSeries(const QSharedPointer<Series> &series)
{
    if (!series)
        return;
    auto *thread = new SortFusionSeriesThread(series, 1);
    // A refused thread still belongs to this method and is deleted; an accepted one reports
    // through onAsyncOperationCompleted.
    if (!startAsyncOperation(thread))
        delete thread;
}

void FusionViewerForm::onLayerAdded(const QSharedPointer<Series> &series)
{
    if (!series || !m_seriesView)
        return;
    m_seriesView->onSeriesViewPhasesChanged();
    m_seriesView->onLayerAdded(series);
    m_seriesView->invalidateImages();
    const QSharedPointer<Study> study = series->study();
    // Layers of the same study share patient coordinates and need no shift. If either study is
    // gone, the series is treated as foreign and centred.
    if (!study || !m_study || study->studyInstanceUid() != m_study->studyInstanceUid())
        alignLayerCenter(series);
    updateBonesRemovalAction();
}

// Another study has its own patient coordinates: its volume is laid with
// its centre on the base layer's.
void FusionViewerForm::alignLayerCenter(const QSharedPointer<Series> &series)
{
    auto *fused = qobject_cast<FusionSeries *>(m_series.data());
    if (!fused || !series)
        return;
    int layer = 1;
    while (layer < fused->storedLayerCount() && fused->layerSeriesUid(layer) != series->seriesInstanceUid())
        ++layer;
    // Covers a UID that was not found. layerCount is also 1 in bone removal, so the method ends
    // here in that mode, where setLayerTransform would ignore the matrix anyway.
    if (layer >= fused->layerCount())
        return;
    const QSharedPointer<Series> base = fused->layerSeries(0);
    const QSharedPointer<Series> moved = fused->layerSeries(layer);
    if (!base || !moved)
        return;
    // A base centre of (0, 0, 100) and an overlay centre of (10, 0, 400) give a shift of (-10, 0,
    // -300). The matrix replaces the layer's earlier transform, and layerOffset applies it to the
    // layer's position.
    const QVector3D shift = base->volumeCenter(1) - moved->volumeCenter(1);
    fused->setLayerTransform(layer, Matrix4d::translation(shift.x(), shift.y(), shift.z()).data());
}

void FusionViewerForm::onLayerRemoved(int layer)
{
    if (layer <= 0 || !m_seriesView)
        return;
    m_seriesView->onSeriesViewPhasesChanged();
    m_seriesView->invalidateImages();
    // Removal renumbers the layers after it, so the old index could point to another overlay.
    m_selectedLayer = -1;
    updateBonesRemovalAction();
}

void FusionViewerForm::onLayerSelected(int layer)
{
    // Set before the panel is filled, so that a change signalled meanwhile is meant for the new
    // layer.
    m_selectedLayer = layer;
    FusionSeries *fused = viewFusionSeries();
    if (m_renderConfigPanel && m_seriesView) {
        // An overlay keeps its config and window in the fused series; for the base, or with no
        // selection, the view's own are shown.
        if (layer >= 1 && fused) {
            m_renderConfigPanel->setCurrentConfigId(fused->layerConfigIndexAt(layer));
            m_renderConfigPanel->setWindowLevel(fused->layerWindowLevelAt(layer));
        } else {
            m_renderConfigPanel->setCurrentConfigId(m_seriesView->renderConfigId());
            m_renderConfigPanel->setWindowLevel(m_seriesView->windowLevel());
        }
    }
    onConfigPreviewObjectRequest();
}

void FusionViewerForm::onSeriesSelected(const QSharedPointer<Series> &)
{
    m_selectedLayer = -1;
}

void FusionViewerForm::onConfigIndexChanged(int id)
{
    FusionSeries *fused = viewFusionSeries();
    if (!fused)
        return;
    // The base's config is kept twice, in the view and in layer 0, so both are set.
    if (m_selectedLayer == 0)
        m_seriesView->setRenderConfigId(id);
    // The comparison saves a redraw when the panel merely repeats the layer's config, as after
    // onLayerSelected has filled it.
    if (fused->layerConfigIndexAt(m_selectedLayer) != id) {
        fused->setLayerConfigIndex(m_selectedLayer, id);
        m_seriesView->invalidateImages();
    }
}

void FusionViewerForm::onRenderConfigUpdated()
{
    if (m_seriesView)
        m_seriesView->invalidateImages();
}

void FusionViewerForm::onWindowLevelChanged()
{
    if (!m_seriesView || !m_renderConfigPanel)
        return;
    const WindowLevel windowLevel = m_renderConfigPanel->windowLevel();
    // Unlike the config, the base's window is given to the view alone.
    if (m_selectedLayer == 0)
        m_seriesView->setWindowLevel(windowLevel);
    else if (FusionSeries *fused = viewFusionSeries())
        fused->setLayerWindowLevel(m_selectedLayer, windowLevel);
    m_seriesView->invalidateImages();
}

// Gives the panel a sample image to preview configs on: for the base the frame on view, for an
// overlay the slice of its own series that lies nearest to that frame, along with the window the
// series recommends.
void FusionViewerForm::onConfigPreviewObjectRequest()
{
    if (!m_renderConfigPanel || !m_seriesView)
        return;
    auto *object = new RenderConfigFormObject;
    object->setMonitorIndex(frameIndex());
    object->setStudy(m_study);
    object->setObjectType(1);
    FusionSeries *fused = viewFusionSeries();
    if (m_selectedLayer >= 1 && fused) {
        const QSharedPointer<Series> layer = fused->layerSeries(m_selectedLayer);
        const int kind = m_seriesView->sequenceKind();
        int index = 0, group = 0, frame = 0;
        if (fused->findFrame(kind, m_seriesView->frameRef(), index, group, frame)) {
            const ImageFrameInfo info = fused->frameInfo(kind, index, group, frame);
            if (info.attributes.isValid() && layer) {
                const QVector3D position(float(info.attributes.position.x), float(info.attributes.position.y),
                                         float(info.attributes.position.z));
                // The base's index means nothing in the overlay's stack, so the base frame's
                // position is looked up there. A negative answer becomes 0.
                index = std::max(0, layer->nearestFrameIndex(kind, position, 0));
            } else {
                index = 0;
            }
        }
        if (layer) {
            object->setImageIdx(layer->frameRef(kind, index, group, frame));
            // A layer from another study has to be found through that study, not the form's.
            if (layer->study() && layer->study() != m_study)
                object->setStudy(layer->study());
        }
        object->setSeriesUID(fused->layerSeriesUid(m_selectedLayer));
        object->setConfigIdx(fused->layerConfigIndexAt(m_selectedLayer));
        WindowLevel recommended(0.0f, 0.0f, 0.0f);
        if (layer)
            layer->defaultWindowLevel(recommended);
        m_renderConfigPanel->setRecommendedWindowLevel(recommended);
    } else {
        object->setImageIdx(m_seriesView->frameRef());
        object->setSeriesUID(m_series ? m_series->seriesInstanceUid() : QString());
        object->setConfigIdx(m_seriesView->renderConfigId());
        m_renderConfigPanel->setRecommendedWindowLevel(m_seriesView->defaultWindowLevel());
    }
    m_renderConfigPanel->setPreviewObject(object);
}

void FusionViewerForm::updateBonesRemovalAction()
{
    if (!m_bonesRemovalAction)
        return;
    FusionSeries *fused = viewFusionSeries();
    // The answer changes as layers come and go, so showSeries, onLayerAdded and onLayerRemoved
    // each call this method.
    const bool available = fused && fused->isBonesRemovalAvailable();
    m_bonesRemovalAction->setVisible(available);
    m_bonesRemovalAction->setEnabled(available);
    if (!available)
        m_bonesRemovalAction->setChecked(false);
}

void FusionViewerForm::onBonesRemovalMode(bool on)
{
    if (FusionSeries *fused = viewFusionSeries()) {
        fused->setBonesRemovalMode(on);
        m_seriesView->invalidateImages();
    }
}

void FusionViewerForm::onBonesRemovalOptions()
{
    FusionSeries *fused = viewFusionSeries();
    if (!fused)
        return;
    BonesRemovalOptionsDialog dialog(fused->minBonesDensity(), this);
    if (DialogRunner::exec(&dialog) != QDialog::Accepted)
        return;
    // The value is stored even while the mode is off. It is part of frameCacheKey in bone removal,
    // so frames folded at the old minimum are not taken for new ones.
    fused->setMinBonesDensity(dialog.minDensity());
    m_seriesView->invalidateImages();
}
