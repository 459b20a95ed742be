#pragma once

#include "Form.h"

#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class ActionGroup;
class BaseControllerTool;
class DicomFrameRef;
class FixedDecimal;
class ChartView;
class ImageSeriesView;
class QAction;
class QColor;
class QComboBox;
class QGroupBox;
class QIcon;
class QLabel;
class QLineEdit;
class QPushButton;
class QSize;
class QSlider;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class RenderConfig;
class RenderConfigSelectPanel;
class Study;
class ToolAction;
struct ChartPoint;

// The editor of render configurations ("CLUTs"), opened as a tab by a
// viewer's configuration panel or embedded under the viewer. It owns no
// configuration: every edit is made on the manager's stored one, and the
// manager's signals tell the viewers and this form.
class RenderConfigForm : public Form
{
    Q_OBJECT

public:
    // Tree item roles: the configuration id (negative on group rows) and a
    // group row's group id.
    static constexpr int ConfigIdRole = Qt::UserRole;
    static constexpr int GroupIdRole = Qt::UserRole + 1;

    explicit RenderConfigForm(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~RenderConfigForm() override;

    // Takes effect only before createContent().
    void setEmbedded(bool embedded) { m_embedded = embedded; }
    bool isEmbedded() const { return m_embedded; }

    // Takes the previewed image and the configuration to select from a
    // render-configuration object; anything else is ignored.
    void setPreviewObject(BaseFormObject *object);
    void setSelectPanel(RenderConfigSelectPanel *panel);
    RenderConfigSelectPanel *selectPanel() const;

    QSharedPointer<Study> study() const { return m_study; }
    QString seriesUid() const { return m_seriesUID; }
    QString objectUid() const { return m_objectUID; }
    int objectType() const { return m_objectType; }
    // The configuration the viewer has chosen last; -1 before it says.
    int viewerConfigId() const { return m_viewerConfigId; }

    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    void initialize() override;
    void onToolActivated(BaseControllerTool *tool) override;
    void onToolDeactivated(BaseControllerTool *tool) override;

    // Emits the manager's renderConfigUpdated for an edit made here in place.
    void notifyConfigUpdated(int id);

    QTreeWidget *configTree() const { return m_configTree; }
    ChartView *chartView() const { return m_chartView; }
    QTreeWidgetItem *currentItem() const { return m_currentItem; }
    bool isModified() const { return m_modified; }
    QAction *addConfigAction() const { return m_addConfigAction; }
    QAction *addGroupAction() const { return m_addGroupAction; }
    QAction *removeConfigAction() const { return m_removeConfigAction; }
    QAction *resetConfigAction() const { return m_resetConfigAction; }
    QAction *editConfigAction() const { return m_editConfigAction; }
    ImageSeriesView *seriesView() const { return m_seriesView; }
    QAction *fitAction() const { return m_fitAction; }
    // The preview's tools: rectangle, ellipse and polygon regions and the
    // point value, in the group in which at most one is on.
    ActionGroup *toolGroup() const { return m_toolGroup; }
    BaseControllerTool *rectangleTool() const { return m_roiRectangleTool; }
    QAction *windowLevelAction() const { return m_windowLevelAction; }
    double absoluteFrameCenter() const { return m_absoluteFrameCenter; }
    int absoluteFrameWidth() const { return m_absoluteFrameWidth; }
    double windowFrameCenter() const { return m_windowFrameCenter; }

    // A pixmap of the size filled with the colour, for the normal and the
    // disabled mode.
    static QIcon colorIcon(const QSize &size, const QColor &color);

    void fillConfigTree();
    QTreeWidgetItem *addConfigItem(int id, const RenderConfig &config);
    QTreeWidgetItem *findConfigItem(int id) const;
    QTreeWidgetItem *takeConfigItem(int id);
    void selectConfigItem(QTreeWidgetItem *item);
    void editConfig(int id);
    void editGroup(int groupId);

signals:
    void renderConfigChanged(int id);

public slots:
    void onRenderConfigSelectPanelClosed();
    void onCurrentConfigChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void onConfigNameChanged(QTreeWidgetItem *item, int column);
    void onViewerConfigComboBoxChanged(int index);
    void onWindowLevelChanged();
    void onChartViewFrameChanged(double framePos, double zoomedFrameSize);
    void onRampChartPointChecked(const QString &chartName, int pointIndex);
    void onRampChartPointUpdated(const QString &chartName, int pointIndex);
    void onRampChartPointInserted(const QString &chartName, int pointIndex);
    void onRampChartPointDeleted(const QString &chartName, int pointIndex);
    void onRampChartUpdated(const QString &chartName);
    void onRampChartActivated(const QString &chartName, bool isActive);
    void onDensityExited();
    void onOpacityExited();
    void onSelectColor(bool checked = false);
    void onAmbientChanged(int value);
    void onAmbientExited();
    void onSpecularChanged(int value);
    void onSpecularExited();
    void onDiffuseChanged(int value);
    void onDiffuseExited();
    void onShinyChanged(int value);
    void onShinyExited();
    void onAddConfig();
    void onAddConfigGroup();
    void onRemoveConfig();
    void onResetConfig();
    void onEditConfig();
    void onSeriesZoomFit();
    void onRoiToolStarted(BaseControllerTool *tool);
    void onRoiToolFinished(BaseControllerTool *tool);
    void onRoiToolDeactivated(BaseControllerTool *tool);
    void onConfigAdded(int id);
    void onConfigRemoved(int id);
    void onConfigNameChanged(int id);
    void onConfigTypeChanged(int id);
    void onConfigTagsChanged(int id);
    void onConfigUpdated(int id);
    void onGroupChanged(int id);
    void onGroupNameChanged(int id);
    void onImageFrameChanged();
    void onAddChart();
    void onRemoveChart();
    void onEditChartName();
    void onChartAdded(int id);
    void onChartRemoved(int id);
    void onChartIndexChanged(int index);
    void onChartNameEditingFinished();
    void onChartNameChanged(const QString &previousName, const QString &currentName);
    void setWL();
    void applyColorToAllPoints();

protected:
    void resizeEvent(QResizeEvent *event) override;
    QWidget *createContentWidget() override;

private:
    // True when the object is a render-configuration object; its previewed
    // image then becomes the form's.
    bool takePreviewedImage(BaseFormObject *object);
    // Moves the preview to the frame, or to the series' start when the
    // series does not hold it.
    void showPreviewedFrame(const DicomFrameRef &frame);

    QWidget *createSlicesPanel(QWidget *parent);
    QWidget *createConfigListPanel(QWidget *parent);
    QWidget *createChartPanel(QWidget *parent);
    QWidget *createColorSettingsPanel(QWidget *parent = nullptr);
    void updateChart();
    void fillChartCombo(int id);
    void buildVolumeHistogram();
    void connectManager();
    // The id of the current item; -1 without one (and on group rows).
    int currentConfigId() const;
    // The checked point of the current configuration when it names one of
    // its charts' points: the chart's points (changed in place) and the index.
    QVector<ChartPoint> *checkedChartPoints(int *index);
    // The field and slider signals that edit the checked point, off while
    // the form fills them.
    void connectPointFields(bool connected);
    void connectShininessFields(bool connected);
    void showPointValues(const ChartPoint &point);
    // One lighting value of the checked point from its slider, or from its
    // field (the slider then follows without writing back).
    void setLightingFromSlider(FixedDecimal ChartPoint::*member, QLineEdit *edit, int value);
    void setLightingFromField(FixedDecimal ChartPoint::*member, QLineEdit *edit, QSlider *slider,
                              void (RenderConfigForm::*sliderSlot)(int));
    void clearPointValues();
    void showShininess();
    // A name no configuration and no hot-key command has yet: the base, or
    // the base with " (2)", " (3)" ...
    QString freeConfigName(const QString &base) const;
    static bool isNameTaken(const QString &name);

    QPointer<RenderConfigSelectPanel> m_selectPanel;
    QSharedPointer<Study> m_study;
    QString m_seriesUID;
    QTreeWidgetItem *m_currentItem = nullptr;
    QMap<int, QTreeWidgetItem *> m_groupItems;
    QString m_objectUID;
    int m_objectType = 1;
    int m_absoluteFrameWidth = 4096;
    int m_windowFrameWidth = 100;
    double m_absoluteFrameCenter = 2048.0;
    double m_windowFrameCenter = 50.0;
    ImageSeriesView *m_seriesView = nullptr;
    ChartView *m_chartView = nullptr;
    QGroupBox *m_chartGroupBox = nullptr;
    QComboBox *m_chartComboBox = nullptr;
    QToolButton *m_removeChartButton = nullptr;
    QToolButton *m_editChartNameButton = nullptr;
    QGroupBox *m_colorSettingsBox = nullptr;
    QLabel *m_densityLabel = nullptr;
    QLineEdit *m_densityEdit = nullptr;
    QLineEdit *m_opacityEdit = nullptr;
    QPushButton *m_colorButton = nullptr;
    QPushButton *m_applyToAllButton = nullptr;
    QLineEdit *m_ambientEdit = nullptr;
    QLineEdit *m_diffuseEdit = nullptr;
    QLineEdit *m_specularEdit = nullptr;
    QSlider *m_ambientSlider = nullptr;
    QSlider *m_diffuseSlider = nullptr;
    QSlider *m_specularSlider = nullptr;
    QLineEdit *m_shininessEdit = nullptr;
    QSlider *m_shininessSlider = nullptr;
    BaseControllerTool *m_roiRectangleTool = nullptr;
    BaseControllerTool *m_roiEllipseTool = nullptr;
    BaseControllerTool *m_roiPolygonTool = nullptr;
    BaseControllerTool *m_pointValueTool = nullptr;
    ToolAction *m_roiRectangleAction = nullptr;
    ToolAction *m_roiEllipseAction = nullptr;
    ToolAction *m_roiPolygonAction = nullptr;
    ActionGroup *m_toolGroup = nullptr;
    QAction *m_fitAction = nullptr;
    QAction *m_windowLevelAction = nullptr;
    QTreeWidget *m_configTree = nullptr;
    QAction *m_addConfigAction = nullptr;
    QAction *m_addGroupAction = nullptr;
    QAction *m_removeConfigAction = nullptr;
    QAction *m_resetConfigAction = nullptr;
    QAction *m_editConfigAction = nullptr;
    bool m_updating = false;
    bool m_modified = false;
    bool m_embedded = false;
    int m_viewerConfigId = -1;
};
