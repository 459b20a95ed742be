#pragma once

#include "BaseVolumeViewerForm.h"
#include "RenderConfig.h"
#include "RenderSettingsDialog.h"

#include <QSharedPointer>

class AnnotationAction;
class BaseControllerTool;
class BaseFormObject;
class CameraPositionTool;
class EndoscopySurfaceViewerForm;
class MPRNavigationPanel;
class MPRRenderView;
class MPRViewerForm;
class QAction;
class QMouseEvent;
class ToolWidgetAction;

// "Virtual endoscopy": one series seen from inside by the endoscope's view,
// with the navigation panel's three sections through the eye beside it.
class EndoscopyViewerForm : public BaseVolumeViewerForm
{
    Q_OBJECT

public:
    EndoscopyViewerForm(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~EndoscopyViewerForm() override;

    QWidget *createContentWidget() override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    void onToolActivated(BaseControllerTool *tool) override;
    void onToolDeactivated(BaseControllerTool *tool) override;
    void createToolBar() override;
    void initActions() override;
    void initLayers() override;
    void prepareForLoading() override;
    int defaultRenderConfigId() override;
    void onLayerConfigApplied(VolumeRenderView *view, const RenderConfig &config, const WindowLevel &windowLevel,
                              int layer) override;

    // Highest score wins, ties to the lowest id; nothing scoring 0 is chosen.
    static int chooseRenderConfigId(const QString &modality, const QString &bodyPart);

    void setLabelsVisible(bool visible);

    // The surface form's configuration: the preset's transparent densities
    // opaque (invert) and the rest transparent, or the other way round. A
    // preset without points gives an empty chart.
    static RenderConfig makeSurfaceRenderConfig(const RenderConfig &preset, bool invert);
    RenderConfig makeSurfaceRenderConfig(bool invert) const;

    MPRNavigationPanel *navigationPanel() const { return m_navigationPanel; }
    CameraPositionTool *cameraPositionTool() const { return m_cameraPositionTool; }
    ToolWidgetAction *navigationAction() const { return m_navigationAction; }
    ToolWidgetAction *flyThroughAction() const { return m_flyThroughAction; }
    AnnotationAction *markersAction() const { return m_markersAction; }
    QSharedPointer<BaseFormObject> formObject() const { return m_formObject; }

public slots:
    void onWindowLevelChanged() override;
    void onShowMPRNavigationWidget(bool show);
    void onMPRViewMatrixChanged();
    void onEndoscopyViewMatrixChanged();
    void onMPRViewPlaneMoved();
    void onMPRViewPlaneReleased();
    void onCameraMoveActionTriggered(bool checked);
    void onCameraStopped();
    void onMarkerToolActivated(BaseControllerTool *tool);
    void removeAllMarkers();
    void setDefaultMarkerProperties();

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void giveVolumeToNavigationPanel();
    // The eye in world coordinates and the viewing direction; false without a view matrix.
    bool eyeAndDirection(double eye[3], double direction[3]) const;
    // Each panel section moved along its normal so that it contains the eye.
    void moveSectionsThroughEye(const QList<MPRRenderView *> &views, const double eye[3]);

    MPRNavigationPanel *m_navigationPanel = nullptr;
    MPRViewerForm *m_mprForm = nullptr;
    EndoscopySurfaceViewerForm *m_surfaceForm = nullptr;
    CameraPositionTool *m_cameraPositionTool = nullptr;
    ToolWidgetAction *m_navigationAction = nullptr;
    ToolWidgetAction *m_flyThroughAction = nullptr;
    AnnotationAction *m_markersAction = nullptr;
    QSharedPointer<BaseFormObject> m_formObject;
    bool m_labelsVisible = true;
};
