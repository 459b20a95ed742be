#pragma once

#include "OverlayControllerTool.h"

// Draws the ellipse inscribed in the rectangle of two presses. The region
// variant (isRoi) keeps statistics; the plain one is an annotation.
class ROIEllipseTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit ROIEllipseTool(QObject *parent = nullptr, bool isRoi = true);

    bool isRoi() const { return m_isRoi; }

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

private:
    bool m_isRoi = true;
};
