// Turning and mirroring the selected section's image, and putting the planes
// back to the series orientation. The image transform is the view's own 2-D
// state; the planes stay where they are in the volume.
#include "MPRViewerForm.h"

#include "DialogRunner.h"
#include "FlipImageAction.h"
#include "MPRRenderView.h"
#include "MPRView.h"

#include <QMessageBox>
#include <QToolButton>
#include <QTransform>

void MPRViewerForm::flipImage(Qt::Axis axis, bool flip)
{
    // The button repeats the flip used last, whether or not a view took it.
    if (axis == Qt::YAxis)
        m_flipButton->setDefaultAction(m_flipHorizontalAction);
    else if (axis == Qt::XAxis)
        m_flipButton->setDefaultAction(m_flipVerticalAction);
    if (m_selectedView && m_selectedView->renderView())
        m_selectedView->renderView()->flip(axis, flip);
}

void MPRViewerForm::updateFlipActions()
{
    if (!m_flipHorizontalAction)
        return;
    MPRRenderView *view = m_selectedView ? m_selectedView->renderView() : nullptr;
    m_flipHorizontalAction->setChecked(view && view->isFlipped(Qt::YAxis));
    m_flipVerticalAction->setChecked(view && view->isFlipped(Qt::XAxis));
}

void MPRViewerForm::rotateView(MPRRenderView *view, int angle)
{
    if (!view)
        return;
    QTransform rotation;
    rotation.rotate(angle, Qt::ZAxis);
    view->setImageTransform(view->imageTransform() * rotation);
    view->refresh();
}

void MPRViewerForm::onRotateImage90degreesClockwise()
{
    if (!m_selectedView)
        return;
    rotateView(m_selectedView->renderView(), 90);
    updateViews();
}

void MPRViewerForm::onSetImageRotationAngle(int angle)
{
    if (!m_selectedView || !m_selectedView->renderView())
        return;
    QTransform rotation;
    rotation.rotate(angle, Qt::ZAxis);
    m_selectedView->renderView()->setImageTransform(rotation);
    m_selectedView->renderView()->refresh();
    updateViews();
}

void MPRViewerForm::resetViewsOrientation()
{
    QMessageBox question(QMessageBox::Question, tr("Confirmation"),
                         tr("Are you sure you want reset views orientation?"), QMessageBox::Yes | QMessageBox::No,
                         this);
    question.setDefaultButton(QMessageBox::No);
    if (DialogRunner::exec(&question) != QMessageBox::Yes)
        return;
    resetViewMatrices();
    for (MPRView *view : {m_axialView, m_coronalView, m_sagittalView, m_curvedView}) {
        if (!view || !view->renderView())
            continue;
        MPRRenderView *render = view->renderView();
        // The render view's own zoom reset also straightens the image; this
        // command restores planes and zoom only, so turns and flips stay.
        const QTransform transform = render->imageTransform();
        const bool horizontal = render->isFlipped(Qt::YAxis);
        const bool vertical = render->isFlipped(Qt::XAxis);
        render->resetZoom();
        if (horizontal)
            render->flip(Qt::YAxis, true);
        if (vertical)
            render->flip(Qt::XAxis, true);
        render->setImageTransform(transform);
        render->refresh();
    }
    updateFlipActions();
}
