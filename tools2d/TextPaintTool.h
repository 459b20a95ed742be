#pragma once

#include "OverlayPaintTool.h"

// Draws text annotations with their baseline starting at the anchor point,
// a little larger while hovered with the tool at work on the view. A new
// annotation asks for its text; cancelling that removes it.
class TextPaintTool : public OverlayPaintTool
{
    Q_OBJECT

public:
    explicit TextPaintTool(QObject *parent = nullptr);

    static QString toolId();

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

    // Gives the object an empty text.
    void addObject(Points2DModel *object) override;
    // Found by the box the text filled at its last paint, just above the anchor.
    Points2DModel *objectAt(const QPointF &position) const override;
    void objectChanged(Points2DModel *object) override;

private:
    float m_hoverFontFactor = 1.2f;
};
