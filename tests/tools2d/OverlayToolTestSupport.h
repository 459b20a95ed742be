#pragma once

#include "BaseControllerTool.h"
#include "DialogRunner.h"
#include "OverlayPaintTool.h"
#include "OverlayTestView.h"
#include "RecordingPaintDevice.h"
#include "SettingsStore.h"
#include "PostedDeletes.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <functional>

// What the tools' tests share: mouse events handed to a controller as a
// view's mouse filter hands them, dialogs and menus answered without a modal
// loop, and the figures one paint of a paint tool draws.

// 'p' press, 'm' move (no button held), 'r' release.
inline bool sendMouse(BaseControllerTool *tool, BaseToolView *view, char kind, const QPointF &position,
                      Qt::MouseButton button = Qt::LeftButton)
{
    const QEvent::Type type = kind == 'p' ? QEvent::MouseButtonPress
        : kind == 'r'                    ? QEvent::MouseButtonRelease
                                         : QEvent::MouseMove;
    const Qt::MouseButton eventButton = kind == 'm' ? Qt::NoButton : button;
    const Qt::MouseButtons held = kind == 'p' ? Qt::MouseButtons(button) : Qt::MouseButtons();
    QMouseEvent event(type, position, eventButton, held, Qt::NoModifier);
    if (kind == 'p')
        return tool->mousePressEvent(view, &event);
    if (kind == 'r')
        return tool->mouseReleaseEvent(view, &event);
    return tool->mouseMoveEvent(view, &event);
}

// A click of a user who moved the mouse there first.
inline void clickAt(BaseControllerTool *tool, BaseToolView *view, const QPointF &position)
{
    sendMouse(tool, view, 'm', position);
    sendMouse(tool, view, 'p', position);
    sendMouse(tool, view, 'r', position);
}

// Dialogs are rejected and menus dismissed unless a test says otherwise; the
// runners are taken down again whatever happens.
class ScriptedDialogs
{
public:
    ScriptedDialogs()
    {
        setDialog([](QDialog *) { return int(QDialog::Rejected); });
        setMenu([](QMenu *, const QPoint &) { return static_cast<QAction *>(nullptr); });
    }
    ~ScriptedDialogs()
    {
        DialogRunner::setRunner(nullptr);
        DialogRunner::setMenuRunner(nullptr);
    }
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

    void setDialog(const std::function<int(QDialog *)> &runner)
    {
        DialogRunner::setRunner([this, runner](QDialog *dialog) {
            ++dialogs;
            return runner(dialog);
        });
    }
    void setMenu(const std::function<QAction *(QMenu *, const QPoint &)> &runner)
    {
        DialogRunner::setMenuRunner([this, runner](QMenu *menu, const QPoint &at) {
            ++menus;
            return runner(menu, at);
        });
    }

    int dialogs = 0;
    int menus = 0;
};

inline void clearOverlaySettings()
{
    for (const char *key : { "Tools/Roi_tool/Color", "Tools/Roi_tool/Line_width", "Tools/Roi_tool/Text_size",
                             "Tools/Annotation_tool/Color", "Tools/Annotation_tool/Line_width",
                             "Tools/Annotation_tool/Text_size", "Tools/Measuring_tool/Is_footnote_line_visible" })
        SettingsStore::instance()->remove(QString::fromLatin1(key));
}

// The figures one paint draws on the view, on screen or as a capture.
inline QVector<RecordedFigure> recordPaint(BasePaintTool *paintTool, OverlayTestView *view, bool offscreen = false)
{
    RecordingPaintDevice device;
    {
        QPainter painter(&device);
        ViewportInfo info = view->viewportInfo();
        info.setOffscreen(offscreen);
        paintTool->paint(info, &painter);
    }
    return device.figures();
}

inline QStringList recordedTexts(const QVector<RecordedFigure> &figures)
{
    QStringList texts;
    for (const RecordedFigure &figure : figures) {
        if (figure.kind == RecordedFigure::Text && !texts.contains(figure.text))
            texts << figure.text;
    }
    return texts;
}
