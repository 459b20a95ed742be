#pragma once

#include <QPoint>
#include <QWidget>

class QImage;
class QLabel;
class QPushButton;

// The title bar of a floating frame: icon, title and the dock, full-screen,
// minimise, maximise/restore and close buttons. Dragging it moves the frame.
class TitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit TitleBar(QWidget *parent);
    ~TitleBar() override;

    void setTitle(const QString &title);
    void setIcon(const QImage &icon);
    void setCloseButtonVisible(bool visible);
    QString title() const;
    bool isMaximized() const { return m_maximized; }

signals:
    // Points are in the floating frame's coordinates.
    void titleBarMousePressed(const QPoint &pos);
    void titleBarMouseMoved(const QPoint &pos);
    void titleBarMouseReleased(const QPoint &pos);

public slots:
    void showSmall();
    void showMaxRestore();
    void showFullScreen();
    void dock();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QWidget *m_frame = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_icon = nullptr;
    bool m_maximized = false;
    QPoint m_pressPos;
    QPoint m_lastPos;
    QPushButton *m_minimizeButton = nullptr;
    QPushButton *m_maximizeButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_fullScreenButton = nullptr;
    QPushButton *m_dockButton = nullptr;
};
