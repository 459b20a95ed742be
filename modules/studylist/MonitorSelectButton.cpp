/*
 * Draws a numbered square button for one frame and turns a drop on it into a new form there. The
 * owner sets the monitor index and the active flag; both are plain stored values that show at the
 * next paint, so a change needs an update() call.
 */
#include "MonitorSelectButton.h"

#include "BaseFrame.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "MimeData.h"
#include "ModuleDirectory.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>

MonitorSelectButton::MonitorSelectButton(QWidget *parent)
    : ToolButton(parent)
{
    setAcceptDrops(true);
    setCheckable(true);
}

void MonitorSelectButton::paintEvent(QPaintEvent *event)
{
    ToolButton::paintEvent(event);
    const int side = qMin(width(), height());
    const QPixmap picture(m_active ? QStringLiteral(":/Common/images/active-monitor")
                                   : QStringLiteral(":/Common/images/inactive-monitor"));
    // The checked state is taken from m_active at each paint, so one set in another way does not
    // last.
    setChecked(m_active);
    QPainter painter(this);
    if (!picture.isNull())
        painter.drawPixmap(0, 0, picture.scaled(side, side, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::WindowText), 0, Qt::SolidLine));
    // Indexes count from zero but are shown from one: index 0 reads "#1".
    painter.drawText(5, width() / 2, QStringLiteral("#%1").arg(m_monitorIndex + 1));
}

void MonitorSelectButton::resizeEvent(QResizeEvent *event)
{
    // Square and centred in the space the layout gave.
    const int w = event->size().width(), h = event->size().height();
    const int side = qMin(w, h), half = side / 2;
    // A given size of 60 by 40 becomes 40 by 40, moved right by 10 and down by 0. setGeometry
    // causes another resize event, which finds equal sides and so ends the recursion.
    if (w != h)
        setGeometry(x() + (w / 2 - half), y() + (h / 2 - half), side, side);
    update();
}

void MonitorSelectButton::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasFormat(MimeData::formatName()))
        event->acceptProposedAction();
}

void MonitorSelectButton::dragMoveEvent(QDragMoveEvent *)
{
}

void MonitorSelectButton::dropEvent(QDropEvent *event)
{
    // The format name accepted on entry does not prove the object's class; the cast does, and
    // other data is ignored.
    const auto *data = qobject_cast<const MimeData *>(event->mimeData());
    if (!data)
        return;
    const SharedFormObjectsList objects = data->formObjects();
    // The objects get this frame's index before the directory builds a form from them; null
    // entries are skipped.
    for (const QSharedPointer<BaseFormObject> &object : objects) {
        if (object)
            object->setMonitorIndex(m_monitorIndex);
    }
    if (objects.isEmpty())
        return;
    ModuleDirectory *directory = ModuleDirectory::instance();
    FrameManager *frames = FrameManager::instance();
    BaseFrame *frame = frames ? frames->frame(m_monitorIndex) : nullptr;
    if (!directory || !frame || !frame->formManager())
        return;
    if (Form *form = directory->createFormForObjects(objects))
        frame->formManager()->addForm(form);
}
