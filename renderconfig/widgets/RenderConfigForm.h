#pragma once

#include "Form.h"

#include <QPointer>
#include <QSharedPointer>
#include <QString>

class RenderConfigSelectPanel;
class Study;

// The editor of render configurations ("CLUTs"), opened as a tab by a
// viewer's configuration panel or embedded under the viewer. For now it holds
// what it is given (the previewed image, the panel, the configuration chosen
// in the viewer); the configuration list, charts and preview come later.
class RenderConfigForm : public Form
{
    Q_OBJECT

public:
    explicit RenderConfigForm(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~RenderConfigForm() override;

    void setEmbedded(bool embedded) { m_embedded = embedded; }
    bool isEmbedded() const { return m_embedded; }

    // Takes the previewed image from a render-configuration object; anything else is ignored.
    void setPreviewObject(BaseFormObject *object);
    void setSelectPanel(RenderConfigSelectPanel *panel);
    RenderConfigSelectPanel *selectPanel() const { return m_selectPanel; }

    QSharedPointer<Study> study() const { return m_study; }
    QString seriesUid() const { return m_seriesUID; }
    QString objectUid() const { return m_objectUID; }
    int objectType() const { return m_objectType; }
    // The configuration the viewer has chosen; -1 before it says.
    int viewerConfigId() const { return m_viewerConfigId; }

    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;

signals:
    void renderConfigChanged(int id);

public slots:
    void onRenderConfigSelectPanelClosed();
    void onViewerConfigComboBoxChanged(int index);
    void onWindowLevelChanged();

private:
    // True when the object is a render-configuration object; its previewed
    // image then becomes the form's.
    bool takePreviewedImage(BaseFormObject *object);

    QPointer<RenderConfigSelectPanel> m_selectPanel;
    QSharedPointer<Study> m_study;
    QString m_seriesUID;
    QString m_objectUID;
    int m_objectType = 1;
    int m_viewerConfigId = -1;
    bool m_embedded = false;
};
