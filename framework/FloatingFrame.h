#pragma once

#include <QFrame>
#include <QPoint>

class Form;
class QVBoxLayout;
class TitleBar;

// A frameless stay-on-top window, owned by frame 0, that holds one undocked
// form under its own title bar. Its 3-pixel border resizes it; dragging its
// title bar over a frame's tab strip and releasing docks the form there.
class FloatingFrame : public QFrame
{
    Q_OBJECT

public:
    explicit FloatingFrame(QWidget *parent, Qt::WindowFlags flags = Qt::WindowFlags());
    ~FloatingFrame() override;

    // The window flags every floating frame has.
    static Qt::WindowFlags floatingWindowFlags();

    void setForm(Form *form);
    Form *takeForm();
    Form *form() const { return m_form; }
    void setTitle(const QString &title);
    void setIcon(const QImage &icon);
    TitleBar *titleBar() const { return m_titleBar; }
    // 0 none, 1 left, 2 right, 3 top, 4 bottom, 5 top-left, 6 top-right, 7 bottom-left, 8 bottom-right.
    int resizeEdge() const { return m_resizeEdge; }

public slots:
    void onTitleBarMousePressed(const QPoint &pos);
    void onTitleBarMouseMoved(const QPoint &pos);
    void onTitleBarMouseReleased(const QPoint &pos);
    bool onFullScreenSet();
    bool onDock();
    void onCloseForm(Form *form);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void updateResizeEdge(const QPoint &pos);

    TitleBar *m_titleBar = nullptr;
    QWidget *m_contents = nullptr;
    QVBoxLayout *m_contentsLayout = nullptr;
    Form *m_form = nullptr;
    int m_resizeEdge = 0;
    bool m_resized = false;
    QPoint m_pressPos;
};
