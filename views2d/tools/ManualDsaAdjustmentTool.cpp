/*
 * Turns mouse events on the chevrons into one-pixel shifts of the DSA mask. A press records the
 * button in the paint tool, a move updates the hover and cancels the press once the pointer leaves
 * that button, and a release applies the step of whatever is still pressed. The state lives in the
 * paint tool, so what is drawn and what a release does agree.
 */
#include "ManualDsaAdjustmentTool.h"

#include "BaseToolView.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "ManualDsaAdjustmentPaintTool.h"

#include <QMouseEvent>

ManualDsaAdjustmentTool::ManualDsaAdjustmentTool(QObject *owner)
    : BaseControllerTool(owner)
{
}

QString ManualDsaAdjustmentTool::id() const
{
    return ManualDsaAdjustmentPaintTool::toolId();
}

QString ManualDsaAdjustmentTool::name() const
{
    return tr("Manual adjustment");
}

QIcon ManualDsaAdjustmentTool::icon() const
{
    return QIcon();
}

BasePaintTool *ManualDsaAdjustmentTool::createPaintTool()
{
    auto *painter = new ManualDsaAdjustmentPaintTool(nullptr);
    // Makes it the current paint tool, which is where painterFor() looks for it.
    setCurrentPaintTool(painter);
    return painter;
}

ManualDsaAdjustmentPaintTool *ManualDsaAdjustmentTool::painterFor(BaseToolView *view, bool followView)
{
    // The view is switched first, so the painter returned is the one current after the switch.
    // Releases pass false and stay with the view already set.
    if (followView && isActive() && view && view != this->view())
        setView(view);
    return qobject_cast<ManualDsaAdjustmentPaintTool *>(currentPaintTool());
}

int ManualDsaAdjustmentTool::buttonAt(BaseToolView *view, QMouseEvent *event) const
{
    const ViewportInfo info = view->viewportInfo();
    // Uses the viewport size that paint() also gets, so hits match the drawn chevrons.
    return ManualDsaAdjustmentPaintTool::buttonAt(QSizeF(info.width(), info.height()), event->localPos());
}

bool ManualDsaAdjustmentTool::mousePressEvent(BaseToolView *view, QMouseEvent *event)
{
    ManualDsaAdjustmentPaintTool *painter = painterFor(view, true);
    if (!painter || !view || event->button() != Qt::LeftButton)
        return false;
    // A press beside the chevrons stores NoButton, but the event is still consumed.
    painter->setPressedButton(buttonAt(view, event));
    painter->updateView();
    return true;
}

bool ManualDsaAdjustmentTool::mouseMoveEvent(BaseToolView *view, QMouseEvent *event)
{
    ManualDsaAdjustmentPaintTool *painter = painterFor(view, true);
    if (!painter || !view)
        return false;
    const int button = buttonAt(view, event);
    // Leaving the button cancels the press for good: coming back with the mouse still down does
    // not restore it.
    if (painter->pressedButton() != ManualDsaAdjustmentPaintTool::NoButton && button != painter->pressedButton())
        painter->setPressedButton(ManualDsaAdjustmentPaintTool::NoButton);
    if (button != painter->hoverButton()) {
        painter->setHoverButton(button);
        painter->updateView();
    }
    return true;
}

bool ManualDsaAdjustmentTool::mouseReleaseEvent(BaseToolView *view, QMouseEvent *event)
{
    ManualDsaAdjustmentPaintTool *painter = painterFor(view, false);
    if (!painter || event->button() != Qt::LeftButton)
        return false;
    const QPoint step = ManualDsaAdjustmentPaintTool::offsetStep(painter->pressedButton());
    auto *imageView = dynamic_cast<ImageView *>(painter->view());
    if (imageView && !step.isNull()) {
        // With a shift of (3, -2), a click on Up gives (3, -1).
        imageView->setDsaShift(imageView->dsaShift() + step);
        imageView->invalidate();
        // The mask offset is applied when the series view rebuilds its images.
        if (auto *seriesView = qobject_cast<ImageSeriesView *>(imageView->seriesView()))
            seriesView->invalidateImages();
        imageView->update();
    }
    // Cleared only after the step was read above, and also when nothing moved.
    painter->setPressedButton(ManualDsaAdjustmentPaintTool::NoButton);
    painter->updateView();
    return true;
}
