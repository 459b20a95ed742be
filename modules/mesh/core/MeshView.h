#pragma once

// The OpenGL view of a tree of mesh items, drawn with fixed-function OpenGL.
// It is a clipping box view, so the 3-D tools (clipping box, orientation
// panel, camera tools) drive it as they drive the volume views.
//
// Camera: the model is turned by R about its pivot and put in front of the
// eye by the translation V; P is the frustum that fits the tree's bounding
// sphere. Matrices are row-major and go to OpenGL transposed.

#include "ClippingBoxView.h"
#include "Matrix4d.h"
#include "MeshPicking.h"

#include <QColor>
#include <QGLWidget>
#include <QImage>
#include <QPoint>
#include <QSharedPointer>
#include <QVector3D>

class Form;
class MeshModel;
class MeshTreeItem;
class MeshViewModel;

class MeshView : public QGLWidget, public ClippingBoxView
{
    Q_OBJECT

public:
    explicit MeshView(Form *form, QWidget *parent = nullptr);
    ~MeshView() override;

    void setTreeItem(const QSharedPointer<MeshTreeItem> &item);
    QSharedPointer<MeshTreeItem> treeItem() const { return m_treeItem; }
    void setBackgroundColor(const QColor &color) { m_backgroundColor = color; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setRotationMatrix(const double *rows);
    void resetRotation();
    // The model-space points under a widget point on the near and far planes.
    void unprojectRay(const QPointF &point, QVector3D &nearPoint, QVector3D &farPoint);

    double scale() const { return m_scale; }
    double boundingRadius() const { return m_boundingRadius; }
    double aspectX() const { return m_aspectX; }
    double aspectY() const { return m_aspectY; }
    void setDistanceFactor(double factor) { m_distanceFactor = factor; }
    const Matrix4d &rotationMatrix() const { return m_modelMatrix; }
    const Matrix4d &viewMatrix() const { return m_viewMatrix; }
    const Matrix4d &projectionMatrix() const { return m_projectionMatrix; }
    bool hasBounds() const { return !m_noBounds; }
    void bounds(double out[6]) const;
    // Plane i as handed to glClipPlane.
    void clipPlane(int i, double out[4]) const;
    const QImage &overlayImage() const { return m_overlayImage; }
    QVector3D rotationPivot() const;

    // Base3DObjectView, Base3DView, ClippingBoxView.
    bool modelMatrix(Matrix4d &matrix) const override;
    void modelViewMatrix(Matrix4d &matrix) const override;
    void modelViewProjectionMatrix(Matrix4d &matrix) const override;
    QPointF toWidgetPoint(const QPointF &ndc) const override;
    QPointF toNormalizedPoint(const QPointF &pixel) const override;
    QPointF rotationFromMouseDelta(const QPointF &delta) const override;
    QPointF shiftFromMouseDelta(const QPointF &delta) const override;
    void drawClippingBox(QPainter *painter, const QColor &colour, const double *from, const double *to) override;
    void rotateModel(const Matrix4d &rotation) override;
    void rotateByAngles(double ax, double ay) override;
    void updateView() override;
    void resetClippingBoxGeometry() override;
    void createClippingPlanes() override;
    void setClippingPlane(int i, double a, double b, double c, double d) override;
    void beginInteraction() override;
    void endInteraction() override;
    void repaintView() override;
    bool fitToModel(double box[6]) override;

    // Drawing of one view model in its line and fill layers; uses no view state.
    static void drawViewModel(MeshViewModel *viewModel, int flags);
    void drawTreeItem(MeshTreeItem *item);
    // 2-D drawing in widget pixels from a widget point, y growing downwards
    // when the drawing uses negative y.
    void beginOverlay(const QPoint &point);
    void drawOverlayImage(const QPoint &point, const QImage &image);
    void endOverlay();
    // Optional shapes for tools, each in a frame whose z axis runs along the direction.
    void drawArrow(const double *from, const double *to, double radius, const QColor &colour);
    void drawCylinder(const double *start, const double *direction, double length, double radius);
    void drawDisk(const double *centre, const double *direction, double radius);
    void drawSphere(const double *centre, double radius);
    void drawOverlayDisk(const QPoint &point, double radius, const QColor &colour);

    // The face of an item's model under a widget point with the smallest
    // window depth among those whose flags pass the filter, optionally only
    // where the clipping box keeps it; the triangle is -1 without a hit.
    struct Pick {
        QVector3D point;
        int triangle = -1;
        double depth = 0.0;
        MeshTreeItem *item = nullptr;
    };
    Pick pickItem(MeshTreeItem *item, const QPointF &point, const FaceFlagFilter &filter, bool unclippedOnly);
    // The nearest hit over the visible items of the whole tree.
    Pick pickTree(const QPointF &point, const FaceFlagFilter &filter, bool unclippedOnly);
    // Depth-first; null when no item shows the model.
    MeshTreeItem *findItem(const MeshModel *model) const;

    // The smallest power of two at least as large as each side; 0 when none fits.
    static QSize overlaySizeFor(int width, int height);

public slots:
    void setScale(double scale);
    void setRotationPoint(const QVector3D &point) { m_rotationPoint = point; }
    void onTreeItemMeshChanged(MeshTreeItem *item);

signals:
    void modelRotated();
    void scaleChanged(double scale);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    void fitView();
    void recentreRotation(const double *centre);
    void updateProjection(int width, int height);
    void applyEyeTransform(const Matrix4d &eye);
    void updateSectionMeshes();
    // Makes the context current when there is one that works.
    bool makeGLCurrent();

    Form *m_form = nullptr;
    // Asked once: the probe creates a context of its own.
    bool m_glAvailable = false;
    double m_boundingRadius = 1.0;
    double m_aspectX = 1.0;
    double m_aspectY = 1.0;
    double m_scale = 1.0;
    double m_distanceFactor = 0.5;
    QPoint m_lastMousePos;
    QSharedPointer<MeshTreeItem> m_treeItem;
    bool m_noBounds = true;
    double m_bounds[6] = { 0.0, 0.0, 0.0, 0.0, 0.0, 0.0 };
    QVector3D m_rotationPoint;
    Matrix4d m_modelMatrix;
    Matrix4d m_viewMatrix;
    Matrix4d m_projectionMatrix;
    double m_clipPlanes[6][4] = {};
    QColor m_backgroundColor = Qt::darkGray;
    bool m_painting = false;
    int m_pressedButtons = 0;
    QImage m_overlayImage;
};
