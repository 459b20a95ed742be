#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVariant;

// The image viewer's settings page: series and image arrangement, the tool
// and mode a new viewer starts with, what the mouse wheel and mouse moves do,
// and the default window of subtraction. It shows the stored values and
// writes all of them on OK, nothing before; viewers read them when created.
class ImageViewerSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImageViewerSettingsDialog(QWidget *parent = nullptr);
    ~ImageViewerSettingsDialog() override;

    QSpinBox *seriesRowsSpin() const { return m_seriesRowsSpin; }
    QSpinBox *seriesColumnsSpin() const { return m_seriesColumnsSpin; }
    QComboBox *splitterPriorityCombo() const { return m_splitterPriorityCombo; }
    QSpinBox *imageRowsSpin() const { return m_imageRowsSpin; }
    QSpinBox *imageColumnsSpin() const { return m_imageColumnsSpin; }
    QComboBox *imageScrollingCombo() const { return m_imageScrollingCombo; }
    QButtonGroup *seriesArrangementGroup() const { return m_seriesArrangementGroup; }
    QComboBox *defaultToolCombo() const { return m_defaultToolCombo; }
    QComboBox *defaultModeCombo() const { return m_defaultModeCombo; }
    QComboBox *wheelCombo() const { return m_wheelCombo; }
    QComboBox *altWheelCombo() const { return m_altWheelCombo; }
    QComboBox *leftMoveCombo() const { return m_leftMoveCombo; }
    QComboBox *middleMoveCombo() const { return m_middleMoveCombo; }
    QComboBox *rightMoveCombo() const { return m_rightMoveCombo; }
    QCheckBox *dsaWindowLevelCheck() const { return m_dsaWindowLevelCheck; }
    QFrame *dsaWindowLevelFrame() const { return m_dsaWindowLevelFrame; }
    QLineEdit *dsaWidthEdit() const { return m_dsaWidthEdit; }
    QLineEdit *dsaCenterEdit() const { return m_dsaCenterEdit; }

public slots:
    void accept() override;
    void acceptImageArragementTab();
    void acceptToolTab();
    void acceptControllerTab();
    void acceptWLTab();
    void onSeriesArrangementTypeChanged(int id);
    void onMWheelOperationChanged(int index);
    void onAltMWheelOperationChanged(int index);
    void onMouseLeftBtnMoveOperationChanged(int index);
    void onMouseMiddleBtnMoveOperationChanged(int index);
    void onMouseRightBtnMoveOperationChanged(int index);
    void onDSAWLStateChanged(int state);

private:
    QWidget *createImageArrangementTab();
    QWidget *createToolTab();
    QWidget *createControllerTab();
    QWidget *createWLTab();
    void fillOperations(QComboBox *combo, const QMap<QString, int> &operations);
    // The item whose data equals the stored value, as an integer; none when
    // the value is no integer or no item holds it.
    static void showStoredCode(QComboBox *combo, const QVariant &stored);
    // Each combo holding the code, other than the changed one, goes to "No operation".
    static void releaseCode(int code, const QList<QComboBox *> &others);
    static int codeAt(QComboBox *combo, int index);

    QSpinBox *m_seriesRowsSpin = nullptr;
    QSpinBox *m_seriesColumnsSpin = nullptr;
    QComboBox *m_splitterPriorityCombo = nullptr;
    QSpinBox *m_imageRowsSpin = nullptr;
    QSpinBox *m_imageColumnsSpin = nullptr;
    QComboBox *m_imageScrollingCombo = nullptr;
    QButtonGroup *m_seriesArrangementGroup = nullptr;
    QComboBox *m_defaultToolCombo = nullptr;
    QComboBox *m_defaultModeCombo = nullptr;
    QComboBox *m_wheelCombo = nullptr;
    QComboBox *m_altWheelCombo = nullptr;
    QComboBox *m_leftMoveCombo = nullptr;
    QComboBox *m_middleMoveCombo = nullptr;
    QComboBox *m_rightMoveCombo = nullptr;
    QMap<QString, int> m_wheelOperations;
    QMap<QString, int> m_mouseMoveOperations;
    QCheckBox *m_dsaWindowLevelCheck = nullptr;
    QFrame *m_dsaWindowLevelFrame = nullptr;
    QLineEdit *m_dsaWidthEdit = nullptr;
    QLineEdit *m_dsaCenterEdit = nullptr;
};
