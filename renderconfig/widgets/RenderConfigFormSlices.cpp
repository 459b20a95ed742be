// The "Slices:" panel of the editor form: the previewed series with its
// tools, and the histograms drawn behind the charts.

#include "RenderConfigForm.h"

#include "ActionGroup.h"
#include "BaseControllerTool.h"
#include "BaseROITool.h"
#include "BaseToolView.h"
#include "ChartView.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "Logger.h"
#include "PointValueTool.h"
#include "ResourceIcons.h"
#include "ROIEllipseTool.h"
#include "ROIPolygonTool.h"
#include "ROIRectangleTool.h"
#include "RampChart.h"
#include "RenderConfigSelectPanel.h"
#include "Rescale.h"
#include "Series.h"
#include "Study.h"
#include "ToolAction.h"
#include "WLSelectDialog.h"

#include <QAction>
#include <QGroupBox>
#include <QIcon>
#include <QResizeEvent>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Histograms get one counter per value; beyond this, as for the colour
// tables, 32-bit data would ask for gigabytes.
constexpr qint64 MaxHistogramBins = qint64(1) << 24;

} // namespace

// Builds the slice preview of the editor form and keeps two histograms behind its charts up to
// date. createSlicesPanel() makes the series view, the tools and their tool bar, and wires the
// tool signals to the handlers further down. Common chart 0 holds the histogram of the stored
// values, common chart 1 that of the drawn region. Both are plotted over rescaled values, with
// heights divided by their own largest counter, so they share one axis running from 0 to 1. A new
// frame in the first image view triggers a recount of the region.
QWidget *RenderConfigForm::createSlicesPanel(QWidget *parent)
{
    auto *box = new QGroupBox(tr("Slices:"), parent);
    box->setObjectName(QStringLiteral("Slices"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *toolBar = new QToolBar(box);
    toolBar->setIconSize(QSize(32, 32));

    m_seriesView = new ImageSeriesView(box);
    m_seriesView->setForm(this);
    m_seriesView->setTitleButtonsVisible(false);
    m_seriesView->setLabelsVisible(true);
    m_seriesView->setSeries(m_study, m_seriesUID, 0);
    // Only the first image view is followed, so a frame change in another one does not recount the
    // region.
    if (ImageView *first = m_seriesView->imageView(0))
        connect(first, &ImageView::imageFrameChanged, this, &RenderConfigForm::onImageFrameChanged);

    // The action installs the tool's painters through onToolActivated.
    auto toolAction = [this](BaseControllerTool *tool) {
        // Each tool gets the same three links: a start or a deactivation clears the region
        // histogram, a finish computes it. The point value tool is wired too; onRoiToolFinished()
        // returns early for a tool whose current painter is no BaseROITool.
        auto *action = new ToolAction(tool, this, false);
        connect(tool, &BaseControllerTool::started, this, &RenderConfigForm::onRoiToolStarted);
        connect(tool, &BaseControllerTool::finished, this, &RenderConfigForm::onRoiToolFinished);
        connect(tool, &BaseControllerTool::deactivated, this, &RenderConfigForm::onRoiToolDeactivated);
        return action;
    };
    m_roiRectangleTool = new ROIRectangleTool(this, true);
    m_roiRectangleAction = toolAction(m_roiRectangleTool);
    m_roiEllipseTool = new ROIEllipseTool(this, true);
    m_roiEllipseAction = toolAction(m_roiEllipseTool);
    m_roiPolygonTool = new ROIPolygonTool(this, true);
    m_roiPolygonAction = toolAction(m_roiPolygonTool);
    m_pointValueTool = new PointValueTool(this);
    ToolAction *pointValueAction = toolAction(m_pointValueTool);
    m_toolGroup = new ActionGroup(box);
    m_toolGroup->setExclusiveMode(1);
    // Range-for over a braced list needs one common element type, which the casts to QAction *
    // provide.
    for (QAction *action : {static_cast<QAction *>(m_roiRectangleAction), static_cast<QAction *>(m_roiEllipseAction),
                            static_cast<QAction *>(m_roiPolygonAction), static_cast<QAction *>(pointValueAction)})
        m_toolGroup->addAction(action);

    m_fitAction = new QAction(ResourceIcons::icon(QStringLiteral(":/VolumeViewerModule/images/zoom-24")), tr("Fit to screen"), this);
    m_fitAction->setToolTip(tr("Fit to screen"));
    connect(m_fitAction, &QAction::triggered, this, &RenderConfigForm::onSeriesZoomFit);
    m_windowLevelAction = new QAction(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/window_level_custom")),
                                      tr("Window level"), this);
    m_windowLevelAction->setToolTip(tr("Set window level"));
    connect(m_windowLevelAction, &QAction::triggered, this, &RenderConfigForm::setWL);

    toolBar->addActions(m_toolGroup->actions());
    toolBar->addSeparator();
    toolBar->addAction(m_fitAction);
    toolBar->addSeparator();
    toolBar->addAction(m_windowLevelAction);
    // Stretch 0 against 1: the tool bar keeps its own height and the series view takes the
    // remaining space.
    layout->addWidget(toolBar, 0);
    layout->addWidget(m_seriesView, 1);
    return box;
}

void RenderConfigForm::showPreviewedFrame(const DicomFrameRef &frame)
{
    if (!m_study || !m_seriesView)
        return;
    const QSharedPointer<Series> series = m_study->series(m_seriesUID);
    if (!series)
        return;
    int index = 0, group = 0, position = 0;
    // A frame that is not found falls back to the start of the series; resetting all three numbers
    // discards whatever the failed search left in them.
    if (!series->findFrame(m_seriesView->sequenceKind(), frame, index, group, position))
        index = group = position = 0;
    // The view takes the phase (the group) before the frame.
    m_seriesView->setStartImage(index, group, position);
}

// Each image view gets a painter of its own, hence one createPaintTool() call per view.
void RenderConfigForm::onToolActivated(BaseControllerTool *tool)
{
    if (!m_seriesView || !tool)
        return;
    for (int i = 0; i < m_seriesView->imagesPerPage(); ++i) {
        if (ImageView *view = m_seriesView->imageView(i)) {
            view->addPaintTool(tool->createPaintTool());
            view->update();
        }
    }
}

// Undoes onToolActivated(). The tool's id is enough to find the painters, so no pointers to them
// are kept here.
void RenderConfigForm::onToolDeactivated(BaseControllerTool *tool)
{
    if (!m_seriesView || !tool)
        return;
    for (int i = 0; i < m_seriesView->imagesPerPage(); ++i) {
        if (ImageView *view = m_seriesView->imageView(i)) {
            view->removePaintTool(tool->id());
            view->update();
        }
    }
}

void RenderConfigForm::resizeEvent(QResizeEvent *event)
{
    // Every resize fits the images again, which replaces a zoom chosen by the user.
    onSeriesZoomFit();
    Form::resizeEvent(event);
}

void RenderConfigForm::onSeriesZoomFit()
{
    // A negative zoom is no scale factor; -1.0 asks the view to fit the image.
    if (m_seriesView)
        m_seriesView->setZoom(-1.0);
}

// Counts the stored values into one bin each and sets the axis of the charts from their range. An
// early return leaves the previous chart and axis in place.
void RenderConfigForm::buildVolumeHistogram()
{
    const QSharedPointer<Series> series = m_study ? m_study->series(m_seriesUID) : QSharedPointer<Series>();
    if (!series || !m_chartView)
        return;
    int low = 0, high = 0;
    series->valueRange(low, high);
    // Widened before subtracting: the full 32-bit range holds 4294967296 values, more than an int
    // can express.
    const qint64 count = qint64(high) - low + 1;
    if (count < 1 || count > MaxHistogramBins) {
        Logger::warn() << "RenderConfigForm::buildVolumeHistogram() - Series " << series->seriesInstanceUid()
                       << ": no histogram of the stored values " << low << " to " << high << ", "
                       << count << " counters exceed the limit of " << MaxHistogramBins;
        return;
    }
    std::vector<int> bins(size_t(count), 0);
    // Bin k counts the stored value low + k; the rescale is applied later, when the points are
    // made.
    const bool counted = series->frameHistogram(bins.data(), low, high, m_objectType, m_objectUID);
    const Rescale rescale(series->imageInfo());

    auto *ramp = new RampChart;
    ramp->setName(QStringLiteral("Volume"));
    ramp->setPenColor(Qt::blue);
    ramp->setBrushColor(Qt::lightGray);
    ramp->setFillAlpha(255);
    ramp->setOwnVerticalScale(true);
    // When counting fails, a ramp without points still replaces the old one, and the axis is set
    // all the same.
    if (counted) {
        // Counters are unsigned: a frame of more than 2^31 pixels wraps them.
        const unsigned largest = unsigned(*std::max_element(bins.begin(), bins.end(), [](int a, int b) {
            return unsigned(a) < unsigned(b);
        }));
        QVector<QPointF> points(static_cast<int>(count));
        for (qint64 k = 0; k < count; ++k) {
            const unsigned value = unsigned(bins[size_t(k)]);
            // Counters 5, 20 and 10 become heights 0.25, 1 and 0.5. The test of largest avoids 0/0
            // when nothing was counted.
            points[int(k)] = QPointF(rescale.apply(double(low + k)), largest ? double(value) / largest : 0.0);
        }
        ramp->setPoints(points);
        // The heights are only shares of the maximum, so the raw counter is stored with the point
        // as well.
        for (qint64 k = 0; k < count; ++k)
            ramp->pointStyle(int(k)).value = unsigned(bins[size_t(k)]);
    }

    const double width = std::trunc(rescale.scale(double(high) - low));
    // Clamped as a double first, since converting a value beyond the int range is undefined.
    // Example: stored values 0 to 4000 with slope 1 and intercept -1024 give width 4000 and centre
    // -1024 + 2000 = 976.
    m_absoluteFrameWidth = int(std::min(width, double(std::numeric_limits<int>::max())));
    m_absoluteFrameCenter = rescale.apply(low) + m_absoluteFrameWidth * 0.5;
    m_chartView->setDataRange(m_absoluteFrameCenter, m_absoluteFrameWidth);
    m_chartView->setVerticalMaximum(1.0);
    m_chartView->setCommonChart(0, ramp);
}

// Counts the values inside the region held by the tool's current painter. It runs after drawing
// and again on a frame change, so a null tool or one without a region is an ordinary case and just
// returns.
void RenderConfigForm::onRoiToolFinished(BaseControllerTool *tool)
{
    auto *roi = tool ? qobject_cast<BaseROITool *>(tool->currentPaintTool()) : nullptr;
    const QSharedPointer<Series> series = m_study ? m_study->series(m_seriesUID) : QSharedPointer<Series>();
    if (!roi || !series || !m_chartView)
        return;
    const SeriesImageInfo info = series->imageInfo();
    if (!info.isValid())
        return;
    int low = 0, high = 0;
    series->valueRange(low, high);
    const Rescale rescale(info);
    // Real-world values: a steep rescale makes the range far wider than the
    // stored one, and its ends need not fit an int.
    const double first = std::trunc(rescale.apply(low));
    const double last = std::trunc(rescale.apply(high));
    // Both ends are included: -1024 to 3071 makes 4096 counters.
    const double count = last - first + 1.0;
    // Written as a negation so that NaN is turned away too; count < 1.0 would be false for it.
    if (!(count >= 1.0))
        return;
    // The ends are tested as well as the count, because a short range around 3e9 needs few
    // counters but its ends do not fit the int arguments of computeHistogram().
    if (count > double(MaxHistogramBins) || first < std::numeric_limits<int>::min()
        || last > std::numeric_limits<int>::max()) {
        Logger::warn() << "RenderConfigForm::onRoiToolFinished() - Series " << series->seriesInstanceUid()
                       << ": no histogram of the region over the values " << first << " to " << last
                       << ", beyond the limit of " << MaxHistogramBins << " counters";
        return;
    }
    std::vector<int> bins(size_t(count), 0);
    // Leaves before the ramp is allocated, so a failure has nothing to clean up.
    if (!roi->computeHistogram(int(first), int(last), bins.data()))
        return;

    auto *ramp = new RampChart;
    ramp->setName(QStringLiteral("ROI"));
    ramp->setPenColor(Qt::darkGreen);
    ramp->setBrushColor(Qt::green);
    ramp->setFillAlpha(32);
    ramp->setOwnVerticalScale(false);
    const unsigned largest = unsigned(*std::max_element(bins.begin(), bins.end(), [](int a, int b) {
        return unsigned(a) < unsigned(b);
    }));
    QVector<QPointF> points(static_cast<int>(bins.size()));
    // The bins already run over rescaled values, so x is simply first + k, unlike in
    // buildVolumeHistogram().
    for (size_t k = 0; k < bins.size(); ++k)
        points[int(k)] = QPointF(first + double(k), largest ? double(unsigned(bins[k])) / largest : 0.0);
    ramp->setPoints(points);
    for (size_t k = 0; k < bins.size(); ++k)
        ramp->pointStyle(int(k)).value = unsigned(bins[k]);
    m_chartView->setCommonChart(1, ramp);
    m_chartView->update();
}

// Removes the region histogram, since it no longer matches what is being drawn. The argument is
// not used, which lets onRoiToolDeactivated() share the code.
void RenderConfigForm::onRoiToolStarted(BaseControllerTool *)
{
    if (!m_chartView)
        return;
    m_chartView->setCommonChart(1, nullptr);
    m_chartView->update();
}

void RenderConfigForm::onRoiToolDeactivated(BaseControllerTool *tool)
{
    onRoiToolStarted(tool);
}

void RenderConfigForm::onImageFrameChanged()
{
    // The region stays but the pixels under it are different ones, so it is counted again.
    onRoiToolFinished(activeTool());
}

void RenderConfigForm::setWL()
{
    if (!m_selectPanel)
        return;
    WLSelectDialog dialog(true, this);
    dialog.setRecommendedWindowLevel(m_selectPanel->recommendedWindowLevel());
    dialog.buildUi();
    // The result is ignored on purpose of the flow: without a previewed frame the dialog still
    // opens, only with no image or current window level set.
    m_selectPanel->prepareWindowLevelDialog(dialog);
    // exec() runs an event loop in which the panel may go away, hence the second test. Cancelling
    // changes nothing.
    if (dialog.exec() == QDialog::Accepted && m_selectPanel)
        m_selectPanel->setWindowLevel(dialog.windowLevel());
}
