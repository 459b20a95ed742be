#pragma once

#include "Form.h"
#include "PixelDataHandle.h"
#include "RenderConfig.h"

#include <QPointer>
#include <QSharedPointer>
#include <QVector3D>

class CameraOrientationTool;
class CreateEndoscopySurfaceThread;
class MeshModel;
class MeshTreeItem;
class MeshView;
class OrientationPanel;
class QSlider;
class ToolAction;

// "Virtual endoscopy surface": the inner wall of a body cavity as a mesh,
// built once from the endoscopy viewer's volume, with the endoscope's camera
// shown in it. The endoscopy viewer sets the volume and the configuration,
// starts the build and keeps the camera in step through setCamera; camera
// moves made here come back through cameraMoved.
class EndoscopySurfaceViewerForm : public Form
{
    Q_OBJECT

public:
    explicit EndoscopySurfaceViewerForm(int frameIndex, QWidget *parent = nullptr,
                                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~EndoscopySurfaceViewerForm() override;

    void setVolume(const PixelDataHandle &volume) { m_volume = volume; }
    void setRenderConfig(RenderConfig config) { m_renderConfig = std::move(config); }
    // What Form::startAsyncOperation answers for the surface thread.
    bool createSurface();
    // Nothing happens before the actions exist.
    void setCamera(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis);

    MeshView *meshView() const { return m_meshView; }
    OrientationPanel *orientationPanel() const { return m_orientationPanel; }
    CameraOrientationTool *cameraTool() const { return m_cameraTool; }
    ToolAction *cameraToolAction() const { return m_cameraToolAction; }
    QSlider *transparencySlider() const { return m_transparencySlider; }
    QSharedPointer<MeshModel> meshModel() const { return m_meshModel; }
    QSharedPointer<MeshTreeItem> treeItem() const { return m_treeItem; }
    double transparency() const { return m_transparency; }

    QWidget *createContentWidget() override;
    void initialize() override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    void onToolActivated(BaseControllerTool *tool) override;
    void onToolDeactivated(BaseControllerTool *tool) override;
    void createToolBar() override;
    void initActions() override;

signals:
    void cameraMoved(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis);

public slots:
    void onAsyncOperationCompleted() override;
    void onCameraMoved(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis);
    void onModelTransparencyChanged(int value);
    void onSaveMesh();

private:
    MeshView *m_meshView = nullptr;
    OrientationPanel *m_orientationPanel = nullptr;
    double m_transparency = 0.5;
    QSharedPointer<MeshModel> m_meshModel;
    QSharedPointer<MeshTreeItem> m_treeItem;
    CameraOrientationTool *m_cameraTool = nullptr;
    ToolAction *m_cameraToolAction = nullptr;
    PixelDataHandle m_volume;
    RenderConfig m_renderConfig;
    QSlider *m_transparencySlider = nullptr;
    QPointer<CreateEndoscopySurfaceThread> m_thread;
};
