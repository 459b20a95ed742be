/*
 * Builds a grid of image cells for one series and keeps it in step with the loaders that read the
 * series. setSeries() makes the controls, then the grid, and starts a loader last; the loader's
 * reports come back through slots that fill the cells and, at its end, move the view to the
 * prepared order. A frame is addressed by sequence kind, image index, phase and frame number, and
 * m_startImage is the index in the first cell. m_loader names the loader whose reports count, and
 * m_windowLoader is started only while m_loader is null. Most changes just mark the layers dirty
 * and leave the work to the next paint.
 */
#include "ImageSeriesView.h"

#include "ArrowPaintTool.h"
#include "CinePlayerSteps.h"
#include "CobbAnglePaintTool.h"
#include "CornerPaintTool.h"
#include "DicomFrameAttributes.h"
#include "DicomInfoTemplate.h"
#include "Form.h"
#include "ImageDicomInfoTemplate.h"
#include "ImageFrameSlider.h"
#include "ImageView.h"
#include "KeptOriginalNotes.h"
#include "LoadSeriesImagesThread.h"
#include "ModuleFormThread.h"
#include "OrientationsPaintTool.h"
#include "PointValuePaintTool.h"
#include "ProgressIndicator.h"
#include "ProgressPanel.h"
#include "ROIEllipsePaintTool.h"
#include "ROIPolygonPaintTool.h"
#include "ROIRectanglePaintTool.h"
#include "RenderConfig.h"
#include "RenderConfigManager.h"
#include "RulerPaintTool.h"
#include "ScalePaintTool.h"
#include "Series.h"
#include "SeriesLinkagePaintTool.h"
#include "SeriesLoadContext.h"
#include "SeriesLoadHook.h"
#include "SeriesLoaderGroup.h"
#include "SeriesViewRules.h"
#include "SettingsStore.h"
#include "Study.h"
#include "StudyView.h"
#include "TextPaintTool.h"
#include "TimerWidget.h"
#include "TitleWidget.h"

#include <QBitmap>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace SeriesViewRules;

namespace {

const QList<int> kPlayerSpeeds = {5, 10, 20, 25};

} // namespace

// The wheel and scrolling settings are read once here, so a later change of the stored values does
// not reach a view that already exists.
ImageSeriesView::ImageSeriesView(QWidget *parent)
    : SeriesView(parent), m_keptOriginalNotes(new KeptOriginalNotes(this))
{
    connect(m_keptOriginalNotes, &KeptOriginalNotes::found, this, &ImageSeriesView::markLayersDirty);
    SettingsStore *settings = SettingsStore::instance();
    m_scrollOneImage = settings->value(QStringLiteral("View/Image_scrolling")).toInt();
    m_wheelOperations = wheelOperations(
            settings->value(QStringLiteral("Form/BaseImageForm/Wheel_operation")).toInt(),
            settings->value(QStringLiteral("Form/BaseImageForm/Alt_wheel_operation")).toInt());
}

ImageSeriesView::~ImageSeriesView()
{
    stopWindowLoader();
}

// ---------------------------------------------------------------------------
// Series and controls

int ImageSeriesView::openingStartImage(const Series &series, const DicomFrameRef &frame)
{
    // A new view takes the prepared order at once when the series has it
    // already: the index must be one of that order, or the view would show
    // another image than the one asked for.
    const int kind = series.hasFrameSequence(kPreparedSequenceKind) ? kPreparedSequenceKind : 0;
    int index = 0;
    int group = 0;
    int frameNumber = 0;
    if (!series.findFrame(kind, frame, index, group, frameNumber))
        return 0;
    return index;
}

DicomFrameRef ImageSeriesView::openingFrame(const Series &series, const DicomFrameRef &frame)
{
    // The same order is chosen as in openingStartImage(), because an index means nothing without
    // its sequence kind. Phase and frame are 0, so the result can differ from the frame asked for:
    // frame 7 of the image at index 3 gives frame 0 of that image.
    const int kind = series.hasFrameSequence(kPreparedSequenceKind) ? kPreparedSequenceKind : 0;
    return series.frameRef(kind, openingStartImage(series, frame), 0, 0);
}

void ImageSeriesView::setSeries(const QSharedPointer<Study> &study, const QString &seriesUid,
                                int startImage)
{
    SeriesView::setSeries(study, seriesUid, startImage);
    // A series of source kind 3 that is not available yet is loaded by the hook's thread; any
    // other series goes through loadSeriesImages(). The choice is made once here and used again at
    // the end of the method.
    const bool hookLoads = m_series && m_series->sourceKind() == 3 && !m_series->isAvailable();
    m_buildingBeforeLoader = m_series && !hookLoads;
    m_seriesWindowKnown = false;

    m_framePlayer = new TimerWidget(this);
    if (m_series) {
        // An order that is prepared already has to be taken before anything below asks for a
        // frame, since startImage is an index into it.
        if (m_series->hasFrameSequence(m_preparedSequenceKind))
            m_sequenceKind = m_preparedSequenceKind;
        connect(m_series.data(), &Series::dcmObjectAdded, this,
                &ImageSeriesView::onDcmObjectAddedToSeries);
    }
    m_framePlayer->setSpeedTexts(tr("User defined"), tr("Set frames per second"),
                                 tr("Frames per second:"));
    // The real speed is the file's: a header not read yet sets the player up
    // once the loader has read it.
    if (isHeaderReady(m_startImage, 0))
        setUpFramePlayer();
    connect(m_framePlayer, &TimerWidget::timeout, this, &ImageSeriesView::onImageFramePlayerTimeout);
    connect(m_framePlayer, &TimerWidget::timerStarted, this, &ImageSeriesView::onImageFramePlayerStart);
    connect(m_framePlayer, &TimerWidget::beforeTimerStart, this,
            &ImageSeriesView::onBeforeImageFramePlayerStart);

    // Made before createControls(), which builds the grid: setArrangement() assigns frames to the
    // new cells only when this slider exists.
    m_frameSlider = new ImageFrameSlider(this);
    m_frameSlider->setOrientation(Qt::Horizontal);
    m_frameSlider->setObjectName(QStringLiteral("PhaseSlider"));
    m_frameSlider->setSingleStep(1);
    m_frameSlider->setPageStep(1);
    m_frameSlider->hide();
    m_framePlayer->hide();
    auto *frameLayout = new QHBoxLayout;
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(3);
    frameLayout->addWidget(m_framePlayer);
    frameLayout->addWidget(m_frameSlider);
    // Qt calls slots in the order they were connected, so listeners of imageFrameChanged hear of a
    // new frame after the view's own slot has run.
    connect(m_frameSlider, &QSlider::valueChanged, this, &ImageSeriesView::onFrameSliderValueChanged);
    connect(m_frameSlider, &QSlider::valueChanged, this, &ImageSeriesView::imageFrameChanged);

    m_progressBar = new QProgressBar(this);
    m_progressBar->setFixedSize(150, 16);
    m_progressBar->hide();
    m_progressIndicator = new ProgressIndicator(this);
    m_progressIndicator->hide();
    m_titleLayout->addWidget(m_progressBar);
    m_titleLayout->addWidget(m_progressIndicator);
    m_titleLayout->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_titleWidget);
    layout->addLayout(frameLayout);
    layout->addWidget(m_progressPanel);
    layout->addLayout(m_contentLayout);

    m_grid = new QGridLayout(m_innerWidget);
    createControls();

    // Loading comes last because its reports use the sliders, the progress widgets and the cells
    // made above.
    if (m_series) {
        if (hookLoads)
            startHookLoader();
        else
            loadSeriesImages(m_study->series(seriesUid));
    }
    m_buildingBeforeLoader = false;
}

void ImageSeriesView::setUpFramePlayer()
{
    if (m_framePlayerSetUp)
        return;
    // The setup runs once per view: from setSeries() when the header is at hand, otherwise from
    // onLoadSeriesImagesThreadFinished(). The flag keeps the second caller from filling the
    // player's controls again.
    m_framePlayerSetUp = true;
    const ImageFrameInfo startInfo =
            m_series ? m_series->frameInfo(m_sequenceKind, m_startImage, m_phase, 0) : ImageFrameInfo();
    const QString realSpeed = CinePlayerSteps::realSpeedText(startInfo);
    if (!realSpeed.isEmpty())
        m_framePlayer->setRealSpeedText(realSpeed);
    m_framePlayer->setupControls(tr("%1 frame per second"), kPlayerSpeeds);
}

void ImageSeriesView::createControls()
{
    m_imageSlider = new QScrollBar(Qt::Vertical, this);
    if (m_series) {
        m_imageSlider->setMinimumHeight(30);
        // A first range only; setArrangement() sets the maximum again once the number of rows and
        // columns is known.
        m_imageSlider->setRange(0, lastPageIndex());
        m_imageSlider->setSingleStep(1);
        m_imageSlider->setPageStep(1);
        connect(m_imageSlider, &QScrollBar::valueChanged, this, &ImageSeriesView::onSliderValueChanged);
    } else {
        m_imageSlider->hide();
    }
    m_contentLayout->addWidget(m_imageSlider);

    m_phasePlayer = new TimerWidget(this);
    m_phasePlayer->setSpeedTexts(tr("User defined"), tr("Set frames per second"),
                                 tr("Frames per second:"));
    m_phasePlayer->setupControls(tr("%1 frame per second"), kPlayerSpeeds);
    connect(m_phasePlayer, &TimerWidget::timeout, this, &ImageSeriesView::onPhasePlayerTimeout);
    connect(m_phasePlayer, &TimerWidget::timerStarted, this, &ImageSeriesView::onPhasePlayerStart);
    connect(m_phasePlayer, &TimerWidget::beforeTimerStart, this,
            &ImageSeriesView::onBeforePhasePlayerStart);

    m_phaseSlider = new QSlider(Qt::Horizontal, this);
    m_phaseSlider->setObjectName(QStringLiteral("PhaseSlider"));
    if (m_series) {
        const int groups = groupCount();
        if (groups < 2) {
            m_phaseSlider->hide();
            m_phasePlayer->hide();
        }
        m_phaseSlider->setMinimumWidth(30);
        // Positions count from 0, so 4 groups give 0 to 3. The lower bound keeps a series without
        // groups at 0 to 0 instead of a maximum of -1.
        m_phaseSlider->setRange(0, std::max(0, groups - 1));
        m_phaseSlider->setSingleStep(1);
        m_phaseSlider->setPageStep(1);
        connect(m_phaseSlider, &QSlider::valueChanged, this,
                &ImageSeriesView::onPhaseSliderValueChanged);
    } else {
        m_phaseSlider->hide();
        m_phasePlayer->hide();
    }
    m_titleLayout->addWidget(m_phasePlayer);
    m_titleLayout->addWidget(m_phaseSlider);
    m_titleLayout->addSpacing(10);

    SeriesView::createControls();
    if (m_series)
        initWindowLevels();

    SettingsStore *settings = SettingsStore::instance();
    // A grid size copied from another view wins over the stored setting, which is read only when
    // the copied number is 0.
    const int rows = m_rows > 0 ? m_rows
                                : imageGridCount(settings->value(
                                          QStringLiteral("View/Image_arrangement/Row_count")));
    const int columns = m_columns > 0 ? m_columns
                                      : imageGridCount(settings->value(QStringLiteral(
                                                "View/Image_arrangement/Column_count")));
    // Both must be 0 before the call. setArrangement() returns at once when asked for the size it
    // already has, so a copied 2 by 3 grid would get no cells, and it takes sizes above 0 as the
    // sign that an older grid is being replaced.
    m_rows = 0;
    m_columns = 0;
    setArrangement(rows, columns);

    if (m_titleWidget)
        connect(m_titleWidget, &TitleWidget::clicked, this, &SeriesView::onTitleClicked);
    updateFrameSlider(-1);
}

// Has to run before the view builds its controls: the copied rows and columns are only numbers
// until createControls() passes them to setArrangement(). A source that is null or another kind of
// view gives nothing beyond what the base class copies.
void ImageSeriesView::copySettingsFrom(SeriesView *other)
{
    SeriesView::copySettingsFrom(other);
    auto *view = qobject_cast<ImageSeriesView *>(other);
    if (!view)
        return;
    m_displayMode = view->m_displayMode;
    m_dsaMaskIndex = view->m_dsaMaskIndex;
    m_dsaAutoAdjust = view->m_dsaAutoAdjust;
    m_columns = view->m_columns;
    m_rows = view->m_rows;
}

ImageView *ImageSeriesView::createImageView()
{
    auto *view = new ImageView(m_innerWidget);
    // The filter lets this view see a cell's events in eventFilter() before the cell handles them.
    view->installEventFilter(this);
    view->addPaintTool(new OrientationsPaintTool(nullptr));
    view->addPaintTool(new SeriesLinkagePaintTool(nullptr));
    view->addPaintTool(new ScalePaintTool(nullptr));
    view->addPaintTool(new ArrowPaintTool(nullptr));
    view->addPaintTool(new ROIPolygonPaintTool(nullptr, false));
    view->addPaintTool(new ROIEllipsePaintTool(nullptr, false));
    view->addPaintTool(new CornerPaintTool(nullptr));
    view->addPaintTool(new RulerPaintTool(nullptr));
    view->addPaintTool(new PointValuePaintTool(nullptr));
    view->addPaintTool(new ROIRectanglePaintTool(nullptr, true));
    view->addPaintTool(new ROIEllipsePaintTool(nullptr, true));
    view->addPaintTool(new ROIPolygonPaintTool(nullptr, true));
    view->addPaintTool(new TextPaintTool(nullptr));
    view->addPaintTool(new CobbAnglePaintTool(nullptr));
    return view;
}

void ImageSeriesView::setArrangement(int rows, int columns)
{
    // Grids come from the dialog (1..10) and the bounded settings; anything
    // else would page by zero images.
    rows = qBound(1, rows, 10);
    columns = qBound(1, columns, 10);
    if (!m_series || (rows == m_rows && columns == m_columns))
        return;

    // True only when a grid exists already. The first call, from createControls(), finds 0 by 0
    // and leaves the layers to the first paint.
    m_rebuilding = m_rows > 0 && m_columns > 0;
    for (SeriesObjectView *cell : qAsConst(m_objectViews))
        cell->hide();
    // A widget holds one layout at a time, so the old one has to go before the new grid is made
    // for m_innerWidget. Deleting a layout does not delete the widgets in it; the cells are
    // children of m_innerWidget and are deleted separately.
    delete m_grid;
    m_grid = nullptr;
    qDeleteAll(m_objectViews);
    m_objectViews.clear();

    if (rows > 1 || columns > 1) {
        m_innerWidget->setObjectName(QStringLiteral("InnerWidgetTransparent"));
        // A style sheet rule that selects by object name is not applied again when the name
        // changes, so the widget is taken through the style once more.
        m_innerWidget->style()->unpolish(m_innerWidget);
        m_innerWidget->style()->polish(m_innerWidget);
    }
    m_grid = new QGridLayout(m_innerWidget);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(1);
    m_rows = rows;
    m_columns = columns;

    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            ImageView *cell = createImageView();
            // Cells are filled row by row with consecutive images. With start image 4 in a 2 by 3
            // grid, row 1 and column 2 hold image 4 + 1 * 3 + 2 = 9. Near the end of a series the
            // index can pass the last image.
            const int image = m_startImage + r * columns + c;
            cell->setForm(m_form);
            cell->setSeriesView(this);
            if (m_frameSlider) {
                const int frame = m_frameSlider->value();
                cell->setFrame(frame, m_series->frameRef(m_sequenceKind, image, m_phase, frame),
                               readFrameInfo(image, frame));
            }
            if (m_labelsVisible)
                cell->setLabelsVisible(true);
            m_objectViews.append(cell);
            m_grid->addWidget(cell, r, c);
        }
    }

    if (m_form && m_form->activeTool())
        m_form->onToolActivated(m_form->activeTool());

    // Lowering the maximum can push the scroll bar's value down, and it then emits valueChanged.
    // The flag is off meanwhile to mark that move as a side effect and not a wish to scroll.
    m_followImageSlider = false;
    m_imageSlider->setMaximum(lastPageIndex());
    m_followImageSlider = true;
    // The scroll bar counts steps, not images: with a step of 4, start image 6 gives position 1.
    m_imageSlider->setValue(m_startImage / scrollStep());

    // A grid that replaces another gets its layers at once, while a first grid waits for the
    // paint. The flag stays set until the layers are built.
    if (m_rebuilding) {
        updateImageLayers();
        m_rebuilding = false;
    } else {
        markLayersDirty();
    }
    emit arrangementChanged();
}

ImageView *ImageSeriesView::imageView(int cell) const
{
    if (cell < 0 || cell >= m_objectViews.size())
        return nullptr;
    // The result is null for a number outside the grid and for a cell that is not an ImageView, so
    // callers have to test it.
    return dynamic_cast<ImageView *>(m_objectViews.at(cell));
}

int ImageSeriesView::groupCount() const
{
    return m_series ? m_series->groupCount(m_sequenceKind) : 0;
}

int ImageSeriesView::currentFrame() const
{
    return m_frameSlider ? m_frameSlider->value() : 0;
}

DicomFrameRef ImageSeriesView::frameRef() const
{
    if (!m_series)
        return DicomFrameRef();
    return m_series->frameRef(m_sequenceKind, m_startImage, m_phase, currentFrame());
}

ImageFrameInfo ImageSeriesView::frameInfo(int index) const
{
    if (!m_series)
        return ImageFrameInfo();
    // The index is a position in the current sequence, not a cell number; imageIndex() turns a
    // cell into one. Phase and frame are shared by the whole view.
    return m_series->frameInfo(m_sequenceKind, index, m_phase, currentFrame());
}

RasterImage ImageSeriesView::frameImage(int index) const
{
    if (!m_series)
        return RasterImage();
    return m_series->frameImage(m_sequenceKind, index, m_phase, currentFrame());
}

QString ImageSeriesView::unitText(int layer) const
{
    Series *series = m_series ? m_series->layer(layer) : nullptr;
    if (series && series->modality() == QLatin1String("CT"))
        return tr("HU");
    return QString();
}

// ---------------------------------------------------------------------------
// Loading

void ImageSeriesView::loadSeriesImages(const QSharedPointer<Series> &series)
{
    if (!series)
        return;
    // What the last load found no longer counts. The window loader is let go, and m_windowLimited
    // stays false until the new loader has finished and reported it.
    stopWindowLoader();
    m_windowLimited = false;
    auto *loader = new LoadSeriesImagesThread(series, m_preparedSequenceKind);
    // Set before the thread runs, so isLoading() is true from here on and the slots can tell this
    // loader's reports from those of an earlier one.
    m_loader = loader;
    // The cells of one form share the machine: a loader spreads over the
    // cores only while it is the form's only one.
    if (m_form)
        loader->setGroup(SeriesLoaderGroup::of(m_form));
    // The loader must know the image on show before it starts, as its decoding begins there.
    loader->setShownImage(frameRef());
    // The window is the view's series' own, not a fused layer's.
    if (series == m_series && !isSeriesWindowReady()) {
        loader->setFindsSeriesWindow(true);
        connect(loader, &LoadSeriesImagesThread::seriesWindowFound, this, &ImageSeriesView::onSeriesWindowFound);
    }
    connect(loader, &QThread::started, this, &ImageSeriesView::showProgressIndicator);
    // Automatic, not queued: the loader reports on this thread when it loads
    // alone, and a second hop through the event queue would put the last
    // reports behind threadFinished.
    connect(loader, &LoadSeriesThread::imageLoaded, this, &ImageSeriesView::onImageLoaded);
    connect(loader, &LoadSeriesThread::threadFinished, this,
            &ImageSeriesView::onLoadSeriesImagesThreadFinished);
    // The image on show is decoded first, there, and shown when the loader
    // reports it. The loader starts after the paint this turn asked for,
    // which is posted with a lower priority than a call: one more turn.
    m_pendingLoader = loader;
    QMetaObject::invokeMethod(
            this,
            [this] { QMetaObject::invokeMethod(this, &ImageSeriesView::startPendingLoader, Qt::QueuedConnection); },
            Qt::QueuedConnection);
}

void ImageSeriesView::startPendingLoader()
{
    LoadSeriesImagesThread *loader = m_pendingLoader;
    // Cleared before the test so that a loader is started once. After two loads in the same turn,
    // the first queued call starts the newer loader and the second finds null.
    m_pendingLoader.clear();
    // One stopped or replaced meanwhile is not started.
    if (loader && loader == m_loader && !loader->isStopped())
        loader->start(QThread::InheritPriority);
}

void ImageSeriesView::onSeriesWindowFound()
{
    auto *loader = qobject_cast<LoadSeriesImagesThread *>(sender());
    WindowLevel window;
    // A report from a loader that has been replaced is dropped, as its window may belong to a
    // series no longer on show.
    if (!loader || loader != m_loader || !loader->seriesWindow(&window))
        return;
    // The window comes first, because a cell shows its frame only once the series' window is
    // known; the frames decoded so far can then be taken.
    applySeriesWindow(window);
    takeArrivedFrames();
}

void ImageSeriesView::startHookLoader()
{
    ModuleFormThread *thread = createSeriesLoadHook();
    if (!thread)
        return;
    m_loader = thread;
    connect(m_series.data(), &Series::dcmObjectAdded, this, &ImageSeriesView::onNeedRenderImage);
    SeriesLoadContext context;
    context.studyTitle = m_studyTitle;
    context.study = m_study;
    context.seriesUid = m_seriesUid;
    thread->setLoadContext(context);
    m_progressBar->setRange(0, 2 * m_series->objectCount());
    connect(thread, &QThread::started, this, &ImageSeriesView::showProgressBar);
    // A hook may supply a thread of another class, and only a LoadSeriesThread has these two
    // signals.
    if (auto *loader = qobject_cast<LoadSeriesThread *>(thread)) {
        connect(loader, &LoadSeriesThread::imageLoaded, this, &ImageSeriesView::onImageLoaded);
        connect(loader, &LoadSeriesThread::threadFinished, this,
                &ImageSeriesView::onLoadSeriesImagesThreadFinished);
    }
    m_hookLoading = true;
    thread->start();
}

bool ImageSeriesView::isLoading() const
{
    return m_loader != nullptr;
}

void ImageSeriesView::onImageLoaded(int currentImage, int)
{
    if (m_progressBar->isVisible())
        m_progressBar->setValue(currentImage);
    // The count starts at 1. The first report brings the window levels up to date without waiting
    // for the rest of the series.
    if (currentImage == 1)
        initWindowLevels();
    takeArrivedFrames();
}

void ImageSeriesView::onLoadSeriesImagesThreadFinished(LoadSeriesThread *thread)
{
    // Only the current loader may end the loading state; a late report from a replaced one would
    // otherwise hide the progress of its successor.
    if (!thread || thread != m_loader)
        return;
    // refreshSeries() sets this flag when the series changed during the load. The same thread
    // object runs again, and m_loader stays set, so the view still counts as loading and the steps
    // below wait for the second run.
    if (m_restartLoader) {
        m_restartLoader = false;
        thread->start(QThread::InheritPriority);
        return;
    }
    m_hookLoading = false;
    m_progressBar->hide();
    m_progressIndicator->stopAnimation();
    m_progressIndicator->hide();
    // Has to be read before the loader is given up. A hook's thread is not of this class and
    // leaves the value as it was.
    if (auto *loader = qobject_cast<LoadSeriesImagesThread *>(thread))
        m_windowLimited = loader->isWindowLimited();
    // This slot is called by the thread object's own signal, so the object must not be destroyed
    // until control is back in the event loop.
    thread->deleteLater();
    // Must be null before updateSeriesView() below, which moves to the prepared order only when no
    // loader is set.
    m_loader = nullptr;
    m_cellsWaiting = false;
    initWindowLevels();
    // The header was not read when the view was built, so the player gets its real speed now. The
    // layout is told as well, because sizeHint() depends on the same header.
    if (!m_framePlayerSetUp) {
        setUpFramePlayer();
        updateGeometry();
    }
    updateSeriesView();
    updateFrameSlider(-1);
    emit seriesSortingFinished();
    // Lists that count the series' images (the quick series list) refresh now.
    if (m_series)
        emit seriesLoaded(m_series->seriesInstanceUid());
}

void ImageSeriesView::followShownImage()
{
    const DicomFrameRef shown = frameRef();
    if (auto *loader = qobject_cast<LoadSeriesImagesThread *>(m_loader)) {
        loader->setShownImage(shown);
        return;
    }
    // A window loader is needed only when no other loader is at work and the last load could not
    // keep all its frames.
    if (m_loader || !m_windowLimited || !m_series || !shown.isValid())
        return;
    if (!m_windowLoader) {
        m_windowLoader = new LoadSeriesImagesThread(m_series, m_preparedSequenceKind);
        m_windowLoader->setWindowOnly(true);
        if (m_form)
            m_windowLoader->setGroup(SeriesLoaderGroup::of(m_form));
        connect(m_windowLoader, &LoadSeriesThread::threadFinished, this,
                &ImageSeriesView::onWindowLoaderFinished);
    }
    m_windowLoader->setShownImage(shown);
    // A loader still running is not started a second time. When it ends, onWindowLoaderFinished()
    // compares the image it planned around with the one on show and runs it again if they differ.
    if (!m_windowLoader->isRunning())
        m_windowLoader->start(QThread::LowPriority);
}

void ImageSeriesView::onWindowLoaderFinished(LoadSeriesThread *thread)
{
    // A run started after this one ended is still under way.
    if (!thread || thread != m_windowLoader || thread->isRunning())
        return;
    // The image moved after the last plan: one more run around it.
    if (m_windowLoader->plannedImage() != frameRef()) {
        m_windowLoader->setShownImage(frameRef());
        m_windowLoader->start(QThread::LowPriority);
        return;
    }
    m_windowLoader = nullptr;
    thread->deleteLater();
}

void ImageSeriesView::stopWindowLoader()
{
    if (!m_windowLoader)
        return;
    LoadSeriesImagesThread *loader = m_windowLoader;
    // The member is cleared and the signals are cut before release(), so nothing the loader still
    // emits acts on this view. A call already queued survives a disconnect, but the pointer test
    // in onWindowLoaderFinished() discards it.
    m_windowLoader = nullptr;
    disconnect(loader, nullptr, this, nullptr);
    loader->release();
}

void ImageSeriesView::updateSeriesView()
{
    if (!m_series)
        return;
    // The frame on show is noted in the old order, before the sequence kind may change, and looked
    // up again in the new one. An image at index 0 before the sort may be at 57 after it; with a
    // scroll step of 4 the view then goes to page 57 / 4 = 14.
    const DicomFrameRef ref = m_series->frameRef(m_sequenceKind, m_startImage, m_phase, currentFrame());
    // While a loader is set the order stays as it is, so the images do not change places under the
    // user in the middle of a load.
    if (!m_loader)
        m_sequenceKind = m_series->hasFrameSequence(m_preparedSequenceKind) ? m_preparedSequenceKind : 0;

    m_followImageSlider = false;
    m_imageSlider->setMaximum(lastPageIndex());
    m_followImageSlider = true;
    if (ref.isValid()) {
        int index = 0;
        int group = 0;
        int frame = 0;
        if (!m_series->findFrame(m_sequenceKind, ref, index, group, frame)) {
            // A frame the series no longer holds sends the view back to the first image, phase and
            // frame, whatever the failed search left in these variables.
            index = 0;
            group = 0;
            frame = 0;
        }
        // The image shown first stays in view: the page that holds it.
        const int page = index / scrollStep();
        m_imageSlider->setValue(page);
        // A scroll bar already on that page does not move, and a start inside
        // the page may then lie past the image the sort moved forward.
        if (index < m_startImage || index >= m_startImage + imagesPerPage())
            setStartImage(page * scrollStep(), m_phase, -1);
        if (m_phaseSlider)
            m_phaseSlider->setValue(group);
        if (m_frameSlider)
            m_frameSlider->setValue(frame);
    }
    m_imageSlider->show();
    // Counted again here because the number of groups belongs to the sequence kind, which may have
    // just changed.
    const int groups = groupCount();
    if (groups >= 2) {
        m_phaseSlider->setMaximum(groups - 1);
        m_phaseSlider->show();
        m_phasePlayer->show();
    } else {
        m_phaseSlider->hide();
        m_phasePlayer->hide();
    }
    markLayersDirty();
}

void ImageSeriesView::updateViewFromSeries()
{
    if (!m_series)
        return;
    m_series->resetDerivedSequences();
    // Prepared here and not by a loader, and after the reset, so that updateSeriesView() finds the
    // new order ready and can place the shown frame in it.
    m_series->prepareFrameSequence(m_preparedSequenceKind);
    updateSeriesView();
    // Its files may have changed: the frames are taken from the series again.
    markLayersDirty();
}

void ImageSeriesView::refreshSeries(const QString &seriesUid)
{
    if (!m_series || seriesUid != m_seriesUid)
        return;
    // Both maximums count from 0, hence the + 1. With one image a step, 20 scroll positions and 3
    // phases stand for 60 images; if the series also counts 60, nothing is loaded again.
    const int shown = (m_imageSlider->maximum() + 1) * (m_phaseSlider->maximum() + 1);
    if (shown == m_series->imageObjectCount())
        return;
    m_series->resetDerivedSequences();
    // A load under way is not replaced: the flag makes onLoadSeriesImagesThreadFinished() start
    // the same thread once more.
    if (m_loader)
        m_restartLoader = true;
    else
        loadSeriesImages(m_series);
}

void ImageSeriesView::replaceSeries(const QSharedPointer<Series> &series, int startImage)
{
    // Stopped before the base class exchanges the series, since the window loader was made for the
    // old one.
    stopWindowLoader();
    m_windowLimited = false;
    SeriesView::replaceSeries(series, startImage);
    const bool hookLoads = m_series && m_series->sourceKind() == 3 && !m_series->isAvailable();
    m_buildingBeforeLoader = m_series && !hookLoads;
    m_seriesWindowKnown = false;
    initWindowLevels();
    updateSeriesView();
    markLayersDirty();
    // A restart asked for on behalf of the old series must not make the new loader run twice.
    m_restartLoader = false;
    if (m_series) {
        if (hookLoads)
            startHookLoader();
        else
            loadSeriesImages(m_series);
    }
    m_buildingBeforeLoader = false;
}

void ImageSeriesView::onDcmObjectAddedToSeries(const QString &)
{
    updateCornerTexts();
}

void ImageSeriesView::onNeedRenderImage(const QString &sopInstanceUid)
{
    // A rebuild of every cell is already due: narrowing it to this object's
    // cells would leave the others showing the state before the change.
    if (m_layersDirty && m_pendingObjectUids.isEmpty()) {
        update();
        return;
    }
    // An empty list with the dirty flag set means every cell, while a filled list limits the
    // rebuild to the cells of the objects in it. The name therefore has to go in together with the
    // flag.
    m_pendingObjectUids.append(sopInstanceUid);
    m_layersDirty = true;
    update();
}

void ImageSeriesView::showProgressBar()
{
    m_progressBar->show();
}

void ImageSeriesView::showProgressIndicator()
{
    m_progressIndicator->show();
    m_progressIndicator->startAnimation();
}

void ImageSeriesView::hideProgressWidgets()
{
    m_progressBar->hide();
    m_progressIndicator->stopAnimation();
    m_progressIndicator->hide();
}

QSize ImageSeriesView::sizeHint() const
{
    if (m_series) {
        // The hint shows every cell at full image size: 2 rows and 3 columns of 512 by 512 images
        // ask for 1536 by 1024. Without a valid image size the fixed hint below applies.
        const ImageFrameInfo info = readFrameInfo(m_startImage, 0);
        if (info.size.isValid())
            return QSize(m_columns * info.size.width(), m_rows * info.size.height());
    }
    return QSize(100, 100);
}

QSize ImageSeriesView::minimumSizeHint() const
{
    return QSize(50, 50);
}
