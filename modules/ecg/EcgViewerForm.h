#pragma once

#include "Form.h"

#include <QSharedPointer>

class EcgPanel;
class Study;

// A tab with one ECG panel over the waveform of a series' first object.
class EcgViewerForm : public Form
{
    Q_OBJECT

public:
    explicit EcgViewerForm(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~EcgViewerForm() override;

    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    QWidget *createContentWidget() override;

    // Null when the series has no waveform to show.
    EcgPanel *panel() const { return m_panel; }

private:
    QSharedPointer<Study> m_study;
    QString m_seriesUid;
    EcgPanel *m_panel = nullptr;
};
