/*
 * Ties the toolbar commands, the mouse tools and the section views of one volume window together.
 * initActions() creates the actions and tools, createToolBar() sets them out, and their triggers
 * come back through the public slots, which pass the change on to the views. The render and cursor
 * slots funnel into the private setRenderMode() and setCursorMode(). m_currentNavigationAction
 * holds the mode to return to when another tool is cleared. The accessors hand out the form's own
 * objects by pointer, and several of those pointers stay null until the actions or the toolbar
 * have been built.
 */
#pragma once

#include "BaseSCForm.h"
#include "BaseVolumeViewerForm.h"
#include "MPRViewSwapper.h"
#include "RenderSettingsDialog.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QTransform>
#include <QVector>

// These types appear below only as pointers, so forward declarations are enough here; a source
// that calls through one of the pointers has to include the matching header itself.
class AnnotationAction;
class BasePaintTool;
class CurveTool;
class FlipImageAction;
class MPROrthoPaintTool;
class MPRRenderView;
class MPROrthoTool;
class MPRMarkerTool;
class MPRView;
class QSplitter;
class VolumeModel;
class QToolButton;
class ThicknessAction;
class ToolAction;
class ToolWidgetAction;

// Four sections of one series side by side: axial, coronal and sagittal
// planes and a curved surface, in two columns whose proportions and
// placement may be remembered. Render and navigation modes apply to every
// section; thickness, rotation and flips to the selected one.
class MPRViewerForm : public BaseVolumeViewerForm, public BaseSCForm, public MPRViewSwapper
{
    Q_OBJECT

public:
    MPRViewerForm(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MPRViewerForm() override;

    MPRView *axialView() const { return m_axialView; }
    MPRView *coronalView() const { return m_coronalView; }
    MPRView *sagittalView() const { return m_sagittalView; }
    MPRView *curvedView() const { return m_curvedView; }
    MPRView *selectedView() const { return m_selectedView; }
    // Returns the list by value: adding to or removing from the result leaves the form's own list
    // as it was, while the pointers in it still lead to the live views.
    QVector<MPRView *> views() const { return m_views; }
    // The base class name in the call matters: without it the function would call itself without
    // end.
    QString seriesUID() const { return BaseVolumeViewerForm::seriesUID(); }
    // Gives null for a number that has no splitter, because QMap::value() falls back to a default
    // pointer; the lookup adds no entry to the map.
    QSplitter *columnSplitter(int number) const { return m_splitters.value(number); }
    QSplitter *viewsSplitter() const { return m_viewsSplitter; }
    MPROrthoTool *planeTool() const { return m_planeTool; }
    QVector<MPROrthoPaintTool *> planePainters() const { return m_planePainters; }
    CurveTool *curveTool() const { return m_curveTool; }
    // Null until createToolBar() has run, as are the thickness and navigation buttons; the flip
    // button comes earlier, from initActions().
    QToolButton *renderModeButton() const { return m_renderModeButton; }
    QToolButton *thicknessButton() const { return m_thicknessButton; }
    QToolButton *navigationButton() const { return m_navigationButton; }
    QVector<ThicknessAction *> thicknessActions() const { return m_thicknessActions; }
    // Made in createToolBar(), unlike the entries of thicknessActions(), which exist once
    // initActions() has run.
    QAction *commonThicknessAction() const { return m_commonThicknessAction; }
    QToolButton *flipButton() const { return m_flipButton; }
    FlipImageAction *flipHorizontalAction() const { return m_flipHorizontalAction; }
    FlipImageAction *flipVerticalAction() const { return m_flipVerticalAction; }
    QAction *rotateAction() const { return m_rotateAction; }
    QAction *resetOrientationAction() const { return m_resetOrientationAction; }
    QAction *removeMarkersAction() const { return m_removeMarkersAction; }
    QList<BasePaintTool *> measurementPainters() const { return m_measurementPainters; }
    // Objects drawn by the measuring tools on all views.
    int measurementCount() const;
    // Null at first; the navigation slots set it to the action of the mode they switch to.
    QAction *currentNavigationAction() const { return m_currentNavigationAction; }
    ToolAction *fusionToolAction() const { return m_fusionToolAction; }
    // The popup of a right press on the form, as it would be shown.
    QMenu *createContextMenu();

    void updateViews();
    void resetViewMatrices();
    void rotateView(MPRRenderView *view, int angle);
    void updateFlipActions();
    void saveViewPlacement();
    void swapViews(MPRView *source, MPRView *target) override;

    QString formType() const override;
    bool canClose() override;
    void prepareForLoading() override;
    void initLayers() override;
    int defaultRenderConfigId() override;
    void onLayerConfigApplied(VolumeRenderView *view, const RenderConfig &config, const WindowLevel &windowLevel,
                              int layer) override;

    // Capture interface, on the selected section: mode 1 the widget as
    // shown, mode 2 the image with its overlays, mode 0 the bare section at
    // the capture scale's pixels per voxel.
    QSharedPointer<Study> study() override { return BaseVolumeViewerForm::study(); }
    QImage grabViewImage() override;
    QPointF capturePixelSpacing(int layer) override;
    QVector3D mapToPatient(int layer) override;
    QPair<QVector3D, QVector3D> viewPlaneAxes(int layer) override;
    RasterImage grabViewRasterImage(int layer) override;
    // Depths along the view direction, evenly spaced in millimetres and centred in the volume.
    QVector<double> sliceOffsets(int layer, double spacing, int flags) override;
    QVector3D slicePosition(int layer, double offset, int flags) override;
    // A thin plain section at the depth, turned like the view.
    RasterImage grabSliceRasterImage(int layer, double offset, int flags) override;
    // The view's layers composed off screen through the transform, with or
    // without the overlay painters.
    QImage renderViewImage(MPRRenderView *view, const QSize &size, const QTransform &transform, bool overlays);

public slots:
    // The four render slots hand setRenderMode() the numbers 0 to 3 in the order declared here,
    // and the same numbers pick the button's icon.
    void onSetMPRRenderAction();
    void onSetMaxIPRenderAction();
    void onSetMinIPRenderAction();
    void onSetAvgIPRenderAction();
    // The three cursor slots differ only in the mode number, action and icon they pass to
    // setCursorMode(), which hides the curved section. onSetCurveMode() takes its own path and
    // shows that section.
    void onSetCursorMode();
    void onSetOnClickCursorMode();
    void onSetPlanesProjectionMode();
    void onSetCurveMode();
    void onRotateImage90degreesClockwise();
    void onSetImageRotationAngle(int angle);
    void onMPRViewSelected(MPRView *view);
    void onMPRViewMaximized(MPRView *view);
    void onMPRViewUnmaximized(MPRView *view);
    void onShowVolumeLabels(bool visible);
    void onMPRViewMatrixChanged();
    void onPhaseChanged(int phase);
    void onLayerSelected(int layer) override;
    void eraseMeasuringTools();
    void setDefaultRoiRenderParams();
    void setCommonThickness(bool common);
    void onThicknessAction();
    void updateThicknessMenu();
    void resetViewsOrientation();
    void onAsyncOperationCompleted() override;
    void onFirstSplitterMoved();
    void onSecondSplitterMoved();
    void onRenderViewSplitterMoved();
    void flipImage(Qt::Axis axis, bool flip);
    void removeAllMarkers();
    void setDefaultMarkerProperties();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    QWidget *createContentWidget() override;
    // Activation adds a painter of the tool to each render view and deactivation removes them by
    // the tool's id, so these two overrides have to stay a matching pair.
    void onToolActivated(BaseControllerTool *tool) override;
    void onToolDeactivated(BaseControllerTool *tool) override;
    void createToolBar() override;
    // Has to run before createToolBar(), which reads the actions made here. Further calls return
    // at once, as m_planeTool is then set.
    void initActions() override;
    void onActiveToolCleared() override;

private:
    void placeViews();
    // The selected section when it shows layer 0 and the capture scale is usable.
    MPRRenderView *captureView() const;
    VolumeModel *captureModel() const;
    QVector3D layerVoxelToPatient(MPRRenderView *view, int layer, const QVector3D &voxel, bool direction) const;
    RasterImage withPanelWindow(RasterImage image) const;
    // The mode number goes to the plane painters unchanged, the action is remembered as the
    // current navigation action, and icon is the resource path for the navigation button.
    void setCursorMode(int mode, QAction *action, const QString &icon);
    // The method has to lie in 0 to 3, since it also indexes the table of button icons.
    void setRenderMode(int method);
    // The hotkey argument is the name a key is stored under in HotkeySettings, not the key itself.
    // The returned action has the form as its parent.
    QAction *keyAction(const QString &text, const QString &hotkey, const QString &tip);

    QSplitter *m_firstSplitter = nullptr;
    QSplitter *m_secondSplitter = nullptr;
    QSplitter *m_viewsSplitter = nullptr;
    QMap<int, QSplitter *> m_splitters;
    QVector<MPRView *> m_views;
    QVector<QColor> m_viewColors;
    MPRView *m_axialView = nullptr;
    MPRView *m_coronalView = nullptr;
    MPRView *m_sagittalView = nullptr;
    MPRView *m_curvedView = nullptr;
    MPRView *m_selectedView = nullptr;
    MPROrthoTool *m_planeTool = nullptr;
    // Entries may be null, so setCursorMode() tests each one before use.
    QVector<MPROrthoPaintTool *> m_planePainters;
    CurveTool *m_curveTool = nullptr;
    MPRMarkerTool *m_pointMarkerTool = nullptr;
    MPRMarkerTool *m_lineMarkerTool = nullptr;
    QToolButton *m_renderModeButton = nullptr;
    QAction *m_mprRenderAction = nullptr;
    QAction *m_maxIPRenderAction = nullptr;
    QAction *m_minIPRenderAction = nullptr;
    QAction *m_avgIPRenderAction = nullptr;
    QToolButton *m_thicknessButton = nullptr;
    // Position counts: createToolBar() puts entries 0 to 4 above the menu's separator and entry 5
    // below it.
    QVector<ThicknessAction *> m_thicknessActions;
    QToolButton *m_navigationButton = nullptr;
    QAction *m_cursorModeAction = nullptr;
    QAction *m_onClickCursorModeAction = nullptr;
    QAction *m_planesModeAction = nullptr;
    QAction *m_curveModeAction = nullptr;
    QToolButton *m_flipButton = nullptr;
    FlipImageAction *m_flipHorizontalAction = nullptr;
    FlipImageAction *m_flipVerticalAction = nullptr;
    QAction *m_rotateAction = nullptr;
    QAction *m_rotation0Action = nullptr;
    QAction *m_rotation90Action = nullptr;
    QAction *m_rotation180Action = nullptr;
    QAction *m_rotationMinus90Action = nullptr;
    QAction *m_currentNavigationAction = nullptr;
    AnnotationAction *m_measurementAction = nullptr;
    AnnotationAction *m_markerAction = nullptr;
    ToolWidgetAction *m_wlAction = nullptr;
    ToolWidgetAction *m_scalingAction = nullptr;
    ToolWidgetAction *m_shiftAction = nullptr;
    QAction *m_showLabelsAction = nullptr;
    ToolAction *m_rulerAction = nullptr;
    ToolAction *m_polygonalRulerAction = nullptr;
    ToolAction *m_cornerAction = nullptr;
    ToolAction *m_pointValueAction = nullptr;
    ToolAction *m_roiRectangleAction = nullptr;
    ToolAction *m_roiEllipseAction = nullptr;
    ToolAction *m_roiPolygonAction = nullptr;
    QAction *m_exportImagesAction = nullptr;
    QAction *m_quickExportAction = nullptr;
    ToolAction *m_fusionToolAction = nullptr;
    ToolAction *m_cobbAngleAction = nullptr;
    QList<BasePaintTool *> m_measurementPainters;
    // Last choice passed to onShowVolumeLabels(); it starts true to agree with the check mark
    // initActions() sets on m_showLabelsAction.
    bool m_labelsVisible = true;
    // Gives m_commonThicknessAction its starting check mark when the toolbar is built; a later
    // change to the member does not reach the action by itself.
    bool m_commonThickness = true;

    // Kept for building the menus after the actions.
    QAction *m_resetOrientationAction = nullptr;
    QAction *m_defaultRoiParamsAction = nullptr;
    QAction *m_removeMarkersAction = nullptr;
    QAction *m_defaultMarkerParamsAction = nullptr;
    QAction *m_deleteMeasurementsAction = nullptr;
    QAction *m_commonThicknessAction = nullptr;
    // Entry 0 wraps m_pointMarkerTool and entry 1 m_lineMarkerTool; the marker action is put
    // together from these positions.
    QList<ToolAction *> m_markerToolActions;
};
