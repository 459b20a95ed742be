/*
 * Toggles the viewer's quick series list. Each trigger flips m_visible and ignores the incoming
 * checked value; the list's closed signal clears the same flag, so the check mark follows both
 * ways of hiding the list.
 */
#include "QuickSeriesViewAction.h"

#include "HotkeyActionSetup.h"
#include "ImageViewerForm.h"
#include "QuickSeriesListWidget.h"
#include "Series.h"
#include "SeriesView.h"

QuickSeriesViewAction::QuickSeriesViewAction(Form *form) : FormAction(form)
{
    setupHotkeyAction(this, tr("Quick series list"), QStringLiteral(":/BaseImageViewerModule/images/quick-series-view"),
                      QStringLiteral("quick_series_list"), tr("Quick series list"));
    setCheckable(true);
    setChecked(false);
}

QuickSeriesViewAction::~QuickSeriesViewAction() = default;

bool QuickSeriesViewAction::hasMenu() const
{
    return false;
}

void QuickSeriesViewAction::perform(bool)
{
    auto *viewer = qobject_cast<ImageViewerForm *>(form());
    if (!viewer)
        return;
    if (m_visible) {
        if (m_listWidget)
            m_listWidget->hide();
        m_visible = false;
    } else {
        QuickSeriesListWidget *widget = viewer->quickSeriesListWidget();
        if (widget) {
            // Runs again at each opening, so UniqueConnection keeps repeated openings from
            // stacking up calls to the same slot.
            connect(widget, &QuickSeriesListWidget::closed, this, &QuickSeriesViewAction::onSeriesViewClose,
                    Qt::UniqueConnection);
            // The list is pointed at the current series' study before it shows; without a current
            // view or a series in it, that call is left out.
            SeriesView *current = viewer->currentSeriesView();
            if (current && current->series())
                widget->setCurrentStudy(current->series()->study());
            widget->show();
        }
        m_listWidget = widget;
        m_visible = true;
    }
    setChecked(m_visible);
}

void QuickSeriesViewAction::onSeriesViewClose()
{
    m_visible = false;
    setChecked(false);
}
