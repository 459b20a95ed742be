#pragma once

#include "BaseSCForm.h"
#include "BaseVolumeViewerForm.h"
#include "FormSurface.h"
#include "FormThread.h"
#include "RenderSettingsDialog.h"
#include "SurfaceParams.h"
#include "VolumeViewerFormInterface.h"

#include <QHash>
#include <QPointer>

class AnnotationAction;
class BaseControllerTool;
class InvertObjectCutTool;
class InvertedPolygonCutTool;
class MPRNavigationPanel;
class MarkerTool;
class MeshPaintTool;
class ObjectCutTool;
class PolygonCutTool;
struct RenderParams;
class QAction;
class QMouseEvent;
class TimerWidget;
class SurfaceServiceThread;
class ToolAction;
class ToolWidgetAction;
class VolumeModel;
class WLTool;

// "Volume reconstruction": one series rendered in 3-D with the form's tools,
// cuts with undo and redo, markers, surfaces and an embedded navigation panel
// of three orthogonal sections.
class VolumeViewerForm : public BaseVolumeViewerForm, public BaseSCForm, public VolumeViewerFormInterface
{
    Q_OBJECT

public:
    VolumeViewerForm(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~VolumeViewerForm() override;

    QWidget *createContentWidget() override;
    void initialize() override;
    QString formType() const override;
    void onToolActivated(BaseControllerTool *tool) override;
    void onToolDeactivated(BaseControllerTool *tool) override;
    void createToolBar() override;
    void initActions() override;
    void initLayers() override;
    int defaultRenderConfigId() override;
    void onLayerConfigApplied(VolumeRenderView *view, const RenderConfig &config, const WindowLevel &windowLevel,
                              int layer) override;

    // Highest score wins, ties to the lowest id; a "MIP" configuration never.
    static int chooseRenderConfigId(const QString &modality, const QString &bodyPart);

    // VolumeViewerFormInterface.
    QSharedPointer<IndexedSurface> surfaceMesh(int slot) const override;
    QVector<quint32> surfaceColors(int slot) const override;
    void surfaceMatrix(int slot, double out[16]) const override;
    void setSurfaceMatrix(int slot, const double matrix[16]) override;
    QVector3D surfaceCenter(int slot) const override;
    void centerNavigationOnPoint(const QVector3D &point) override;

    // BaseSCForm.
    QImage grabViewImage() override;
    QPointF capturePixelSpacing(int layer) override;
    QVector3D mapToPatient(int layer) override;
    QPair<QVector3D, QVector3D> viewPlaneAxes(int layer) override;
    QSharedPointer<Study> study() override { return BaseVolumeViewerForm::study(); }
    RasterImage grabViewRasterImage(int layer) override;
    QVector<double> sliceOffsets(int layer, double spacing, int flags) override;
    QVector3D slicePosition(int layer, double offset, int flags) override;
    // The imported surface cut at the offset as a CT slice: air outside,
    // soft tissue inside.
    RasterImage grabSliceRasterImage(int layer, double offset, int flags) override;
    int createCaptureParams(const QSize &size) override;
    void destroyCaptureParams(int target) override;
    RasterImage renderRasterImage(int target, int axis, double angle, bool flag, int layer) override;

    const FormSurface &formSurface(int slot) const { return m_surfaces[slot == 1 ? 1 : 0]; }
    SurfaceParams surfaceParams() const { return m_surfaceParams; }
    MPRNavigationPanel *navigationPanel() const { return m_navigationPanel; }
    PolygonCutTool *polygonCutTool() const { return m_polygonCutTool; }
    InvertedPolygonCutTool *invertedPolygonCutTool() const { return m_invertedPolygonCutTool; }
    MarkerTool *markerTool() const { return m_markerTool; }
    MarkerTool *lineMarkerTool() const { return m_lineMarkerTool; }
    QAction *undoAction() const { return m_undoAction; }
    QAction *redoAction() const { return m_redoAction; }
    QAction *showLabelsAction() const { return m_showLabelsAction; }
    QAction *mipAction() const { return m_mipAction; }
    QAction *createSurfaceAction() const { return m_createSurfaceAction; }
    QAction *surfaceParamsAction() const { return m_surfaceParamsAction; }
    QAction *exportSurfaceAction() const { return m_exportSurfaceAction; }
    QAction *importSurfaceAction() const { return m_importSurfaceAction; }
    QAction *exportImagesAction() const { return m_exportImagesAction; }
    QAction *quickExportAction() const { return m_quickExportAction; }
    ToolAction *rotationToolAction() const { return m_rotationToolAction; }
    ToolAction *surfacePositioningAction() const { return m_surfacePositioningAction; }
    AnnotationAction *markersAction() const { return m_markersAction; }
    QAction *removeAllMarkersAction() const { return m_removeAllMarkersAction; }
    QAction *markerDefaultsAction() const { return m_markerDefaultsAction; }
    WLTool *wlTool() const { return m_wlTool; }
    QAbstractSlider *phaseSlider() const { return m_phaseSlider; }
    TimerWidget *phasePlayer() const { return m_phasePlayer; }
    // The right button's menu, filled anew; the caller owns it.
    QMenu *contextMenu();
    // The surface operation running or last started; null once it has ended.
    FormThread *surfaceThread() const { return m_surfaceThread; }

public slots:
    void onAsyncOperationCompleted() override;
    void onWindowLevelChanged() override;
    void onPolygonCutToolFinished(BaseControllerTool *tool);
    void onInvertedPolygonCutToolFinished(BaseControllerTool *tool);
    void onSetMaxIPRenderAction(bool on);
    void onShowVolumeLabels(bool on);
    void onUndoCut(bool checked);
    void onRedoCut(bool checked);
    void onVolumeModelChanged();
    void onPhaseChanged(int phase);
    void onPhasePlayerTimeout();
    void onPhasePlayerStart();
    void onBeforePhasePlayerStart();
    void createSurface(bool on);
    void importSurface();
    void setSurfaceParams();
    void exportSurface();
    void onMarkerToolActivated(BaseControllerTool *tool);
    void onRemoveBones();
    void onRemoveTable();
    void removeAllMarkers();
    void setDefaultMarkerProperties();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    // The navigation panel's sections too.
    QVector<VolumeRenderView *> volumeViews() const override;

private:
    QWidget *createViewArea(QWidget *parent);
    QAction *hotkeyAction(QAction *action, const QString &hotkeyId, const QString &toolTip);
    // Layer 0's model of the current phase, null when there is none.
    PixelDataHandle currentModelHandle() const;
    // The layer's model at the current phase, null for a layer out of range.
    VolumeModel *captureModel(int layer) const;
    void releaseCaptureParams();
    // Starts a surface request; refused, with the reason shown, while
    // another operation of the form runs (the thread is then deleted).
    bool startSurfaceThread(SurfaceServiceThread *thread);

    FormSurface m_surfaces[2];
    SurfaceParams m_surfaceParams;
    TimerWidget *m_phasePlayer = nullptr;
    qint64 m_lastPhaseTick = 0;
    MPRNavigationPanel *m_navigationPanel = nullptr;
    PolygonCutTool *m_polygonCutTool = nullptr;
    InvertedPolygonCutTool *m_invertedPolygonCutTool = nullptr;
    ObjectCutTool *m_objectCutTool = nullptr;
    InvertObjectCutTool *m_invertObjectCutTool = nullptr;
    MeshPaintTool *m_meshPaintTool = nullptr;
    MarkerTool *m_markerTool = nullptr;
    MarkerTool *m_lineMarkerTool = nullptr;
    QAction *m_undoAction = nullptr;
    QAction *m_redoAction = nullptr;
    QAction *m_showLabelsAction = nullptr;
    QAction *m_mipAction = nullptr;
    ToolAction *m_cutObjectAction = nullptr;
    ToolAction *m_cutAllExceptObjectAction = nullptr;
    QAction *m_createSurfaceAction = nullptr;
    QAction *m_surfaceParamsAction = nullptr;
    QAction *m_exportSurfaceAction = nullptr;
    QAction *m_importSurfaceAction = nullptr;
    QAction *m_exportImagesAction = nullptr;
    QAction *m_quickExportAction = nullptr;
    ToolWidgetAction *m_rotationWidgetAction = nullptr;
    ToolWidgetAction *m_scalingWidgetAction = nullptr;
    ToolWidgetAction *m_shiftWidgetAction = nullptr;
    ToolWidgetAction *m_wlWidgetAction = nullptr;
    ToolWidgetAction *m_rulerWidgetAction = nullptr;
    ToolAction *m_surfacePositioningAction = nullptr;
    ToolAction *m_rotationToolAction = nullptr;
    AnnotationAction *m_markersAction = nullptr;
    QAction *m_removeAllMarkersAction = nullptr;
    QAction *m_markerDefaultsAction = nullptr;
    WLTool *m_wlTool = nullptr;
    QPointer<FormThread> m_surfaceThread;
    // Off-screen targets handed out to capture callers, by handle.
    QHash<int, RenderParams *> m_captureParams;
    // Every model of every layer and phase, held as their editor: the cuts
    // made here end with the form.
    QVector<PixelDataHandle> m_editedModels;
    int m_nextCaptureParams = 1;
    int m_boneThreshold = 700;
    int m_growBones = 3;
    int m_growTissues = 0;
};
