#pragma once

#include "PolygonControllerTool.h"

// "Inverse polygon cut": the voxels whose projection falls outside a polygon
// drawn on the view are removed. The tool only collects the polygon; the
// form cuts in its slot of finished().
class InvertedPolygonCutTool : public PolygonControllerTool
{
    Q_OBJECT

public:
    explicit InvertedPolygonCutTool(QObject *parent = nullptr);
    ~InvertedPolygonCutTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
