#pragma once

#include <QEvent>
#include <QObject>
#include <QPointF>

class ImageView;
class QMouseEvent;

// Hands an image view's mouse presses, releases and moves to the active tool
// of its form, and drags window/level with the buttons the user gave the
// "Edit W/L" operation. What it does not take goes on to the view and the
// series view around it.
class ImageViewMouseEventFilter : public QObject
{
    Q_OBJECT

public:
    static constexpr int EditWindowLevel = 1;

    explicit ImageViewMouseEventFilter(ImageView *view);
    ~ImageViewMouseEventFilter() override;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool toTool(QEvent::Type type, QMouseEvent *event);
    bool adjustWindowLevel(QMouseEvent *event);

    ImageView *m_view = nullptr;
    QPointF m_lastPosition;
    bool m_windowLevelDrag = false;
    // Buttons with the window/level operation now held, and a menu asked for
    // while one of them was.
    int m_heldEditButtons = 0;
    bool m_menuDeferred = false;
};
