/*
 * Shows the viewer's stored preferences on four tabs and writes them back when the user accepts.
 * Each tab's create method reads the settings while it builds the controls, and a matching accept
 * method writes them, so the two must agree on keys and item data. Combo boxes carry the stored
 * code as item data, which leaves the shown text free for translation. Slots between the controls
 * keep two inputs of one kind from holding the same operation. Nothing is stored before accept()
 * has passed its field check, so Cancel leaves the settings as they were.
 */
#include "ImageViewerSettingsDialog.h"

#include "SettingsStore.h"
#include "ValidatedFields.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The exact spelling of a key ties the dialog to values already stored and to other readers: the
// form's default tool and its arrangement actions use the same strings. A changed key would leave
// the old value unread.
const QString kSeriesRows = QStringLiteral("View/Series_arrangement/Row_count");
const QString kSeriesColumns = QStringLiteral("View/Series_arrangement/Column_count");
const QString kSplitterPriority = QStringLiteral("View/Splitter_proirity");
const QString kImageRows = QStringLiteral("View/Image_arrangement/Row_count");
const QString kImageColumns = QStringLiteral("View/Image_arrangement/Column_count");
const QString kImageScrolling = QStringLiteral("View/Image_scrolling");
const QString kDefaultTool = QStringLiteral("Form/BaseImageForm/Default_tool");
const QString kDefaultMode = QStringLiteral("Form/BaseImageForm/Default_mode");
const QString kWheel = QStringLiteral("Form/BaseImageForm/Wheel_operation");
const QString kAltWheel = QStringLiteral("Form/BaseImageForm/Alt_wheel_operation");
const QString kLeftMove = QStringLiteral("Form/BaseImageForm/Mouse_left_btn_move");
const QString kMiddleMove = QStringLiteral("Form/BaseImageForm/Mouse_middle_btn_move");
const QString kRightMove = QStringLiteral("Form/BaseImageForm/Mouse_right_btn_move");
const QString kDsaWidth = QStringLiteral("Form/BaseImageForm/Default_dsa_width");
const QString kDsaCenter = QStringLiteral("Form/BaseImageForm/Default_dsa_center");

QVariant stored(const QString &key)
{
    return SettingsStore::instance()->value(key);
}

void store(const QString &key, const QVariant &value)
{
    SettingsStore::instance()->setValue(key, value);
}

QFrame *panel(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    return frame;
}

QSpinBox *countSpin(QWidget *parent, const QVariant &value)
{
    auto *spin = new QSpinBox(parent);
    // The range also clamps what is loaded: a stored 0, which stands for automatic, shows as 1,
    // and 12 would show as 10.
    spin->setRange(1, 10);
    spin->setValue(value.toInt());
    return spin;
}

// The field's text as a number in the field validator's locale; 0 when it is none.
double fieldValue(const QLineEdit *edit)
{
    const auto *validator = qobject_cast<const QDoubleValidator *>(edit->validator());
    const QLocale locale = validator ? validator->locale() : QLocale();
    bool ok = false;
    const double value = locale.toDouble(edit->text(), &ok);
    return ok ? value : 0.0;
}

// Uses the same locale as fieldValue(), so the text can be read back. Six significant digits are
// kept: 123.456789 shows as 123.457.
QString fieldText(const QLineEdit *edit, double value)
{
    const QLocale locale = edit->validator() ? edit->validator()->locale() : QLocale();
    return locale.toString(value, 'g', 6);
}

} // namespace

ImageViewerSettingsDialog::ImageViewerSettingsDialog(QWidget *parent)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setWindowTitle(tr("Image viewer settings"));
    // The dialog deletes itself once closed, so it must be created with new, and a caller must not
    // rely on its pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    // Filled before the tabs are made, because createControllerTab() copies these maps into its
    // combo boxes. The translated text is the map key, so two operations of one map need different
    // translations or the later one replaces the earlier. The numbers are what gets stored and
    // must keep their meaning.
    m_wheelOperations.insert(tr("No operation"), 0);
    m_wheelOperations.insert(tr("Slide images"), 1);
    m_wheelOperations.insert(tr("Slide frames"), 2);
    m_mouseMoveOperations.insert(tr("No operation"), 0);
    m_mouseMoveOperations.insert(tr("Edit W/L"), 1);

    auto *layout = new QVBoxLayout(this);
    auto *tabs = new QTabWidget(this);
    tabs->addTab(createImageArrangementTab(), tr("Image arrangement"));
    tabs->addTab(createToolTab(), tr("Tools"));
    tabs->addTab(createControllerTab(), tr("Controllers"));
    tabs->addTab(createWLTab(), tr("W/L settings"));
    layout->addWidget(tabs);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(tr("OK"), this);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &ImageViewerSettingsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &ImageViewerSettingsDialog::reject);

    setFixedSize(400, 400);
}

ImageViewerSettingsDialog::~ImageViewerSettingsDialog() = default;

// ---------------------------------------------------------------------------
// Tabs

QWidget *ImageViewerSettingsDialog::createImageArrangementTab()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    layout->addWidget(new QLabel(tr("Default series arrangement"), page));
    QFrame *seriesFrame = panel(page);
    auto *seriesLayout = new QVBoxLayout(seriesFrame);
    auto *automatic = new QRadioButton(tr("Automatic"), seriesFrame);
    auto *custom = new QRadioButton(tr("Custom"), seriesFrame);
    m_seriesArrangementGroup = new QButtonGroup(page);
    // The ids matter: onSeriesArrangementTypeChanged() takes 1 as custom, and
    // acceptImageArragementTab() takes 0 as automatic.
    m_seriesArrangementGroup->addButton(automatic, 0);
    m_seriesArrangementGroup->addButton(custom, 1);
    seriesLayout->addWidget(automatic);
    seriesLayout->addWidget(custom);
    QFrame *seriesGridFrame = panel(seriesFrame);
    auto *seriesGrid = new QGridLayout(seriesGridFrame);
    // The raw values are kept for the automatic test further down, since the spin boxes cannot
    // show 0.
    const QVariant seriesRows = stored(kSeriesRows);
    const QVariant seriesColumns = stored(kSeriesColumns);
    m_seriesRowsSpin = countSpin(seriesGridFrame, seriesRows);
    m_seriesColumnsSpin = countSpin(seriesGridFrame, seriesColumns);
    m_splitterPriorityCombo = new QComboBox(seriesGridFrame);
    m_splitterPriorityCombo->addItem(tr("Horizontal"), 1);
    m_splitterPriorityCombo->addItem(tr("Vertical"), 2);
    showStoredCode(m_splitterPriorityCombo, stored(kSplitterPriority));
    seriesGrid->addWidget(new QLabel(tr("Rows"), seriesGridFrame), 0, 0);
    seriesGrid->addWidget(m_seriesRowsSpin, 0, 1);
    seriesGrid->addWidget(new QLabel(tr("Cols"), seriesGridFrame), 1, 0);
    seriesGrid->addWidget(m_seriesColumnsSpin, 1, 1);
    seriesGrid->addWidget(new QLabel(tr("Splitter priority"), seriesGridFrame), 2, 0);
    seriesGrid->addWidget(m_splitterPriorityCombo, 2, 1);
    seriesLayout->addWidget(seriesGridFrame);
    layout->addWidget(seriesFrame);

    // Both values must be 0, and an unset one converts to 0 as well. Stored 0 rows and 2 columns
    // therefore open as custom, with the rows shown as 1.
    const bool isAutomatic = seriesRows.toInt() == 0 && seriesColumns.toInt() == 0;
    (isAutomatic ? automatic : custom)->setChecked(true);
    // Called directly because setChecked() does not emit idClicked(), which reports user clicks
    // only. Without it the row, column and splitter controls would stay enabled when the dialog
    // opens on automatic.
    onSeriesArrangementTypeChanged(isAutomatic ? 0 : 1);
    connect(m_seriesArrangementGroup, &QButtonGroup::idClicked, this,
            &ImageViewerSettingsDialog::onSeriesArrangementTypeChanged);

    layout->addWidget(new QLabel(tr("Default image arrangement"), page));
    QFrame *imageFrame = panel(page);
    auto *imageGrid = new QGridLayout(imageFrame);
    m_imageRowsSpin = countSpin(imageFrame, stored(kImageRows));
    m_imageColumnsSpin = countSpin(imageFrame, stored(kImageColumns));
    m_imageScrollingCombo = new QComboBox(imageFrame);
    m_imageScrollingCombo->addItem(tr("One screen at a time"), 0);
    m_imageScrollingCombo->addItem(tr("One image at a time"), 1);
    showStoredCode(m_imageScrollingCombo, stored(kImageScrolling));
    imageGrid->addWidget(new QLabel(tr("Rows"), imageFrame), 0, 0);
    imageGrid->addWidget(m_imageRowsSpin, 0, 1);
    imageGrid->addWidget(new QLabel(tr("Cols"), imageFrame), 1, 0);
    imageGrid->addWidget(m_imageColumnsSpin, 1, 1);
    imageGrid->addWidget(new QLabel(tr("Image scrolling"), imageFrame), 2, 0);
    imageGrid->addWidget(m_imageScrollingCombo, 2, 1);
    layout->addWidget(imageFrame);
    layout->addStretch();
    return page;
}

QWidget *ImageViewerSettingsDialog::createToolTab()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    QFrame *toolFrame = panel(page);
    auto *toolRow = new QHBoxLayout(toolFrame);
    m_defaultToolCombo = new QComboBox(toolFrame);
    m_defaultToolCombo->addItem(QString(), QString(QLatin1String("")));
    // Each guid has to equal the id() of its tool, because the form's chooseDefaultTool() compares
    // the two strings. QT_TR_NOOP only marks the text for the translation files; the translation
    // itself happens through tr() in the loop below.
    const struct
    {
        const char *text;
        const char *guid;
    } tools[] = {
        {QT_TR_NOOP("Adjust W/L"), "E7A2AFDE-4D21-4669-B3D9-FC5FD05C4163"},
        {QT_TR_NOOP("Ruler"), "A65055C9-44D6-4DA0-A0D9-6113F1ECEF63"},
        {QT_TR_NOOP("Corner meter"), "90A5A1EA-B2D2-4228-8C1F-07B8B6F375E8"},
        {QT_TR_NOOP("ROI rectangle tool"), "3669E81C-5C1A-4408-9626-757AED79DA43"},
        {QT_TR_NOOP("ROI ellipse tool"), "47A54763-9DC6-4C45-9B66-76C1830F45EF"},
        {QT_TR_NOOP("ROI polygon tool"), "27AAC550-DF43-4AE5-851A-8D539A214252"},
        {QT_TR_NOOP("Sync by point"), "D5506B32-1B7D-43E4-8CEE-4D7D5961E214"},
    };
    for (const auto &tool : tools)
        m_defaultToolCombo->addItem(tr(tool.text), QString::fromLatin1(tool.guid));
    // An id that is not in the table gives -1 from findData(), which leaves the combo box without
    // a selection.
    m_defaultToolCombo->setCurrentIndex(
            m_defaultToolCombo->findData(stored(kDefaultTool).toString(), Qt::UserRole, Qt::MatchExactly));
    toolRow->addWidget(new QLabel(tr("Default tool"), toolFrame));
    toolRow->addWidget(m_defaultToolCombo);
    layout->addWidget(toolFrame);

    QFrame *modeFrame = panel(page);
    auto *modeRow = new QHBoxLayout(modeFrame);
    m_defaultModeCombo = new QComboBox(modeFrame);
    m_defaultModeCombo->addItem(QString(), QString(QLatin1String("")));
    m_defaultModeCombo->addItem(tr("DSA"), 1);
    // Index 1 is the DSA entry, added second. A stored value that does not convert to 1, an unset
    // one included, selects the blank entry.
    m_defaultModeCombo->setCurrentIndex(stored(kDefaultMode).toInt() == 1 ? 1 : 0);
    modeRow->addWidget(new QLabel(tr("Default mode"), modeFrame));
    modeRow->addWidget(m_defaultModeCombo);
    layout->addWidget(modeFrame);
    layout->addStretch();
    return page;
}

QWidget *ImageViewerSettingsDialog::createControllerTab()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    QFrame *frame = panel(page);
    auto *grid = new QGridLayout(frame);

    m_wheelCombo = new QComboBox(frame);
    m_altWheelCombo = new QComboBox(frame);
    m_leftMoveCombo = new QComboBox(frame);
    m_middleMoveCombo = new QComboBox(frame);
    m_rightMoveCombo = new QComboBox(frame);
    // The two wheel inputs share one set of operations and the three mouse buttons another; the
    // exclusion rule in releaseCode() works within each set separately.
    fillOperations(m_wheelCombo, m_wheelOperations);
    fillOperations(m_altWheelCombo, m_wheelOperations);
    fillOperations(m_leftMoveCombo, m_mouseMoveOperations);
    fillOperations(m_middleMoveCombo, m_mouseMoveOperations);
    fillOperations(m_rightMoveCombo, m_mouseMoveOperations);

    grid->addWidget(new QLabel(tr("Mouse wheel operations"), frame), 0, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Mouse wheel"), frame), 1, 0);
    grid->addWidget(m_wheelCombo, 1, 1);
    grid->addWidget(new QLabel(tr("Alt + mouse wheel"), frame), 2, 0);
    grid->addWidget(m_altWheelCombo, 2, 1);
    grid->addWidget(new QLabel(tr("Mouse move image operations"), frame), 3, 0, 1, 2);
    grid->addWidget(new QLabel(tr("Left mouse move"), frame), 4, 0);
    grid->addWidget(m_leftMoveCombo, 4, 1);
    grid->addWidget(new QLabel(tr("Middle mouse move"), frame), 5, 0);
    grid->addWidget(m_middleMoveCombo, 5, 1);
    grid->addWidget(new QLabel(tr("Right mouse move"), frame), 6, 0);
    grid->addWidget(m_rightMoveCombo, 6, 1);
    layout->addWidget(frame);
    layout->addStretch();

    // Connected before the stored codes are shown, so that a code stored for
    // two inputs stays with the one shown last.
    const auto changed = qOverload<int>(&QComboBox::currentIndexChanged);
    // fillOperations() has already run, so its reset to no selection does not reach these slots.
    connect(m_wheelCombo, changed, this, &ImageViewerSettingsDialog::onMWheelOperationChanged);
    connect(m_altWheelCombo, changed, this, &ImageViewerSettingsDialog::onAltMWheelOperationChanged);
    connect(m_leftMoveCombo, changed, this, &ImageViewerSettingsDialog::onMouseLeftBtnMoveOperationChanged);
    connect(m_middleMoveCombo, changed, this, &ImageViewerSettingsDialog::onMouseMiddleBtnMoveOperationChanged);
    connect(m_rightMoveCombo, changed, this, &ImageViewerSettingsDialog::onMouseRightBtnMoveOperationChanged);
    // Say code 1 is stored for both wheel inputs. Showing it here finds the Alt combo still empty
    // and changes nothing there; the next line shows 1 for Alt, whose slot then sets this combo
    // back to 0, "No operation".
    showStoredCode(m_wheelCombo, stored(kWheel));
    showStoredCode(m_altWheelCombo, stored(kAltWheel));
    showStoredCode(m_leftMoveCombo, stored(kLeftMove));
    showStoredCode(m_middleMoveCombo, stored(kMiddleMove));
    showStoredCode(m_rightMoveCombo, stored(kRightMove));
    return page;
}

QWidget *ImageViewerSettingsDialog::createWLTab()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *container = new QWidget(page);
    auto *containerLayout = new QVBoxLayout(container);
    m_dsaWindowLevelCheck = new QCheckBox(tr("Default DSA W/L"), container);
    m_dsaWindowLevelFrame = panel(container);
    auto *grid = new QGridLayout(m_dsaWindowLevelFrame);
    m_dsaWidthEdit = new QLineEdit(m_dsaWindowLevelFrame);
    m_dsaCenterEdit = new QLineEdit(m_dsaWindowLevelFrame);
    // The validator belongs to its field and also supplies the locale for fieldText() and
    // fieldValue(). Widths run from 1 to 65536 and centers from -65536 to 65536, both with up to
    // three decimals.
    m_dsaWidthEdit->setValidator(new QDoubleValidator(1.0, 65536.0, 3, m_dsaWidthEdit));
    m_dsaCenterEdit->setValidator(new QDoubleValidator(-65536.0, 65536.0, 3, m_dsaCenterEdit));
    grid->addWidget(new QLabel(tr("Width"), m_dsaWindowLevelFrame), 0, 0);
    grid->addWidget(m_dsaWidthEdit, 0, 1);
    grid->addWidget(new QLabel(tr("Center"), m_dsaWindowLevelFrame), 1, 0);
    grid->addWidget(m_dsaCenterEdit, 1, 1);
    containerLayout->addWidget(m_dsaWindowLevelCheck);
    containerLayout->addWidget(m_dsaWindowLevelFrame);
    layout->addWidget(container);
    layout->addStretch();

    const QVariant width = stored(kDsaWidth);
    const QVariant center = stored(kDsaCenter);
    // Width and center count only as a pair: if one of them is missing, the box opens unchecked
    // and both fields stay empty.
    const bool given = width.isValid() && center.isValid();
    // The slot is connected only at the end of this method, so the frame's state has to be set by
    // hand next to the check mark.
    m_dsaWindowLevelCheck->setChecked(given);
    m_dsaWindowLevelFrame->setEnabled(given);
    if (given) {
        m_dsaWidthEdit->setText(fieldText(m_dsaWidthEdit, width.toDouble()));
        m_dsaCenterEdit->setText(fieldText(m_dsaCenterEdit, center.toDouble()));
    }
    connect(m_dsaWindowLevelCheck, &QCheckBox::stateChanged, this, &ImageViewerSettingsDialog::onDSAWLStateChanged);
    return page;
}

void ImageViewerSettingsDialog::fillOperations(QComboBox *combo, const QMap<QString, int> &operations)
{
    // Alphabetical by the shown name: the map's order.
    for (auto it = operations.constBegin(); it != operations.constEnd(); ++it)
        combo->addItem(it.key(), it.value());
    // No item until the stored code is shown, so that showing it always
    // counts as a change.
    combo->setCurrentIndex(-1);
}

// Selects the item that carries the stored code. The value is converted to int first because the
// exact match compares variants and the items hold ints. An unset value, one that is not a number,
// or a code without an item leaves the combo box with no selection.
void ImageViewerSettingsDialog::showStoredCode(QComboBox *combo, const QVariant &value)
{
    bool ok = false;
    const int code = value.toInt(&ok);
    combo->setCurrentIndex(ok ? combo->findData(code, Qt::UserRole, Qt::MatchExactly) : -1);
}

// ---------------------------------------------------------------------------
// Rules between the controls

int ImageViewerSettingsDialog::codeAt(QComboBox *combo, int index)
{
    // Index -1, reported when a combo box loses its selection, counts as code 0, which
    // releaseCode() ignores.
    return index >= 0 ? combo->itemData(index).toInt() : 0;
}

// Takes an operation away from the other inputs once one input has chosen it; an input that held
// it falls back to code 0. Code 0 is exempt, as several inputs may do nothing at once. That
// exemption also ends the chain of signals: resetting another combo box fires its own slot, which
// arrives here with 0 and returns.
void ImageViewerSettingsDialog::releaseCode(int code, const QList<QComboBox *> &others)
{
    if (code == 0)
        return;
    for (QComboBox *other : others) {
        if (other->currentIndex() >= 0 && other->currentData().toInt() == code)
            other->setCurrentIndex(other->findData(0, Qt::UserRole, Qt::MatchExactly));
    }
}

void ImageViewerSettingsDialog::onSeriesArrangementTypeChanged(int id)
{
    // Only locks or unlocks the controls. Their values stay, so going back to custom brings up the
    // same numbers.
    const bool custom = id == 1;
    m_seriesRowsSpin->setEnabled(custom);
    m_seriesColumnsSpin->setEnabled(custom);
    m_splitterPriorityCombo->setEnabled(custom);
}

void ImageViewerSettingsDialog::onMWheelOperationChanged(int index)
{
    releaseCode(codeAt(m_wheelCombo, index), {m_altWheelCombo});
}

void ImageViewerSettingsDialog::onAltMWheelOperationChanged(int index)
{
    releaseCode(codeAt(m_altWheelCombo, index), {m_wheelCombo});
}

void ImageViewerSettingsDialog::onMouseLeftBtnMoveOperationChanged(int index)
{
    // If the right button holds "Edit W/L" and the left one is given it, the right one drops to
    // "No operation".
    releaseCode(codeAt(m_leftMoveCombo, index), {m_middleMoveCombo, m_rightMoveCombo});
}

void ImageViewerSettingsDialog::onMouseMiddleBtnMoveOperationChanged(int index)
{
    releaseCode(codeAt(m_middleMoveCombo, index), {m_leftMoveCombo, m_rightMoveCombo});
}

void ImageViewerSettingsDialog::onMouseRightBtnMoveOperationChanged(int index)
{
    releaseCode(codeAt(m_rightMoveCombo, index), {m_leftMoveCombo, m_middleMoveCombo});
}

void ImageViewerSettingsDialog::onDSAWLStateChanged(int state)
{
    // Text already typed stays in the disabled fields and is usable again once the box is checked.
    m_dsaWindowLevelFrame->setEnabled(state == Qt::Checked);
}

// ---------------------------------------------------------------------------
// Writing

void ImageViewerSettingsDialog::accept()
{
    // The DSA window's fields count only while it is switched on (the frame enabled).
    if (!ValidatedFields::acceptFields({m_dsaWidthEdit, m_dsaCenterEdit}))
        return;
    // From here on the fields have passed the check, so the four writers store without testing
    // again.
    acceptImageArragementTab();
    acceptToolTab();
    acceptControllerTab();
    acceptWLTab();
    // Comes last because it closes the dialog and, with WA_DeleteOnClose set, leads to its
    // deletion; the controls must have been read by then.
    QDialog::accept();
}

void ImageViewerSettingsDialog::acceptImageArragementTab()
{
    store(kImageColumns, m_imageColumnsSpin->value());
    store(kImageRows, m_imageRowsSpin->value());
    // Automatic is written as 0 by 0, the pair that createImageArrangementTab() recognises when
    // the dialog is next built. The spin boxes start at 1, so a custom choice cannot be mistaken
    // for it: custom with 2 rows and 3 columns stores 2 and 3.
    const bool custom = m_seriesArrangementGroup->checkedId() != 0;
    store(kSeriesColumns, custom ? m_seriesColumnsSpin->value() : 0);
    store(kSeriesRows, custom ? m_seriesRowsSpin->value() : 0);
    // Written for the automatic arrangement too, so the splitter choice survives a switch between
    // the modes.
    store(kSplitterPriority, m_splitterPriorityCombo->currentData());
    store(kImageScrolling, m_imageScrollingCombo->currentData());
}

void ImageViewerSettingsDialog::acceptToolTab()
{
    // The item data is stored, not the shown text, so the setting does not depend on the language.
    // With nothing selected, currentData() is an invalid QVariant.
    store(kDefaultTool, m_defaultToolCombo->currentData());
    store(kDefaultMode, m_defaultModeCombo->currentData());
}

void ImageViewerSettingsDialog::acceptControllerTab()
{
    // The change slots have already settled conflicts, so at most one wheel input and at most one
    // mouse button carries a given code other than 0.
    store(kWheel, m_wheelCombo->currentData());
    store(kAltWheel, m_altWheelCombo->currentData());
    store(kLeftMove, m_leftMoveCombo->currentData());
    store(kMiddleMove, m_middleMoveCombo->currentData());
    store(kRightMove, m_rightMoveCombo->currentData());
}

void ImageViewerSettingsDialog::acceptWLTab()
{
    // Switched off, both keys are given an invalid QVariant instead of a number, because
    // createWLTab() decides with isValid() whether a default was set; a stored 0 would count as
    // one.
    if (m_dsaWindowLevelCheck->isChecked()) {
        store(kDsaWidth, fieldValue(m_dsaWidthEdit));
        store(kDsaCenter, fieldValue(m_dsaCenterEdit));
    } else {
        store(kDsaWidth, QVariant());
        store(kDsaCenter, QVariant());
    }
}
