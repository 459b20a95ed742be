#pragma once

#include "OverlayControllerTool.h"

// Draws closed polygons: a press per vertex, a right press closes it. The
// region variant (isRoi) keeps statistics; the plain one is an annotation.
class ROIPolygonTool : public OverlayControllerTool
{
    Q_OBJECT

public:
    explicit ROIPolygonTool(QObject *parent = nullptr, bool isRoi = true);

    bool isRoi() const { return m_isRoi; }

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;

public slots:
    // Adds a vertex where the mouse last was, on the edge of the polygon there.
    void insertPoint();

private:
    bool m_isRoi = true;
};
