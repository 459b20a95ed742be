#pragma once

#include "OverlayControllerTool.h"

// Draws rectangles: a press at one corner, a press at the opposite one. The
// region variant (isRoi) keeps statistics; the plain one is an annotation.
class ROIRectangleTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit ROIRectangleTool(QObject *parent = nullptr, bool isRoi = true);

    bool isRoi() const { return m_isRoi; }

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

private:
    bool m_isRoi = true;
};
