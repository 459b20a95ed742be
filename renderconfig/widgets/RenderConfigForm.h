#pragma once

#include "Form.h"

#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class ChartView;
class ImageSeriesView;
class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class RenderConfig;
class RenderConfigSelectPanel;
class Study;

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
    void onAddConfig();
    void onAddConfigGroup();
    void onRemoveConfig();
    void onResetConfig();
    void onEditConfig();
    void onConfigAdded(int id);
    void onConfigRemoved(int id);
    void onConfigNameChanged(int id);
    void onConfigTypeChanged(int id);
    void onConfigTagsChanged(int id);
    void onConfigUpdated(int id);
    void onGroupChanged(int id);
    void onGroupNameChanged(int id);

protected:
    QWidget *createContentWidget() override;

private:
    // True when the object is a render-configuration object; its previewed
    // image then becomes the form's.
    bool takePreviewedImage(BaseFormObject *object);

    QWidget *createSlicesPanel(QWidget *parent);
    QWidget *createConfigListPanel(QWidget *parent);
    QWidget *createChartPanel(QWidget *parent);
    QWidget *createColorSettingsPanel();
    void updateChart();
    void fillChartCombo(int id);
    void buildVolumeHistogram();
    void connectManager();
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
    QGroupBox *m_colorSettingsBox = nullptr;
    QLabel *m_densityLabel = nullptr;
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
