#pragma once

#include "BasePaintTool.h"

#include <QColor>
#include <QPoint>
#include <QPolygonF>
#include <QSize>
#include <QSizeF>

// Four chevrons at the edges of an image view that move the DSA mask by one
// pixel each, and the current mask offset in the middle of the view.
class ManualDsaAdjustmentPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    enum Button { NoButton = 0, Up = 1, Down = 2, Right = 3, Left = 4 };

    static QString toolId();

    explicit ManualDsaAdjustmentPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // The button whose closed rectangle holds the point in a viewport of that
    // size; the top one wins over the left, the left over the right, the right
    // over the bottom where small viewports make them overlap.
    static int buttonAt(const QSizeF &viewport, const QPointF &point);
    // The open chevron of a button: three points.
    static QPolygonF chevron(int button, const QSizeF &viewport);
    // What one click on the button adds to the mask offset.
    static QPoint offsetStep(int button);

    int hoverButton() const { return m_hoverButton; }
    void setHoverButton(int button) { m_hoverButton = button; }
    int pressedButton() const { return m_pressedButton; }
    void setPressedButton(int button) { m_pressedButton = button; }
    // The width and colour a button is drawn with now.
    int buttonWidth(int button) const;
    QColor buttonColor(int button) const;

private:
    int m_normalWidth = 5;
    int m_hoverWidth = 7;
    QColor m_normalColor = Qt::white;
    QColor m_pressedColor = Qt::lightGray;
    QSize m_buttonSize = QSize(70, 20);
    int m_hoverButton = NoButton;
    int m_pressedButton = NoButton;
};
