/*
 * Declares the panel that joins one waveform, its chart model and view, and the measuring tools.
 * The constructor sets everything up, the overrides connect it to the form and tool framework, and
 * the private slots answer the tool bar. The accessors hand out the panel's own pointers, which
 * callers must not delete.
 */
#pragma once

#include "Form.h"
#include "PixelDataHandle.h"

#include <QList>
#include <QVector>

class DicomMultiEcgModel;
class HeightTool;
class IntervalTool;
class MultiElectrocardiogramView;
class QAction;
class SwitcherWidget;
class ToolAction;

// The ECG viewer's working area for one waveform: a tool bar over a
// scrollable chart view. A form of its own, so that tool actions work in it;
// never shown as a tab.
class EcgPanel : public Form
{
    Q_OBJECT

public:
    EcgPanel(const PixelDataHandle &waveform, int frameIndex, QWidget *parent = nullptr,
             Qt::WindowFlags flags = Qt::WindowFlags());
    ~EcgPanel() override;

    QWidget *createContentWidget() override;
    void setFormObjects(const SharedFormObjectsList &objects) override;
    QString formType() const override;
    void onToolActivated(BaseControllerTool *tool) override;
    void onToolDeactivated(BaseControllerTool *tool) override;
    void createToolBar() override;
    void initActions() override;

    // Null once the destructor has deleted the view, which happens before the base class is torn
    // down.
    MultiElectrocardiogramView *view() const { return m_view; }
    DicomMultiEcgModel *model() const { return m_model; }
    IntervalTool *intervalTool() const { return m_intervalTool; }
    HeightTool *heightTool() const { return m_heightTool; }
    QAction *addAction() const { return m_addAction; }
    ToolAction *intervalToolAction() const { return m_intervalToolAction; }
    ToolAction *heightToolAction() const { return m_heightToolAction; }
    QAction *scaleAction() const { return m_scaleAction; }
    QList<QAction *> schemaActions() const { return m_schemaActions; }
    SwitcherWidget *tapeSpeedSwitcher() const { return m_tapeSpeedSwitcher; }
    SwitcherWidget *scaleSwitcher() const { return m_scaleSwitcher; }
    QToolBar *panelToolBar() const { return m_toolBar; }

private slots:
    void onEditEcgDialog();
    void onEcgTapeSpeedChanged(int value);
    void onScaleChanged(int value);
    void goToTheSetTime(quint64 ms);
    void showScaleEcg(bool checked);
    void changeEcgColorSchema();

private:
    void createTools();
    void initCharts();
    void applyScale();
    void layoutCharts();

    MultiElectrocardiogramView *m_view = nullptr;
    DicomMultiEcgModel *m_model = nullptr;
    // Kept for the panel's lifetime: the model and the edit dialog are given a plain pointer taken
    // from this handle.
    PixelDataHandle m_waveform;
    IntervalTool *m_intervalTool = nullptr;
    HeightTool *m_heightTool = nullptr;
    QAction *m_addAction = nullptr;
    ToolAction *m_intervalToolAction = nullptr;
    ToolAction *m_heightToolAction = nullptr;
    QAction *m_scaleAction = nullptr;
    // In the order of colorSchemaNames(); when empty, the tool bar gets no schema button.
    QList<QAction *> m_schemaActions;
    SwitcherWidget *m_tapeSpeedSwitcher = nullptr;
    // Null until createToolBar has run; applyScale and layoutCharts test for that.
    SwitcherWidget *m_scaleSwitcher = nullptr;
    // The choices offered by the tape speed switcher, in mm/s. Filled in the constructor's
    // initialiser list, before createToolBar passes them on.
    QVector<int> m_tapeSpeeds;
    QVector<int> m_scales;
    QToolBar *m_toolBar = nullptr;
};
