#pragma once

#include "BasePaintTool.h"

#include <QChar>

// Labels the sides of a view with the patient directions they face (R/L,
// A/P, H/F), at the middle of the four edges and around a small marker square
// in the bottom-right corner, where the direction facing the viewer stands
// inside. It reads the view's orientation and draws only while the view shows
// its labels.
class OrientationsPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit OrientationsPaintTool(QObject *parent = nullptr);

    QString id() const override;
    bool paintGL(const ViewportInfo &info, QPainter *painter) override;
    bool paint(const ViewportInfo &info, QPainter *painter) override;

private:
    enum Pair { Horizontal = 0, Vertical = 1, Depth = 2 };

    // Sets the pair from the dominant component of the screen axis' direction;
    // false when the pair still has no letters.
    bool updatePair(int pair, const float direction[3]);
    void drawLetters(const ViewportInfo &info, QPainter *painter) const;

    // First and second letter of each screen axis. A direction without a
    // dominant component keeps the letters of the paint before.
    QChar m_letters[3][2];
};
