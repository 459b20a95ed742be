/*
 * Ties a fusion view, a layers panel and a render configuration panel to one form, which holds the
 * base series and the selected layer index they work on. Changes to series, layers, configurations
 * and window levels arrive through slots. The widgets and the bone removal action are plain
 * pointers that start null.
 */
#pragma once

#include "DicomFrameRef.h"
#include "Form.h"

#include <QSharedPointer>

class FusionLayersPanel;
class FusionSeries;
class FusionSeriesView;
class QAction;
class RenderConfigSelectPanel;
class Series;
class Study;

// One series with further series laid over it as layers, each with its own
// colouring and window; a dual scan can have its bone removed. Series are
// sorted in space on a thread before they take part.
class FusionViewerForm : public Form
{
    Q_OBJECT

public:
    explicit FusionViewerForm(int frameIndex, QWidget *parent = nullptr,
                              Qt::WindowFlags flags = Qt::WindowFlags());
    ~FusionViewerForm() override;

    QWidget *createContentWidget() override;
    void initialize() override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    void addFormObjects(const SharedFormObjectsList &objects) override;
    bool canAddFormObjects(const SharedFormObjectsList &objects) override;
    void createToolBar() override;
    void initActions() override;

    // This and the other pointer accessors return null until the form has set the member behind
    // them.
    FusionSeriesView *seriesView() const { return m_seriesView; }
    FusionLayersPanel *layersPanel() const { return m_layersPanel; }
    RenderConfigSelectPanel *renderConfigPanel() const { return m_renderConfigPanel; }
    // The returned shared pointer keeps the series alive for its holder, even after the form moves
    // to another one.
    QSharedPointer<Series> series() const { return m_series; }
    int selectedLayer() const { return m_selectedLayer; }
    QAction *bonesRemovalAction() const { return m_bonesRemovalAction; }
    // Unlike bonesRemovalAction(), this has no field behind it, so it is defined out of line.
    QAction *bonesRemovalOptionsAction() const;

public slots:
    void onAsyncOperationCompleted() override;
    void onLayerSelected(int layer);
    void onSeriesSelected(const QSharedPointer<Series> &series);
    void onLayerAdded(const QSharedPointer<Series> &series);
    void onLayerRemoved(int layer);
    void onConfigIndexChanged(int id);
    void onRenderConfigUpdated();
    void onWindowLevelChanged();
    void onConfigPreviewObjectRequest();
    // Sorting runs on a thread, so the series may not be a layer yet when this returns.
    void sortAndAddSeries(const QSharedPointer<Series> &series);
    void onBonesRemovalMode(bool on);
    void onBonesRemovalOptions();

private:
    void showSeries(const QSharedPointer<Series> &series);
    void alignLayerCenter(const QSharedPointer<Series> &series);
    void updateBonesRemovalAction();
    FusionSeries *viewFusionSeries() const;

    FusionSeriesView *m_seriesView = nullptr;
    FusionLayersPanel *m_layersPanel = nullptr;
    RenderConfigSelectPanel *m_renderConfigPanel = nullptr;
    QSharedPointer<Study> m_study;
    QSharedPointer<Series> m_series;
    DicomFrameRef m_imageIdx{QString(), 0};
    // Stays -1 until a layer is selected, so check it before using it as an index.
    int m_selectedLayer = -1;
    QAction *m_bonesRemovalAction = nullptr;
};
