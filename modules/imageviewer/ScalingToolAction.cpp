/*
 * Builds split tool buttons with the zoom tool on the face and a menu of zoom choices. The
 * constructor connects each menu entry to the one slot setZoom, which finds out from the sender
 * which entry fired and passes a kind number to ImageZoomAction::applyZoom. Buttons made by
 * createWidget have their own menus but share the entries, so a change to an entry shows in all of
 * them.
 */
#include "ScalingToolAction.h"

#include "ImageViewerForm.h"
#include "ImageZoomAction.h"
#include "ResourceIcons.h"
#include "ToolAction.h"

#include <QIcon>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace {

QAction *zoomEntry(QObject *parent, const QString &text, const QString &icon = QString())
{
    return icon.isEmpty() ? new QAction(text, parent) : new QAction(ResourceIcons::icon(icon), text, parent);
}

} // namespace

ScalingToolAction::ScalingToolAction(BaseControllerTool *tool, Form *form)
    : QWidgetAction(form)
    , m_form(form)
    , m_toolAction(new ToolAction(tool, form))
{
    m_fitAction = zoomEntry(this, tr("Fit to window"));
    m_trueSizeAction = zoomEntry(this, tr("True size"));
    m_x05Action = zoomEntry(this, tr("x0.5"), QStringLiteral(":/BaseImageViewerModule/images/zoom_x05"));
    m_x1Action = zoomEntry(this, tr("x1"), QStringLiteral(":/BaseImageViewerModule/images/zoom_x1"));
    m_x2Action = zoomEntry(this, tr("x2"), QStringLiteral(":/BaseImageViewerModule/images/zoom_x2"));
    m_x3Action = zoomEntry(this, tr("x3"), QStringLiteral(":/BaseImageViewerModule/images/zoom_x3"));
    m_x4Action = zoomEntry(this, tr("x4"), QStringLiteral(":/BaseImageViewerModule/images/zoom_x4"));
    m_customAction = zoomEntry(this, tr("Custom zoom..."), QStringLiteral(":/BaseImageViewerModule/images/zoom"));
    for (QAction *entry : {m_fitAction, m_trueSizeAction, m_x05Action, m_x1Action, m_x2Action, m_x3Action,
                           m_x4Action, m_customAction})
        connect(entry, &QAction::triggered, this, &ScalingToolAction::setZoom);
}

ScalingToolAction::~ScalingToolAction() = default;

// The order matters: setZoom takes an entry's index in this list as its zoom kind, so x0.5 is 0,
// x1 is 1 and x4 is 4.
QList<QAction *> ScalingToolAction::factorActions() const
{
    return {m_x05Action, m_x1Action, m_x2Action, m_x3Action, m_x4Action};
}

void ScalingToolAction::setZoom()
{
    // Stays -1 when no entry matches, as when the slot is called directly and sender() is null.
    int kind = -1;
    const QObject *entry = sender();
    const QList<QAction *> factors = factorActions();
    for (int i = 0; i < factors.size(); ++i) {
        if (entry == factors.at(i))
            kind = i;
    }
    if (entry == m_fitAction)
        kind = ImageZoomAction::FitToWindow;
    else if (entry == m_trueSizeAction)
        kind = ImageZoomAction::TrueSize;
    else if (entry == m_customAction)
        kind = ImageZoomAction::Custom;
    // Called even for kind -1, and with a null viewer when the form is no image viewer; both cases
    // are left to applyZoom.
    ImageZoomAction::applyZoom(qobject_cast<ImageViewerForm *>(m_form), kind);
}

void ScalingToolAction::beforeOpenMenu()
{
    // The viewer is asked afresh at each opening of the menu; a real size zoom of 0.0 disables the
    // entry.
    if (auto *viewer = qobject_cast<ImageViewerForm *>(m_form))
        m_trueSizeAction->setEnabled(viewer->realSizeZoom() != 0.0);
}

QWidget *ScalingToolAction::createWidget(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    if (!qobject_cast<QToolBar *>(parent))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setDefaultAction(m_toolAction);
    auto *menu = new QMenu(button);
    menu->addAction(m_fitAction);
    menu->addAction(m_trueSizeAction);
    menu->addSeparator();
    menu->addActions(factorActions());
    menu->addSeparator();
    menu->addAction(m_customAction);
    connect(menu, &QMenu::aboutToShow, this, &ScalingToolAction::beforeOpenMenu);
    button->setMenu(menu);
    return button;
}
