#pragma once

#include <QObject>
#include <QPointF>
#include <QString>

class BaseToolView;
class QHelpEvent;
class QPainter;
class ViewportInfo;

// The half of a tool that draws its figures into one view. The view owns it.
class BasePaintTool : public QObject
{
    Q_OBJECT

public:
    explicit BasePaintTool(QObject *parent = nullptr);
    ~BasePaintTool() override;

    BaseToolView *view() const { return m_view; }
    void setView(BaseToolView *view) { m_view = view; }

    // The identifier shared with the controller half.
    virtual QString id() const = 0;
    // Forgets a figure in progress.
    virtual void reset();
    virtual bool paintGL(const ViewportInfo &info, QPainter *painter) = 0;
    virtual bool paint(const ViewportInfo &info, QPainter *painter) = 0;
    virtual bool toolTipEvent(QHelpEvent *event);

    // Without a view nothing is drawn.
    bool draw(void *unused, QPainter *painter);
    bool drawGL(void *unused, QPainter *painter);
    // Through the view's current viewport; a null point without a view.
    QPointF mapToWorld(const QPointF &point) const;
    QPointF mapToScreen(const QPointF &point) const;
    void updateView();

private:
    BaseToolView *m_view = nullptr;
};
