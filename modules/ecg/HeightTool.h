#pragma once

#include "BaseControllerTool.h"
#include "BasePaintTool.h"

#include <QColor>
#include <QPoint>
#include <QPointF>

class MultiElectrocardiogramView;

// Two horizontal lines on the chart view; their distance reads as a voltage.
// States: 0 placing the first line, 1 and 2 dragging one line, 3 dragging
// both, 4 idle.
class HeightPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit HeightPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // 1 on the first line, 2 on the second, 3 between them, 4 elsewhere.
    int hitTest(const QPoint &point) const;
    void grab(const QPoint &point);
    void bounds(double *upper, double *lower) const;
    // Empty when no chart is current and the charts share no scale and unit.
    QString labelText(const ViewportInfo &info) const;

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    QPointF firstLine() const { return m_firstLine; }
    void setFirstLine(const QPointF &line) { m_firstLine = line; }
    QPointF secondLine() const { return m_secondLine; }
    void setSecondLine(const QPointF &line) { m_secondLine = line; }
    QPoint connectorPos() const { return m_connectorPos; }
    void setConnectorPos(const QPoint &position) { m_connectorPos = position; }

private:
    QPointF m_firstLine = QPointF(0, -1);
    QPointF m_secondLine = QPointF(0, -1);
    QPoint m_connectorPos;
    int m_state = 0;
    QColor m_bandColor = QColor(0, 200, 255, 100);
    QColor m_textColor = QColor(Qt::white);
    QColor m_lineColor = QColor(Qt::white);
};

class HeightTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit HeightTool(QObject *owner = nullptr);

    static QString toolId();
    QString id() const override;
    BasePaintTool *createPaintTool() override;
    bool mousePressEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseReleaseEvent(BaseToolView *view, QMouseEvent *event) override;
    bool mouseMoveEvent(BaseToolView *view, QMouseEvent *event) override;
    QString name() const override;
    QIcon icon() const override;

private:
    HeightPaintTool *painter() const;

    QPointF m_lastPos;
};
