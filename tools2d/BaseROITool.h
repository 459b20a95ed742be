#pragma once

#include "OverlayPaintTool.h"

#include <QPoint>
#include <QVector>

class BaseROIView;
class RasterImage;
class RoiShape;
class RoiStatistics;

// The drawing half of the region tools: reads the values of every layer of
// the view inside a region, keeps their statistics in the object and shows
// them in a box above it, and counts them into a histogram. The plain
// variant (isRoi false) only draws the figure.
class BaseROITool : public OverlayPaintTool
{
    Q_OBJECT

public:
    BaseROITool(QObject *parent, bool isRoi);
    ~BaseROITool() override;

    bool isRoi() const { return m_isRoi; }
    RoiShape *shape() const { return m_shape; }

    // Null when the view has no layers to read.
    virtual BaseROIView *roiView() const;
    virtual void setShapeFromPoints(const QVector<QPointF> &points) = 0;

    // Rescaled values of the layer's pixels inside the current shape, row by
    // row; none for colour layers.
    QVector<float> collectValues(int layer) const;
    QVector<float> collectValues(const RasterImage &image) const;
    // Never null; the caller owns it.
    RoiStatistics *computeStatistics(int layer) const;

    void objectChanged(Points2DModel *object) override;
    // Reads the object's values again where a layer of the view changed since
    // they were read (its file saved, its voxels cut), or the view has
    // another count of layers now. False where the view shows no image the
    // values could come from: the object is then not drawn.
    bool refreshValues(Points2DModel *object);
    // Also the display mode must match: values differ between modes.
    bool matchesLocation(const OverlayLocation &viewLocation,
                         const OverlayLocation &objectLocation) const override;

    // The box of statistics, its bottom centre 10 pixels above the anchor.
    void drawStatistics(const ViewportInfo &info, QPainter *painter, const QPoint &anchor,
                        Points2DModel *object);
    // Counts layer 0's values inside the regions of the view's current
    // location into bins[0] .. bins[to - from]; a pixel inside two regions
    // counts twice. False, bins untouched, when from > to, bins is null or
    // the view files no overlay objects.
    bool computeHistogram(int from, int to, int *bins);

protected:
    void setShape(RoiShape *shape);

    // The figure-specific steps of the region paint sequence.
    virtual bool acceptsPointCount(int count) const;
    virtual void drawFigure(const ViewportInfo &info, QPainter *painter, const Points2DModel *object, int width);
    // Draws the handles of the defining points the figure shows.
    virtual void drawHandles(const ViewportInfo &info, QPainter *painter, const Points2DModel *object,
                             const QPointF &cursor);
    virtual QPoint statisticsAnchor(const ViewportInfo &info, const Points2DModel *object) const;
    // The polygon draws its handles over its box.
    virtual bool handlesAfterStatistics() const { return false; }
    // The sequence the region paint tools share.
    bool paintRegions(const ViewportInfo &info, QPainter *painter);
    // Draws the handle of one point when pointHandle shows it.
    void drawHandle(const ViewportInfo &info, QPainter *painter, const Points2DModel *object, int index,
                    const QPointF &cursor);

private:
    RoiShape *m_shape = nullptr;
    bool m_isRoi = false;
};
