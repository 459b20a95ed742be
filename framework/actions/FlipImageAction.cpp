/*
 * Sets up a checkable command for one axis, with its text, icon and configured shortcut, and
 * reports each use as a signal carrying the axis and the new check state. An axis other than X or
 * Y gets none of the three.
 */
#include "FlipImageAction.h"

#include "HotkeySettings.h"
#include "ResourceIcons.h"

#include <QIcon>

FlipImageAction::FlipImageAction(Qt::Axis axis, QObject *parent)
    : QAction(parent)
    , m_axis(axis)
{
    QString command;
    if (axis == Qt::YAxis) {
        setText(tr("Flip image horizontal"));
        setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/flip-horizontal")));
        command = QStringLiteral("flip_image_horizontal_tool");
    } else if (axis == Qt::XAxis) {
        setText(tr("Flip image vertical"));
        setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/flip-vertical")));
        command = QStringLiteral("flip_image_vertical_tool");
    }
    if (!command.isEmpty())
        setShortcut(HotkeySettings::instance()->keySequence(command));
    setCheckable(true);
    setChecked(false);
    // triggered, unlike toggled, is not sent by setChecked(), so the check mark can be set from
    // code without flipping the images.
    connect(this, &QAction::triggered, this, &FlipImageAction::onTriggered);
}

FlipImageAction::~FlipImageAction() = default;

void FlipImageAction::onTriggered(bool checked)
{
    emit flipImage(m_axis, checked);
}
