#pragma once

// A clipping box view of a 256 x 256 x 100 voxel volume with a plain camera:
// the eye at the origin looking down +z at the volume's centre, turned by the
// model rotation, through a parallel or a perspective projection. It records
// what the tools ask of it.

#include "ClippingBoxView.h"
#include "Matrix4d.h"

#include <QColor>
#include <QPainter>
#include <QWidget>

#include <cmath>
#include <vector>

// A rotation whose third row is the viewing direction d in model space (the
// eye looks down +z), so the eye sees the box from -d.
inline Matrix4d lookingAlong(double dx, double dy, double dz)
{
    const double ld = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double d[3] = { dx / ld, dy / ld, dz / ld };
    // Any unit vector across d, then the third completing a right-handed frame.
    double a[3] = { d[1], -d[0], 0.0 };
    if (std::fabs(d[2]) > 0.9)
        a[0] = 1.0, a[1] = 0.0, a[2] = 0.0;
    const double dot = a[0] * d[0] + a[1] * d[1] + a[2] * d[2];
    for (int k = 0; k < 3; ++k)
        a[k] -= dot * d[k];
    const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    for (double &c : a)
        c /= la;
    const double b[3] = { d[1] * a[2] - d[2] * a[1], d[2] * a[0] - d[0] * a[2], d[0] * a[1] - d[1] * a[0] };
    const double rows[9] = { a[0], a[1], a[2], b[0], b[1], b[2], d[0], d[1], d[2] };
    return Matrix4d(rows);
}

struct StubPlane {
    double a, b, c, d;
};

struct StubEdge {
    QPainter *painter;
    QColor colour;
    double from[4];
    double to[4];
};

enum class StubCamera { Parallel, Perspective };

// On any widget class: QWidget for the tools, an OpenGL widget for the overlay pass.
template <class Widget>
class StubBoxViewOn : public Widget, public ClippingBoxView
{
public:
    using Camera = StubCamera;
    static constexpr Camera Parallel = StubCamera::Parallel;
    static constexpr Camera Perspective = StubCamera::Perspective;

    explicit StubBoxViewOn(Camera camera = Parallel, QWidget *parent = nullptr)
        : Widget(parent), m_camera(camera)
    {
        this->resize(400, 300);
    }

    // Model rotation about the volume centre and eye distance from it.
    Matrix4d rotation;
    double distance = 600.0;
    double size[3] = { 256.0, 256.0, 100.0 };
    bool volumeView = true;
    bool fitAnswer = true;
    double fitBounds[6] = { 8.5, 20.0, 30.0, 201.5, 150.0, 70.0 };

    std::vector<StubPlane> planes = std::vector<StubPlane>(6, StubPlane { 0, 0, 0, 0 });
    int setPlaneCalls = 0;
    int createPlanesCalls = 0;
    int beginCalls = 0;
    int endCalls = 0;
    int repaintCalls = 0;
    int updateCalls = 0;
    std::vector<StubEdge> edges;
    std::vector<Matrix4d> rotateModelCalls;
    std::vector<std::pair<double, double>> rotateByAnglesCalls;

    void setCamera(Camera camera) { m_camera = camera; }

    bool modelMatrix(Matrix4d &matrix) const override
    {
        matrix = rotation;
        return true;
    }
    bool isVolumeView() const override { return volumeView; }

    void modelViewMatrix(Matrix4d &matrix) const override
    {
        matrix = Matrix4d::translation(0.0, 0.0, distance) * rotation
            * Matrix4d::translation(-size[0] / 2, -size[1] / 2, -size[2] / 2);
    }
    Matrix4d projection() const
    {
        const double w = this->width() * 1.0;
        const double h = this->height() * 1.0;
        const double n = 10.0;
        const double f = 2000.0;
        Matrix4d p(nullptr);
        double *m = p.data();
        if (m_camera == Parallel) {
            m[0] = 2.0 / w;
            m[5] = 2.0 / h;
            m[10] = 2.0 / (f - n);
            m[11] = -(f + n) / (f - n);
        } else {
            // A frustum whose near plane shows a quarter of the widget's pixels.
            m[0] = 2.0 * n / (w / 4.0 * n / 100.0);
            m[5] = 2.0 * n / (h / 4.0 * n / 100.0);
            m[10] = (n + f) / (f - n);
            m[11] = 2.0 * f * n / (n - f);
            m[14] = 1.0;
            m[15] = 0.0;
        }
        return p;
    }
    void modelViewProjectionMatrix(Matrix4d &matrix) const override
    {
        Matrix4d mv;
        modelViewMatrix(mv);
        matrix = projection() * mv;
    }
    QPointF toWidgetPoint(const QPointF &ndc) const override
    {
        return QPointF((ndc.x() + 1.0) / 2.0 * this->width(), (ndc.y() + 1.0) / 2.0 * this->height());
    }
    QPointF toNormalizedPoint(const QPointF &pixel) const override
    {
        return QPointF(2.0 * pixel.x() / this->width() - 1.0, 2.0 * pixel.y() / this->height() - 1.0);
    }
    QPointF rotationFromMouseDelta(const QPointF &delta) const override
    {
        return QPointF(-0.3 * delta.y(), 0.3 * delta.x());
    }
    QPointF shiftFromMouseDelta(const QPointF &delta) const override
    {
        return QPointF(delta.x(), delta.y());
    }
    void drawClippingBox(QPainter *painter, const QColor &colour, const double *from, const double *to) override
    {
        recordEdge(painter, colour, from, to);
    }
    void recordEdge(QPainter *painter, const QColor &colour, const double *from, const double *to)
    {
        StubEdge edge { painter, colour, {}, {} };
        for (int k = 0; k < 4; ++k) {
            edge.from[k] = from[k];
            edge.to[k] = to[k];
        }
        edges.push_back(edge);
    }
    void rotateModel(const Matrix4d &matrix) override { rotateModelCalls.push_back(matrix); }
    void rotateByAngles(double ax, double ay) override { rotateByAnglesCalls.emplace_back(ax, ay); }
    void updateView() override { ++updateCalls; }

    void resetClippingBoxGeometry() override
    {
        Matrix4d box(nullptr);
        box.data()[0] = size[0];
        box.data()[5] = size[1];
        box.data()[10] = size[2];
        this->setBoxMatrix(box);
        this->setBoxCenter(size[0] / 2, size[1] / 2, size[2] / 2);
    }
    void createClippingPlanes() override
    {
        ++createPlanesCalls;
        for (int i = 0; i < 6; ++i)
            this->setClipPlaneId(i, 100 + i);
    }
    void setClippingPlane(int i, double a, double b, double c, double d) override
    {
        ++setPlaneCalls;
        planes[i] = StubPlane { a, b, c, d };
        this->setClippingEnabled(true);
    }
    void beginInteraction() override { ++beginCalls; }
    void endInteraction() override { ++endCalls; }
    void repaintView() override { ++repaintCalls; }
    bool fitToModel(double box[6]) override
    {
        for (int k = 0; k < 6; ++k)
            box[k] = fitBounds[k];
        return fitAnswer;
    }

    // Where a model point lands in widget pixels, and its normalised depth.
    QPointF project(const double *p, double *depth = nullptr) const
    {
        Matrix4d m;
        modelViewProjectionMatrix(m);
        double clip[4];
        for (int r = 0; r < 4; ++r)
            clip[r] = m.data()[4 * r] * p[0] + m.data()[4 * r + 1] * p[1] + m.data()[4 * r + 2] * p[2] + m.data()[4 * r + 3];
        if (depth)
            *depth = clip[2] / clip[3];
        return toWidgetPoint(QPointF(clip[0] / clip[3], clip[1] / clip[3]));
    }

private:
    Camera m_camera;
};

using StubBoxView = StubBoxViewOn<QWidget>;
