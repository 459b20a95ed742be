#pragma once

#include "RenderConfigForm.h"
#include "WindowLevel.h"

#include <QPointer>
#include <QSharedPointer>
#include <QWidgetAction>

class CreateRenderConfigFormAction;
class QToolButton;
class RenderConfig;
class RenderConfigFormObject;
class ShowTransferFunctionAction;
class WLSelectDialog;

// The render-configuration chooser of a viewer's tool bar. Every widget it is
// added to gets a W/L button, a transfer-function button, a "CLUTs" button and
// a menu of every configuration grouped by configuration group. It keeps the
// form's current configuration id, the window recommended for the shown image
// and the user's custom window; the effective window is the custom one while
// it is valid. GUI thread only.
class RenderConfigSelectPanel : public QWidgetAction
{
    Q_OBJECT

public:
    explicit RenderConfigSelectPanel(QObject *parent);
    // Emits panelClosed() before anything is torn down.
    ~RenderConfigSelectPanel() override;

    int currentConfigId() const { return m_currentConfigId; }
    // A copy; the manager's empty configuration for an unknown id.
    RenderConfig currentRenderConfig() const;
    // Ignored when unchanged or negative.
    void setCurrentConfigId(int id);

    WindowLevel windowLevel() const { return m_windowLevel; }
    WindowLevel recommendedWindowLevel() const { return m_recommendedWindowLevel; }
    WindowLevel effectiveWindowLevel() const;
    void setWindowLevel(const WindowLevel &windowLevel);
    // Refuses an invalid window (false) and keeps the old one.
    bool setRecommendedWindowLevel(const WindowLevel &windowLevel);

    // The panel owns the object from here on.
    void setPreviewObject(RenderConfigFormObject *object);
    QSharedPointer<RenderConfigFormObject> previewObject() const { return m_previewObject; }
    void requestPreviewObject();

    void setToolBar(QWidget *toolBar);
    void setCompanionWidget(QWidget *widget);
    QWidget *companionWidget() const { return m_companionWidget; }
    // Both take effect in widgets created afterwards.
    void setWindowLevelByType(bool enabled);
    void setPresetsVisible(bool visible);

    // The custom window and the preview frame into the dialog; false, with the
    // dialog left as it was, when there is no preview object, study, series or frame.
    bool prepareWindowLevelDialog(WLSelectDialog &dialog);

    CreateRenderConfigFormAction *clutsAction() const { return m_clutsAction; }
    ShowTransferFunctionAction *transferFunctionAction() const { return m_transferFunctionAction; }
    RenderConfigForm *editorForm() const { return m_editorForm; }
    RenderConfigForm *embeddedEditor() const { return m_embeddedEditor; }

    // Used by the two actions.
    void attachEditorForm(RenderConfigForm *form);
    void showEmbeddedEditor(bool shown);

signals:
    void configIndexChanged(int id);
    void configRemoved(int id);
    void configUpdated(int id);
    void currentConfigChanged();
    void windowLevelChanged();
    void previewObjectRequest();
    void panelClosed();

public slots:
    void onConfigActionTriggered();
    void onRenderConfigChanged(int id);
    void onRenderConfigFormClosed();
    void onRenderConfigAdded(int id);
    void onRenderConfigUpdated(int id);
    void onRenderConfigNameChanged(int id);
    void onRenderConfigRemoved(int id);
    void onRenderConfigGroupAdded(int id);
    void onRenderConfigGroupRemoved(int id);

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    void createActions();
    void fillConfigMenu(QMenu *menu, QToolButton *menuButton);
    // Rebuilds the panel's widget in the tool bar and in the last parent.
    void refreshWidgets();
    void connectForm(RenderConfigForm *form);
    void passPreviewObjectToActions();

    int m_currentConfigId = -1;
    bool m_windowLevelByType = true;
    bool m_presetsVisible = true;
    WindowLevel m_recommendedWindowLevel;
    WindowLevel m_windowLevel;
    QPointer<QToolButton> m_transferFunctionButton;
    CreateRenderConfigFormAction *m_clutsAction = nullptr;
    ShowTransferFunctionAction *m_transferFunctionAction = nullptr;
    QSharedPointer<RenderConfigFormObject> m_previewObject;
    QPointer<RenderConfigForm> m_editorForm;
    QPointer<RenderConfigForm> m_embeddedEditor;
    QPointer<QWidget> m_companionWidget;
    QPointer<QWidget> m_toolBar;
    QPointer<QWidget> m_lastParent;
};
