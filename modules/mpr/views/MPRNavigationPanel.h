#pragma once

#include "Form.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QVector>
#include <QVector3D>

class MPROrthoPaintTool;
class MPROrthoTool;
class MPRRenderView;
class MPRView;
class Study;
class VolumeModel;
class WindowLevel;

// Three orthogonal sections of one volume (axial, coronal, sagittal) stacked
// beside a 3-D view; each shows the other two planes and the panel tells its
// owner whenever any section moves.
class MPRNavigationPanel : public Form
{
    Q_OBJECT

public:
    MPRNavigationPanel(const QSharedPointer<Study> &study, const QString &seriesUID, int frameIndex,
                       QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MPRNavigationPanel() override;

    QString formType() const override;
    void setFormObjects(const SharedFormObjectsList &objects) override;

    void connectViews(MPROrthoTool *tool);
    void setVolumeModel(VolumeModel *model);
    void setWindowLevel(const WindowLevel &windowLevel);
    void renderNow();
    void centerOnPoint(const QVector3D &voxel, int layer = 0);
    QList<MPRRenderView *> renderViews() const;
    QVector<MPROrthoPaintTool *> planePaintTools() const { return m_planeTools; }
    QVector<MPRView *> views() const { return m_views; }

signals:
    void mprViewMatrixChanged();

public slots:
    void onMprViewMatrixChanged();

private:
    QVector<MPRView *> m_views;
    QVector<MPROrthoPaintTool *> m_planeTools;
    QSharedPointer<Study> m_study;
    QString m_seriesUID;
};
