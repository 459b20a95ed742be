#pragma once

#include "Form.h"
#include "PixelDataHandle.h"
#include "WindowLevel.h"

#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class FormThread;
class QAbstractSlider;
class QAction;
class RenderConfig;
class RenderConfigFormObject;
class RenderConfigSelectPanel;
class RenderSettingsDialog;
class Series;
class SeriesPanel;
class Study;
class VolumeModel;
class VolumeRenderView;
struct LayerConfigRequest;

// The common base of the 3-D forms: takes one series of a study, has the
// loader build the volumes of every layer and phase, hands phase 0 to every
// view once, and keeps each layer's render configuration and window. The
// subclass builds the views, panels and tool bars and chooses the default
// configuration.
class BaseVolumeViewerForm : public Form
{
    Q_OBJECT

public:
    BaseVolumeViewerForm(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~BaseVolumeViewerForm() override;

    void initialize() override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    void aboutToChangeContainer() override;
    // Not while a background render of the views is running: they must
    // outlive its frames.
    bool canClose() override;

    virtual void prepareForLoading();
    virtual void initLayers();
    virtual int defaultRenderConfigId() = 0;
    virtual void updateInfoTemplates(const WindowLevel &windowLevel);
    virtual void onLayerConfigApplied(VolumeRenderView *view, const RenderConfig &config,
                                      const WindowLevel &windowLevel, int layer);

    // Layer L's model space into layer 0's, through patient coordinates,
    // with the layer's registration applied in layer 0's model space.
    bool layerMatrix(int layer, double out[16]) const;
    // True when there was nothing to warn about.
    bool checkSliceSpacing();
    void queueLayerConfig(VolumeRenderView *view, const RenderConfig &config, const WindowLevel &windowLevel,
                          int layer);

    int currentLayer() const { return m_currentLayer; }
    QSharedPointer<Study> study() const { return m_study; }
    QString seriesUID() const { return m_seriesUID; }
    QString sourceInfo() const { return m_sourceInfo; }
    // Looked up again on every call: the study may have dropped it.
    QSharedPointer<Series> series() const;
    int currentPhase() const { return m_currentPhase; }
    // Whether the series' default window is on the panel and in the texts.
    bool seriesWindowShown() const { return m_seriesWindowShown; }
    bool volumesReady() const { return m_volumesReady; }
    // Whether a save rewrote a file of the series since its volumes were read.
    bool filesChanged() const { return m_filesChanged; }
    QVector<QVector<PixelDataHandle>> layerHandles() const { return m_layerHandles; }
    VolumeModel *layerModel(int layer, int phase) const;
    QVector<VolumeRenderView *> renderViews() const { return m_renderViews; }
    VolumeRenderView *mainRenderView() const { return m_mainRenderView; }
    RenderConfigSelectPanel *renderConfigPanel() const { return m_renderConfigPanel; }
    SeriesPanel *seriesPanel() const { return m_seriesPanel; }
    QVector<int> layerConfigIds() const { return m_layerConfigIds; }
    QVector<WindowLevel> layerWindowLevels() const { return m_layerWindowLevels; }
    QVector<WindowLevel> defaultLayerWindowLevels() const { return m_defaultLayerWindowLevels; }
    int pendingLayerConfigCount() const { return m_pendingLayerConfigs.size(); }
    RenderSettingsDialog *renderSettingsDialog() const { return m_renderSettingsDialog; }

public slots:
    void onAsyncOperationCompleted() override;
    void showLayerPanel(bool shown);
    void onConfigIndexChanged(int id);
    void onRenderConfigUpdated();
    virtual void onLayerSelected(int layer);
    void onConfigPreviewObjectRequest();
    virtual void onWindowLevelChanged();
    void onRenderSettings();

protected:
    void paintEvent(QPaintEvent *event) override;

    // For the subclass while it builds its content.
    SeriesPanel *createSeriesPanel();
    RenderConfigSelectPanel *createRenderConfigPanel();
    RenderConfigFormObject *createConfigPreviewObject() const;
    // The background render of every view for a container change; null
    // renders nothing.
    virtual FormThread *createRenderFrameThread();
    // The subclass swaps the phase's models itself before it records it.
    void setCurrentPhase(int phase) { m_currentPhase = phase; }
    // The default window of the layer's series as the loader found it; the
    // empty window before.
    WindowLevel layerSeriesWindow(int layer) const;
    // Every view drawn from the series' volumes: the form's own and those of
    // the panels it embeds, each told when the files change under them.
    virtual QVector<VolumeRenderView *> volumeViews() const { return m_renderViews; }

    // Filled by the subclass.
    VolumeRenderView *m_mainRenderView = nullptr;
    QVector<VolumeRenderView *> m_renderViews;
    QAbstractSlider *m_phaseSlider = nullptr;
    QAction *m_phaseSliderAction = nullptr;
    QAction *m_phasePlayerAction = nullptr;
    QAction *m_layersAction = nullptr;

private:
    void connectRenderSettingsDialog(RenderSettingsDialog *dialog);
    void onSeriesWindowFound();
    // The recommended window of the configuration panel and the views' texts.
    void showSeriesWindow(const WindowLevel &windowLevel);
    void onDicomFileSaved(const QString &filePath);

    QSharedPointer<Study> m_study;
    QString m_sourceInfo;
    QString m_seriesUID;
    int m_currentPhase = 0;
    bool m_volumesReady = false;
    bool m_filesChanged = false;
    bool m_seriesWindowShown = false;
    QVector<WindowLevel> m_layerSeriesWindows;
    QVector<QVector<PixelDataHandle>> m_layerHandles;
    FormThread *m_pendingRenderFrameThread = nullptr;
    QPointer<FormThread> m_runningRenderFrameThread;
    RenderConfigSelectPanel *m_renderConfigPanel = nullptr;
    int m_currentLayer = 0;
    QVector<int> m_layerConfigIds;
    QVector<WindowLevel> m_layerWindowLevels;
    QVector<WindowLevel> m_defaultLayerWindowLevels;
    SeriesPanel *m_seriesPanel = nullptr;
    QList<LayerConfigRequest *> m_pendingLayerConfigs;
    QPointer<RenderSettingsDialog> m_renderSettingsDialog;
};
