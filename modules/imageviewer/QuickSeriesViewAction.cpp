#include "QuickSeriesViewAction.h"

#include "HotkeyActionSetup.h"
#include "ImageViewerForm.h"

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
        m_visible = false;
    } else {
        m_listWidget = viewer->quickSeriesListWidget();
        m_visible = true;
    }
    setChecked(m_visible);
}

void QuickSeriesViewAction::onSeriesViewClose()
{
    m_visible = false;
    setChecked(false);
}
