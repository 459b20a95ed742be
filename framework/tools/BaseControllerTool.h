#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

class BasePaintTool;
class BaseToolView;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
class QWidget;

// The half of a tool that receives a form's view events and keeps the tool's
// state: 0 inactive, 1 active and idle, 2 working.
class BaseControllerTool : public QObject
{
    Q_OBJECT

public:
    enum State { Inactive = 0, Active = 1, Working = 2 };

    explicit BaseControllerTool(QObject *owner = nullptr);
    ~BaseControllerTool() override;

    int state() const { return m_state; }
    bool isActive() const { return m_state == Active; }
    void setState(int state);

    // Null once the view widget has been destroyed.
    BaseToolView *view() const;
    // The view's painter of this tool becomes the current paint tool.
    void setView(BaseToolView *view);
    BasePaintTool *currentPaintTool() const { return m_currentPaintTool; }
    void setCurrentPaintTool(BasePaintTool *painter);

    virtual QString id() const = 0;
    // A painter for one view; the caller hands it to the view.
    virtual BasePaintTool *createPaintTool();
    // Each answers whether the tool handled the event; unhandled events stay with the view.
    virtual bool mousePressEvent(BaseToolView *view, QMouseEvent *event);
    virtual bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event);
    virtual bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event);
    virtual bool keyPressEvent(BaseToolView *view, QKeyEvent *event);
    virtual bool keyReleaseEvent(BaseToolView *view, QKeyEvent *event);
    virtual bool wheelEvent(BaseToolView *view, QWheelEvent *event);
    virtual QString name() const = 0;
    virtual QIcon icon() const = 0;
    virtual QKeySequence shortcut() const;
    virtual void activate();
    virtual QString toString() const;

signals:
    void started(BaseControllerTool *tool);
    void finished(BaseControllerTool *tool);
    void deactivated(BaseControllerTool *tool);
    void activated(BaseControllerTool *tool);

public slots:
    void onCurrentPaintToolDestroyed();

protected:
    virtual void onActivated();
    virtual void onDeactivated();

private:
    void watchPaintTool(BasePaintTool *painter);

    BasePaintTool *m_currentPaintTool = nullptr;
    BaseToolView *m_view = nullptr;
    // Tells when the view widget is gone, so no dangling view is handed out.
    QPointer<QWidget> m_viewWidget;
    bool m_viewIsWidget = false;
    QObject *m_owner = nullptr;
    int m_state = Inactive;
};
