#pragma once

#include "BaseVolumeViewerForm.h"
#include "RenderConfig.h"
#include "RenderSettingsDialog.h"

#include <QPointer>
#include <QSharedPointer>
#include <QVector3D>

class AnnotationAction;
class BaseControllerTool;
class BaseFormObject;
class CameraPositionTool;
class CreateEndoscopyMPRFormAction;
class CreateEndoscopySurfaceFormAction;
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

    // The endoscope's camera in the first volume's voxel space, where the
    // surface form's mesh lies: the eye, and the unit viewing and up
    // directions. False before the view has a volume.
    bool cameraVectors(QVector3D &position, QVector3D &direction, QVector3D &yAxis) const;

    // At most one form of each kind is linked; a linked form that closes or
    // goes unlinks itself.
    void linkMPRForm(MPRViewerForm *form);
    void linkSurfaceForm(EndoscopySurfaceViewerForm *form);
    // The surface built from the volume given; a null volume links nothing.
    void linkSurfaceForm(EndoscopySurfaceViewerForm *form, const PixelDataHandle &volume);
    MPRViewerForm *linkedMPRForm() const;
    EndoscopySurfaceViewerForm *linkedSurfaceForm() const;

    MPRNavigationPanel *navigationPanel() const { return m_navigationPanel; }
    CameraPositionTool *cameraPositionTool() const { return m_cameraPositionTool; }
    ToolWidgetAction *navigationAction() const { return m_navigationAction; }
    ToolWidgetAction *flyThroughAction() const { return m_flyThroughAction; }
    AnnotationAction *markersAction() const { return m_markersAction; }
    CreateEndoscopyMPRFormAction *createMPRAction() const { return m_createMPRAction; }
    CreateEndoscopySurfaceFormAction *createSurfaceAction() const { return m_createSurfaceAction; }
    QSharedPointer<BaseFormObject> formObject() const { return m_formObject; }

public slots:
    void onWindowLevelChanged() override;
    void onShowMPRNavigationWidget(bool show);
    void onMPRViewMatrixChanged();
    void onExternalMPRViewMatrixChanged();
    void onEndoscopyViewMatrixChanged();
    void onMPRViewPlaneMoved();
    void onMPRViewPlaneReleased();
    void onCameraMoveActionTriggered(bool checked);
    void onCameraStopped();
    void onMPRViewerFormClosed();
    void onSurfaceViewerFormClosed();
    void setCamera(const QVector3D &position, const QVector3D &direction, const QVector3D &yAxis);
    void onMarkerToolActivated(BaseControllerTool *tool);
    void removeAllMarkers();
    void setDefaultMarkerProperties();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // The navigation panel's sections too.
    QVector<VolumeRenderView *> volumeViews() const override;

private:
    void giveVolumeToNavigationPanel();
    // The eye in world coordinates and the viewing direction; false without a view matrix.
    bool eyeAndDirection(double eye[3], double direction[3]) const;
    // Each panel section moved along its normal so that it contains the eye.
    void moveSectionsThroughEye(const QList<MPRRenderView *> &views, const double eye[3]);
    // The sections of the linked MPR form, axial, coronal and sagittal.
    QList<MPRRenderView *> linkedSections() const;
    void connectLinkedSections(bool connected);
    void connectEndoscopyView(bool connected);
    void connectNavigationPanel(bool connected);
    // The panel's camera painters get the viewing direction; the panel's
    // sections (and those given) are moved through the eye.
    void followEye(const QList<MPRRenderView *> &moreSections);
    // The eye to the crossing of three sections, the surface form told;
    // false when the eye stayed (no single crossing, or already there).
    bool eyeToCrossing(const QList<MPRRenderView *> &sections);
    void tellSurfaceForm();

    MPRNavigationPanel *m_navigationPanel = nullptr;
    // Guarded: a form deleted without its closing signal leaves no pointer.
    QPointer<MPRViewerForm> m_mprForm;
    QPointer<EndoscopySurfaceViewerForm> m_surfaceForm;
    CameraPositionTool *m_cameraPositionTool = nullptr;
    ToolWidgetAction *m_navigationAction = nullptr;
    ToolWidgetAction *m_flyThroughAction = nullptr;
    CreateEndoscopyMPRFormAction *m_createMPRAction = nullptr;
    CreateEndoscopySurfaceFormAction *m_createSurfaceAction = nullptr;
    AnnotationAction *m_markersAction = nullptr;
    QSharedPointer<BaseFormObject> m_formObject;
    bool m_labelsVisible = true;
};
