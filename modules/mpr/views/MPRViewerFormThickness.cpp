// The slab thickness menu: multiples of the slice thickness, the deepest slab
// the selected view allows, and a value the user enters, applied to the
// selected view or to all of them.
#include "MPRViewerForm.h"

#include "DialogRunner.h"
#include "MPRRenderView.h"
#include "MPRView.h"
#include "ThicknessAction.h"
#include "ThicknessDialog.h"
#include "VolumeModel.h"

#include <QToolButton>

void MPRViewerForm::updateThicknessMenu()
{
    if (!m_thicknessButton || m_thicknessActions.size() < 6)
        return;
    MPRRenderView *view = m_selectedView ? m_selectedView->renderView() : nullptr;
    VolumeModel *model = view ? view->volumeModel(0) : nullptr;
    if (!model) {
        m_thicknessButton->setEnabled(false);
        return;
    }
    const double slice = model->sliceThickness();
    const double current = view->slabThickness();
    const double presets[5] = {slice, 3.0 * slice, 7.0 * slice, 12.0 * slice, view->maxSlabThickness(0)};
    bool matched = false;
    for (int i = 0; i < 5; ++i) {
        m_thicknessActions[i]->setThickness(presets[i]);
        // Exact: a preset is checked only when it is the slab the view has.
        if (presets[i] == current) {
            m_thicknessActions[i]->setChecked(true);
            matched = true;
        }
    }
    ThicknessAction *user = m_thicknessActions[5];
    if (!matched) {
        user->setThickness(current);
        user->setChecked(true);
    } else if (!(user->thickness() > 0.0)) {
        user->setThickness(current);
    }
    // A plain section has no slab to thicken.
    m_thicknessButton->setEnabled(view->renderMethod() != 0);
}

void MPRViewerForm::onThicknessAction()
{
    auto *action = dynamic_cast<ThicknessAction *>(sender());
    if (!action)
        return;
    if (action->kind() == 2) {
        ThicknessDialog dialog(action->thickness(), this);
        const bool accepted = DialogRunner::exec(&dialog) == QDialog::Accepted;
        const double entered = accepted ? dialog.thickness() : 0.0;
        if (!(entered > 0.0)) {
            updateThicknessMenu();
            return;
        }
        action->setThickness(entered);
    }
    for (MPRView *view : {m_axialView, m_coronalView, m_sagittalView, m_curvedView}) {
        if (!view || !view->renderView())
            continue;
        if (view != m_selectedView && !m_commonThickness)
            continue;
        view->renderView()->setSlabThickness(action->thickness());
        view->renderView()->refresh();
    }
    updateViews();
}

void MPRViewerForm::setCommonThickness(bool common)
{
    m_commonThickness = common;
    if (!common || !m_selectedView || !m_selectedView->renderView())
        return;
    const double thickness = m_selectedView->renderView()->slabThickness();
    for (MPRView *view : m_views) {
        if (view == m_selectedView || !view->renderView())
            continue;
        view->renderView()->setSlabThickness(thickness);
        view->renderView()->refresh();
    }
    updateViews();
}
