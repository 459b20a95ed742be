/*
 * Builds split tool buttons with the rotation tool on the face and four fixed angles in the menu.
 * The constructor makes the entries once and binds each to its angle; createWidget puts the same
 * entries into a new menu for each button. A triggered entry goes through setAngle to the viewer,
 * and a form that is no image viewer is left alone.
 */
#include "RotationToolAction.h"

#include "ImageViewerForm.h"
#include "ResourceIcons.h"
#include "ToolAction.h"

#include <QIcon>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace {

const QString kDegreeSign = QString::fromUtf8("\u00b0");

QAction *angleEntry(QObject *parent, const QString &text, const char *icon)
{
    auto *action = new QAction(ResourceIcons::icon(QString::fromLatin1(icon)), text, parent);
    return action;
}

} // namespace

RotationToolAction::RotationToolAction(BaseControllerTool *tool, Form *form)
    : QWidgetAction(form)
    , m_form(form)
    , m_toolAction(new ToolAction(tool, form))
{
    m_set0Action = angleEntry(this, tr("Set 0") + kDegreeSign, ":/BaseImageViewerModule/images/rotate-90-clockwise");
    m_set90Action = angleEntry(this, tr("Set 90") + kDegreeSign + tr(" clockwise"),
                               ":/BaseImageViewerModule/images/rotate-90-clockwise");
    m_set180Action = angleEntry(this, tr("Set 180") + kDegreeSign, ":/BaseImageViewerModule/images/rotate-180");
    m_set270Action = angleEntry(this, tr("Set 90") + kDegreeSign + tr(" counterclockwise"),
                                ":/BaseImageViewerModule/images/rotate-90-counterclockwise");
    // Paired by index with angleActions(): entry 3, the counterclockwise one, gets -90. A change
    // to that list's order or length needs the same change here.
    const int angles[] = {0, 90, 180, -90};
    const QList<QAction *> entries = angleActions();
    for (int i = 0; i < entries.size(); ++i) {
        const int angle = angles[i];
        // The angle is captured by value, as the loop's variable is gone when the entry fires.
        connect(entries.at(i), &QAction::triggered, this, [this, angle] { setAngle(angle); });
    }
}

RotationToolAction::~RotationToolAction() = default;

QList<QAction *> RotationToolAction::angleActions() const
{
    return {m_set0Action, m_set90Action, m_set180Action, m_set270Action};
}

void RotationToolAction::setAngle(int angle)
{
    if (auto *viewer = qobject_cast<ImageViewerForm *>(m_form))
        viewer->setRotationAngle(double(angle));
}

QWidget *RotationToolAction::createWidget(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    if (!qobject_cast<QToolBar *>(parent))
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::MenuButtonPopup);
    button->setDefaultAction(m_toolAction);
    // The menu goes with its button, while the entries belong to this action and survive for other
    // buttons.
    auto *menu = new QMenu(button);
    menu->addActions(angleActions());
    button->setMenu(menu);
    return button;
}
