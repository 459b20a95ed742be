// How an image series view moves through its series: start image, phase
// and frame, the scroll bar and sliders, the wheel, clicks and drags, and the
// steps of the cine players.
#include "ImageSeriesView.h"

#include "CinePlayerSteps.h"
#include "Form.h"
#include "ImageFrameSlider.h"
#include "ImageView.h"
#include "Series.h"
#include "SeriesViewRules.h"
#include "StudyView.h"
#include "TimerWidget.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

using namespace SeriesViewRules;

void ImageSeriesView::repaintStudyView()
{
    if (m_studyView)
        m_studyView->update();
}

// The qualified name is required: inside the class the plain name finds this method and not the
// rule.
int ImageSeriesView::scrollStep() const
{
    return SeriesViewRules::scrollStep(m_scrollOneImage != 0, m_rows, m_columns);
}

// Pages are counted from the images of group 0. Without a series the only page is 0.
int ImageSeriesView::lastPageIndex()
{
    if (!m_series)
        return 0;
    return SeriesViewRules::lastPageIndex(m_series->frameCount(m_sequenceKind, 0), m_rows,
                                          m_columns, m_scrollOneImage != 0);
}

// The one place where start image and phase change. A negative frame means that the current one is
// kept, so with start and phase unchanged such a call does nothing.
void ImageSeriesView::setStartImage(int start, int phase, int frame)
{
    if (start == m_startImage && phase == m_phase
        && (frame < 0 || (m_frameSlider && frame == m_frameSlider->value())))
        return;
    // Stored before the sliders move, because their slots compare against these members:
    // onPhaseSliderValueChanged() finds the value equal to m_phase and stops there.
    m_startImage = start;
    m_phase = phase;
    if (m_syncSliders && m_series) {
        // Moving the slider calls its slot, which would set the start to value * scrollStep(), and
        // that need not be the start asked for. The flag keeps the slot quiet meanwhile.
        m_followImageSlider = false;
        m_imageSlider->setValue(scrollBarValue(start, m_series->frameCount(m_sequenceKind, 0),
                                               m_rows, m_columns, m_scrollOneImage != 0));
        m_followImageSlider = true;
        if (m_phaseSlider)
            m_phaseSlider->setValue(phase);
    }
    // Must follow the change of m_startImage, whose frame count gives the slider its range.
    updateFrameSlider(frame);
    followShownImage();
    emit startImageChanged(m_seriesUid, start);
    markLayersDirty();
}

// Negative counts go back. The study view is repainted here because setStartImage() does not do
// it.
void ImageSeriesView::scrollBy(int images)
{
    if (!m_series)
        return;
    const int target = scrollTarget(m_startImage, images, m_series->frameCount(m_sequenceKind, 0),
                                    imagesPerPage());
    setStartImage(target, m_phase, -1);
    repaintStudyView();
}

void ImageSeriesView::onSliderValueChanged(int value)
{
    if (!m_followImageSlider || !m_imageSlider || value < 0 || value > m_imageSlider->maximum())
        return;
    // The slider counts steps, not images: with a step of 4, value 3 starts at image 12.
    const int start = value * scrollStep();
    if (start == m_startImage)
        return;
    // The slider is the source of this change, so setStartImage() must not write a position back
    // to it.
    m_syncSliders = false;
    setStartImage(start, m_phase, -1);
    m_syncSliders = true;
    repaintStudyView();
}

void ImageSeriesView::onPhaseSliderValueChanged(int value)
{
    // Also ends the echo when setStartImage() itself has moved this slider.
    if (value == m_phase)
        return;
    m_syncSliders = false;
    setStartImage(m_startImage, value, -1);
    m_syncSliders = true;
}

// The frame is written into the views at once because updateImageLayers() takes the frame to draw
// from them. Where the header is not read yet, the info passed along is empty.
void ImageSeriesView::onFrameSliderValueChanged(int frame)
{
    if (m_series) {
        for (int i = 0; i < m_objectViews.size(); ++i) {
            if (ImageView *view = imageView(i)) {
                const int image = imageIndex(i);
                view->setFrame(frame, m_series->frameRef(m_sequenceKind, image, m_phase, frame),
                               readFrameInfo(image, frame));
            }
        }
    }
    repaintStudyView();
    markLayersDirty();
}

void ImageSeriesView::onSeriesViewPhasesChanged()
{
    const int groups = groupCount();
    // Reset before the maximum shrinks. Going from 5 groups to 3 with value 4, setMaximum() alone
    // would leave the last group, 2, selected instead of the first.
    if (m_phaseSlider->value() >= groups)
        m_phaseSlider->setValue(0);
    m_phaseSlider->setVisible(groups >= 2);
    m_phasePlayer->setVisible(groups >= 2);
    m_phaseSlider->setMaximum(groups - 1);
}

void ImageSeriesView::updateFrameSlider(int frame)
{
    if (!m_frameSlider || !m_series)
        return;
    // With the header unread the slider stays as it is; takeArrivedFrames() calls again once it
    // has arrived.
    const ImageFrameInfo info = readFrameInfo(m_startImage, 0);
    if (!info.size.isValid())
        return;
    // A count of 0 is treated as one frame. With 10 frames, a request for frame 15 is cut to 9 and
    // the range becomes 0 to 9.
    const int frames = std::max(1, info.frameCount);
    if (frame < 0)
        frame = m_frameSlider->value();
    // The value first, then the range: the old range bounds it as well.
    m_frameSlider->setValue(std::min(frame, frames - 1));
    m_frameSlider->setRange(0, frames - 1);
    m_frameSlider->setVisible(frames > 1);
    m_framePlayer->setVisible(frames > 1);
}

// ---------------------------------------------------------------------------
// Cine

void ImageSeriesView::onBeforeImageFramePlayerStart()
{
    m_frameSlider->setValue(CinePlayerSteps::frameBeforeStart(
            m_frameSlider->value(), m_frameSlider->minimum(), m_frameSlider->maximum()));
}

// Gives frameStep() its starting time; otherwise the first timeout would be measured from a tick
// of an earlier run.
void ImageSeriesView::onImageFramePlayerStart()
{
    m_lastFrameTick = CinePlayerSteps::now();
}

void ImageSeriesView::onImageFramePlayerTimeout()
{
    const ImageFrameInfo info = frameInfo(m_startImage);
    ImageView *first = imageView(0);
    const CineStep step = CinePlayerSteps::frameStep(
            m_lastFrameTick, info, m_framePlayer->isRealSpeed(), m_framePlayer->framesPerSecond(),
            first ? first->frameNumber() : 0, m_framePlayer->isLooped());
    // The timer may fire before the next frame is due; such a tick changes nothing.
    if (!step.due)
        return;
    // Stopping does not cancel the step: the target frame is still shown.
    if (step.stop)
        m_framePlayer->stop();
    m_frameSlider->setValue(step.target);
}

void ImageSeriesView::onBeforePhasePlayerStart()
{
    const int phase = CinePlayerSteps::phaseBeforeStart(m_phase, groupCount());
    if (phase != m_phase)
        setStartImage(m_startImage, phase, -1);
}

void ImageSeriesView::onPhasePlayerStart()
{
    m_lastPhaseTick = CinePlayerSteps::now();
}

// Unlike the frame player, this one does not go through its slider: setStartImage() changes the
// phase and brings the slider along.
void ImageSeriesView::onPhasePlayerTimeout()
{
    const CineStep step = CinePlayerSteps::phaseStep(m_lastPhaseTick,
                                                     m_phasePlayer->framesPerSecond(), m_phase,
                                                     groupCount(), m_phasePlayer->isLooped());
    if (!step.due)
        return;
    if (step.stop)
        m_phasePlayer->stop();
    setStartImage(m_startImage, step.target, -1);
}

// ---------------------------------------------------------------------------
// Input

int ImageSeriesView::cellAt(const QPoint &globalPosition) const
{
    for (int i = 0; i < m_objectViews.size(); ++i) {
        const QWidget *cell = m_objectViews.at(i);
        // Compared in global coordinates, so it does not matter which widget the position was
        // first reported to. The gaps between cells belong to no cell and give -1.
        const QRect rect(cell->mapToGlobal(QPoint(0, 0)), cell->size());
        if (rect.contains(globalPosition))
            return i;
    }
    return -1;
}

void ImageSeriesView::wheelEvent(QWheelEvent *event)
{
    const QPoint global = event->globalPosition().toPoint();
    m_wheelCell = cellAt(global);
    ImageView *cell = imageView(m_wheelCell);
    if (!cell)
        return;
    // The point under the cursor in the cell's own coordinates. It is kept because later rebuilds
    // pass it to the views together with the zoom.
    m_zoomAnchor = global - cell->mapToGlobal(QPoint(0, 0));
    // A purely horizontal turn has no vertical part and is dropped here.
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return;

    if (event->modifiers() & Qt::ControlModifier) {
        double base = m_zoom;
        // -1.0 cannot serve as a base for a step, so the wheel starts from the zoom the first cell
        // really has, or from 1.0 without one.
        if (m_zoom == -1.0) {
            ImageView *first = imageView(0);
            base = first ? first->effectiveZoom() : 1.0;
        }
        const double zoom = wheelZoom(base, delta);
        // The step led nowhere, so the views need no repaint.
        if (zoom == m_zoom)
            return;
        m_zoom = zoom;
        for (int i = 0; i < m_objectViews.size(); ++i) {
            if (ImageView *view = imageView(i)) {
                view->setZoom(zoom, m_zoomAnchor);
                view->invalidate();
            }
        }
        update();
        return;
    }

    // A slider that ignores the wheel event lets Qt pass it on to its parents, which can bring it
    // back here. Without this guard it would be sent to the slider again and again.
    if (m_forwardedWheelEvent)
        return;
    m_forwardedWheelEvent = event;
    // Without a frame slider there is a single position, so wheelOperation() is told that there is
    // nothing to move through.
    const int framePositions = m_frameSlider ? sliderPositions(m_frameSlider->minimum(),
                                                               m_frameSlider->maximum(),
                                                               m_frameSlider->singleStep())
                                             : 1;
    const int imagePositions = sliderPositions(m_imageSlider->minimum(), m_imageSlider->maximum(),
                                               m_imageSlider->singleStep());
    const int operation = wheelOperation(framePositions, imagePositions, m_wheelOperations,
                                         event->modifiers());
    if (operation == WheelImages)
        QCoreApplication::sendEvent(m_imageSlider, event);
    else if (operation == WheelFrames && m_frameSlider)
        QCoreApplication::sendEvent(m_frameSlider, event);
    m_forwardedWheelEvent = nullptr;
}

void ImageSeriesView::mousePressEvent(QMouseEvent *event)
{
    // Read before the base class runs, so that it holds the state at the moment of the press.
    const bool withTool = m_form && m_form->activeTool();
    SeriesView::mousePressEvent(event);
    if (withTool) {
        // Undoes what the base handler may have noted, since this press belongs to the tool and
        // must not begin a drag of the view.
        m_leftButtonDown = false;
        return;
    }
    if (event->button() == Qt::LeftButton)
        m_pressCell = cellAt(event->globalPos());
}

void ImageSeriesView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_form && m_form->activeTool())
        return;
    SeriesView::mouseMoveEvent(event);
}

void ImageSeriesView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_form && m_form->activeTool())
        return;
    // Only a left press that began on a cell counts; one in a gap left m_pressCell at -1.
    if (event->button() == Qt::LeftButton && m_pressCell >= 0) {
        unsetCursor();
        const QPointF d = event->localPos() - m_pressPos;
        // Tells a drag from a click by the sum of both distances: a move of (0.3, 0.3) adds up to
        // 0.6 and is a drag.
        if (d.manhattanLength() >= 0.5) {
            for (int i = 0; i < m_objectViews.size(); ++i) {
                ImageView *view = imageView(i);
                // The pan is passed on to the other cells; the pressed one is left out here.
                if (view && i != m_pressCell)
                    view->panBy(d);
            }
            // The next rebuild hands m_zoom to every view, so it is brought in line with the first
            // one.
            if (ImageView *first = imageView(0))
                m_zoom = first->zoom();
        } else if (!m_selectedByPress) {
            // A plain click pages forward and Ctrl pages back, except when m_selectedByPress is
            // set.
            const bool back = event->modifiers() & Qt::ControlModifier;
            scrollBy(back ? -scrollStep() : scrollStep());
        }
    }
    // Forgotten after each release handled here, so that a later one without its own press on a
    // cell does nothing.
    m_pressCell = -1;
    SeriesView::mouseReleaseEvent(event);
}

void ImageSeriesView::contextMenuEvent(QContextMenuEvent *event)
{
    // An ignored event is passed by Qt to the parent widget, which can then show the menu.
    event->ignore();
}
