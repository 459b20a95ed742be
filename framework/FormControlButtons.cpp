/*
 * Shows a row of three icon buttons whose clicks leave the widget as signals; the widget itself
 * acts on no tab or form. The constructor builds the buttons through makeButton(), ties each click
 * to one signal and lays the buttons out, and setUnvisibleButtons() later decides which of them
 * show.
 */
#include "FormControlButtons.h"

#include "ResourceIcons.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>

namespace {

QPushButton *makeButton(QWidget *parent, const char *objectName, const char *icon, const QString &toolTip)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(objectName));
    button->setIcon(ResourceIcons::icon(QLatin1String(icon)));
    button->setToolTip(toolTip);
    return button;
}

} // namespace

FormControlButtons::FormControlButtons(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);

    m_fullScreenButton = makeButton(this, "m_fullScreenButton", ":/Common/images/fullscreen", tr("Fullscreen"));
    m_undockButton = makeButton(this, "m_undockButton", ":/Common/elements/arrow_down_V2", tr("Undock window"));
    m_closeButton = makeButton(this, "m_closeButton", ":/Common/images/close_tab", tr("Close window"));

    connect(m_fullScreenButton, &QPushButton::clicked, this, &FormControlButtons::fullScreenTab);
    connect(m_undockButton, &QPushButton::clicked, this, &FormControlButtons::undockTab);
    connect(m_closeButton, &QPushButton::clicked, this, &FormControlButtons::closeCurrentTab);

    layout->addWidget(m_fullScreenButton);
    layout->addWidget(m_undockButton);
    layout->addWidget(m_closeButton);
}

FormControlButtons::~FormControlButtons() = default;

void FormControlButtons::setUnvisibleButtons(FormControlButtons::ControlButtons buttons)
{
    // The mask names what to hide and sets all three buttons anew: UndockButton | CloseButton (2 |
    // 4 = 6) leaves only full screen visible, and an empty mask brings the others back.
    m_fullScreenButton->setVisible(!buttons.testFlag(FullScreenButton));
    m_undockButton->setVisible(!buttons.testFlag(UndockButton));
    m_closeButton->setVisible(!buttons.testFlag(CloseButton));
}
