#pragma once

#include "PolygonControllerTool.h"

// "Polygon cut": the voxels whose projection falls inside a polygon drawn on
// the view are removed. The tool only collects the polygon; the form
// cuts in its slot of finished().
class PolygonCutTool : public PolygonControllerTool
{
    Q_OBJECT

public:
    explicit PolygonCutTool(QObject *parent = nullptr);
    ~PolygonCutTool() override;

    QString id() const override;
    BasePaintTool *createPaintTool() override;
    QString name() const override;
    QIcon icon() const override;
    QKeySequence shortcut() const override;
};
