#pragma once

#include "Matrix4d.h"

#include <QToolBar>

class Base3DView;
class IntegerValueSelector;
class QAction;

// A vertical tool bar of the eight standard anatomical orientations of a 3-D
// view. A button turns the view; the check mark follows the view's reported
// model rotation, not the last button pressed.
class OrientationPanel : public QToolBar
{
    Q_OBJECT

public:
    enum Orientation { AP, PA, LAO, RAO, SUP, INF, LL, RL, OrientationCount };

    explicit OrientationPanel(QWidget *parent = nullptr);
    ~OrientationPanel() override;

    void setView(Base3DView *view) { m_view = view; }
    // The orientation the presets are measured from.
    void setModelMatrix(const Matrix4d &matrix) { m_baseMatrix = matrix; }
    // Turns the view to the base orientation rotated by (a, -b) degrees about the eye x and y axes.
    void setOrientationAngles(double a, double b);

    QAction *orientationAction(int orientation) const;
    IntegerValueSelector *laoSelector() const { return m_laoSelector; }
    IntegerValueSelector *raoSelector() const { return m_raoSelector; }

signals:
    // Radians.
    void orientationChanged(double xAngle, double yAngle, double zAngle);

public slots:
    void onAPOrientation(bool checked);
    void onPAOrientation(bool checked);
    void onLAOOrientation(bool checked);
    void onRAOOrientation(bool checked);
    void onSUPOrientation(bool checked);
    void onINFOrientation(bool checked);
    void onLLOrientation(bool checked);
    void onRLOrientation(bool checked);
    void onModelRotated();

private:
    IntegerValueSelector *createAngleSelector(QAction *action, const QString &textFormat);
    // The base orientation, then the turn; nothing without a view.
    void turnTo(double ax, double ay);
    // The volume render view measures y the other way round.
    double ySign() const;

    Base3DView *m_view = nullptr;
    QAction *m_actions[OrientationCount] = {};
    IntegerValueSelector *m_laoSelector = nullptr;
    IntegerValueSelector *m_raoSelector = nullptr;
    Matrix4d m_baseMatrix;
};
