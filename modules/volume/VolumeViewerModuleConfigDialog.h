#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

// The volume viewer's page of the settings dialog: the render device (or
// the automatic choice), how volumes treat irregular slice spacing, and
// whether the MPR form keeps its view sizes.
class VolumeViewerModuleConfigDialog : public QDialog
{
    Q_OBJECT

public:
    explicit VolumeViewerModuleConfigDialog(QWidget *parent);

    QPushButton *saveButton() const { return m_saveButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    // Item data: the device index, -1 for "Auto".
    QComboBox *deviceComboBox() const { return m_deviceComboBox; }
    QRadioButton *nonUniformSlicesButton() const { return m_nonUniformSlicesButton; }
    QRadioButton *uniformRangeButton() const { return m_uniformRangeButton; }
    QCheckBox *saveMprViewSizesCheckBox() const { return m_saveMprViewSizesCheckBox; }

public slots:
    void accept() override;

private:
    QWidget *createRenderTab();
    QWidget *createReconstructionTab();
    QWidget *createUiTab();

    QPushButton *m_saveButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QComboBox *m_deviceComboBox = nullptr;
    QRadioButton *m_nonUniformSlicesButton = nullptr;
    QRadioButton *m_uniformRangeButton = nullptr;
    QCheckBox *m_saveMprViewSizesCheckBox = nullptr;
};
