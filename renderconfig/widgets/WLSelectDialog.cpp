/*
 * Lets the user pick a window by preset button or by typing, and shows the outcome in four text
 * fields and a preview. Each choice ends in m_windowLevel; while that is invalid, the fields and
 * the preview fall back to the recommended window. The typing slots listen to textEdited, which
 * setText() does not emit, so one pair of fields can rewrite the other without a loop. buildUi()
 * must come after the recommended window and before the starting one, because its last step resets
 * the choice.
 */
#include "WLSelectDialog.h"

#include "ImageView.h"
#include "RenderConfigPresets.h"
#include "ValidatedFields.h"

#include <QButtonGroup>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTransform>
#include <QVBoxLayout>

namespace {

constexpr int kPrecision = 3;

struct PresetWindow
{
    int center;
    int width;
};

// The anatomical presets of the dialog, in the order of its radio buttons.
constexpr PresetWindow kChest{40, 350};
// Center -600 with width 1500 spans -1350 to 150 in the minimum and maximum fields.
constexpr PresetWindow kLung{-600, 1500};
constexpr PresetWindow kBrain{40, 80};
constexpr PresetWindow kBones{480, 2500};
constexpr PresetWindow kHeadNeck{80, 350};

WindowLevel presetWindow(const PresetWindow &preset)
{
    return WindowLevel(float(preset.center), float(preset.width), 0.0f);
}

} // namespace

WLSelectDialog::WLSelectDialog(bool presetsVisible, QWidget *parent)
    : QDialog(parent), m_presetsVisible(presetsVisible)
{
}

WLSelectDialog::~WLSelectDialog() = default;

void WLSelectDialog::setRecommendedWindowLevel(const WindowLevel &windowLevel)
{
    m_recommendedWindowLevel = windowLevel;
}

void WLSelectDialog::buildUi()
{
    setWindowTitle(tr("W/L settings"));
    setMinimumWidth(600);
    auto *mainLayout = new QGridLayout(this);

    auto *presetsBox = new QGroupBox(tr("Presets"));
    auto *presetsLayout = new QGridLayout(presetsBox);
    auto *buttons = new QButtonGroup(this);
    buttons->setExclusive(true);
    m_recommendedButton = new QRadioButton(tr("Recommended"));
    m_customButton = new QRadioButton(tr("Custom defined"));
    presetsLayout->addWidget(m_recommendedButton, 0, 0);
    // Without presets the five button pointers stay null, which the loop below and
    // connectPresets() allow for.
    if (m_presetsVisible) {
        m_chestButton = new QRadioButton(tr("Chest"));
        m_lungButton = new QRadioButton(tr("Lung"));
        m_brainButton = new QRadioButton(tr("Brain"));
        m_bonesButton = new QRadioButton(tr("Bones"));
        m_headNeckButton = new QRadioButton(tr("Headneck"));
        presetsLayout->addWidget(m_customButton, 0, 1, 1, 2);
        presetsLayout->addWidget(m_chestButton, 1, 0);
        presetsLayout->addWidget(m_brainButton, 1, 1);
        presetsLayout->addWidget(m_lungButton, 2, 0);
        presetsLayout->addWidget(m_bonesButton, 2, 1);
        presetsLayout->addWidget(m_headNeckButton, 3, 0);
    } else {
        presetsLayout->addWidget(m_customButton, 1, 0);
        presetsBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    for (QRadioButton *button : {m_recommendedButton, m_chestButton, m_lungButton, m_brainButton,
                                 m_bonesButton, m_headNeckButton, m_customButton}) {
        if (button)
            buttons->addButton(button);
    }

    auto *widthCenterBox = new QGroupBox;
    auto *widthCenterLayout = new QGridLayout(widthCenterBox);
    m_widthEdit = new QLineEdit;
    m_centerEdit = new QLineEdit;
    // While typing, a validator lets unfinished text through, such as an empty field, so the slots
    // can receive text that is no number; the range is enforced in accept().
    m_widthEdit->setValidator(new QDoubleValidator(1.0, 65536.0, kPrecision, m_widthEdit));
    m_centerEdit->setValidator(new QDoubleValidator(-65536.0, 65536.0, kPrecision, m_centerEdit));
    widthCenterLayout->addWidget(new QLabel(tr("Width")), 0, 0);
    widthCenterLayout->addWidget(m_widthEdit, 0, 1, Qt::AlignRight);
    widthCenterLayout->addWidget(new QLabel(tr("Center")), 1, 0);
    widthCenterLayout->addWidget(m_centerEdit, 1, 1, Qt::AlignRight);

    auto *minMaxBox = new QGroupBox;
    auto *minMaxLayout = new QGridLayout(minMaxBox);
    m_minEdit = new QLineEdit;
    m_maxEdit = new QLineEdit;
    m_minEdit->setValidator(new QDoubleValidator(m_minEdit));
    m_maxEdit->setValidator(new QDoubleValidator(m_maxEdit));
    minMaxLayout->addWidget(new QLabel(tr("Min")), 0, 0);
    minMaxLayout->addWidget(m_minEdit, 0, 1, Qt::AlignRight);
    minMaxLayout->addWidget(new QLabel(tr("Max")), 1, 0);
    minMaxLayout->addWidget(m_maxEdit, 1, 1, Qt::AlignRight);

    auto *settingsBox = new QGroupBox(tr("Window/Level settings"));
    auto *settingsLayout = new QVBoxLayout(settingsBox);
    settingsLayout->addWidget(presetsBox);
    settingsLayout->addWidget(widthCenterBox);
    settingsLayout->addWidget(minMaxBox);

    auto *buttonRow = new QHBoxLayout;
    auto *okButton = new QPushButton(tr("OK"));
    auto *cancelButton = new QPushButton(tr("Cancel"));
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);
    buttonRow->addWidget(cancelButton);
    // accept() is virtual, so the click runs the override below with its check of the typed
    // fields.
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    m_preview = new ImageView(this);
    m_preview->setFixedSize(300, 300);

    mainLayout->addWidget(m_preview, 0, 0);
    mainLayout->addWidget(settingsBox, 0, 1);
    mainLayout->addLayout(buttonRow, 1, 1, 1, 2);

    // This link stays in place, unlike those of connectPresets(): updatePresetSelection() never
    // checks this button, so it has no need to cut it.
    connect(m_recommendedButton, &QRadioButton::toggled, this, &WLSelectDialog::onSetRecommendedPreset);
    connectPresets(true);
    connect(m_widthEdit, &QLineEdit::textEdited, this, &WLSelectDialog::onSetWindowWidth);
    connect(m_centerEdit, &QLineEdit::textEdited, this, &WLSelectDialog::onSetWindowCenter);
    connect(m_minEdit, &QLineEdit::textEdited, this, &WLSelectDialog::onSetWindowMin);
    connect(m_maxEdit, &QLineEdit::textEdited, this, &WLSelectDialog::onSetWindowMax);

    // Done after the connections so that the slot runs and fills the fields from the recommended
    // window. It also replaces m_windowLevel, so a window set before buildUi() would be lost.
    m_recommendedButton->setChecked(true);
}

// Ties or unties the five anatomical buttons. updatePresetSelection() unties them while it moves
// the mark, since a toggle would otherwise call applyPreset() and overwrite the typed window.
void WLSelectDialog::connectPresets(bool connected)
{
    if (!m_presetsVisible)
        return;
    const struct
    {
        QRadioButton *button;
        void (WLSelectDialog::*slot)(bool);
    } links[] = {
        {m_chestButton, &WLSelectDialog::onSetChestPreset},
        {m_lungButton, &WLSelectDialog::onSetLungPreset},
        {m_brainButton, &WLSelectDialog::onSetBrainPreset},
        {m_bonesButton, &WLSelectDialog::onSetBonesPreset},
        {m_headNeckButton, &WLSelectDialog::onSetHeadNeckPreset},
    };
    for (const auto &link : links) {
        if (connected)
            connect(link.button, &QRadioButton::toggled, this, link.slot);
        else
            disconnect(link.button, &QRadioButton::toggled, this, link.slot);
    }
}

// Fills the fields and moves the mark without drawing; the preview follows with setImage() or the
// next choice.
void WLSelectDialog::setWindowLevel(const WindowLevel &windowLevel)
{
    m_windowLevel = windowLevel;
    writeWidthCenterFields();
    writeMinMaxFields();
    updatePresetSelection();
}

void WLSelectDialog::setImage(const RasterImage &image)
{
    m_image = image;
    if (m_image.isValid())
        renderPreview();
}

WindowLevel WLSelectDialog::effectiveWindowLevel() const
{
    return m_windowLevel.isValid() ? m_windowLevel : m_recommendedWindowLevel;
}

// ---- presets ---------------------------------------------------------------

void WLSelectDialog::applyPreset(const WindowLevel &windowLevel)
{
    // May be invalid, as it is for the recommended preset; the writes below then show the
    // recommended window.
    m_windowLevel = windowLevel;
    writeWidthCenterFields();
    writeMinMaxFields();
    renderPreview();
}

// Stores a default window instead of a copy of the recommended one, so the caller can tell that no
// window of the user's own was chosen.
void WLSelectDialog::onSetRecommendedPreset(bool checked)
{
    if (checked)
        applyPreset(WindowLevel());
}

// toggled also fires for the button that loses the mark; the test lets only the one gaining it
// apply a window. The other preset slots work the same way.
void WLSelectDialog::onSetChestPreset(bool checked)
{
    if (checked)
        applyPreset(presetWindow(kChest));
}

void WLSelectDialog::onSetLungPreset(bool checked)
{
    if (checked)
        applyPreset(presetWindow(kLung));
}

void WLSelectDialog::onSetBrainPreset(bool checked)
{
    if (checked)
        applyPreset(presetWindow(kBrain));
}

void WLSelectDialog::onSetBonesPreset(bool checked)
{
    if (checked)
        applyPreset(presetWindow(kBones));
}

void WLSelectDialog::onSetHeadNeckPreset(bool checked)
{
    if (checked)
        applyPreset(presetWindow(kHeadNeck));
}

void WLSelectDialog::updatePresetSelection()
{
    // While no window is chosen "Recommended" stays as it is.
    if (!m_windowLevel.isValid() || !m_customButton)
        return;
    if (!m_presetsVisible) {
        m_customButton->setChecked(true);
        return;
    }
    // A typed window equal to a preset shows that preset without applying it
    // again (which would drop the typed fraction).
    connectPresets(false);
    // Presets are whole numbers, so only the whole part is compared: a center of 40.2 with a width
    // of 350.4 marks Chest, and m_windowLevel keeps both fractions.
    const int center = int(m_windowLevel.center());
    const int width = int(m_windowLevel.width());
    const struct
    {
        QRadioButton *button;
        PresetWindow preset;
    } rows[] = {
        {m_chestButton, kChest}, {m_lungButton, kLung}, {m_brainButton, kBrain},
        {m_bonesButton, kBones}, {m_headNeckButton, kHeadNeck},
    };
    QRadioButton *match = m_customButton;
    for (const auto &row : rows) {
        if (row.preset.center == center && row.preset.width == width) {
            match = row.button;
            break;
        }
    }
    match->setChecked(true);
    connectPresets(true);
}

// ---- typing ------------------------------------------------------------------

double WLSelectDialog::readField(const QLineEdit *field, const QString &text)
{
    const QValidator *validator = field->validator();
    const QLocale locale = validator ? validator->locale() : QLocale();
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    // Unfinished text counts as 0.0 while typing goes on; accept() decides later whether it may
    // stay.
    return ok ? value : 0.0;
}

// Shows six significant digits, so 1234.567 appears rounded to 1234.57 while m_windowLevel keeps
// its value. setText() also clears the field's modified flag, which is how accept() tells typed
// text from text written here. Before buildUi() the fields are null and nothing is written.
void WLSelectDialog::writeField(QLineEdit *field, double value)
{
    if (!field)
        return;
    const QValidator *validator = field->validator();
    const QLocale locale = validator ? validator->locale() : QLocale();
    field->setText(locale.toString(value, 'g', 6));
}

void WLSelectDialog::writeWidthCenterFields()
{
    const WindowLevel shown = effectiveWindowLevel();
    writeField(m_widthEdit, shown.width());
    writeField(m_centerEdit, shown.center());
}

// Half the width lies on each side of the center: Chest, with 40 and 350, gives -135 and 215.
void WLSelectDialog::writeMinMaxFields()
{
    const WindowLevel shown = effectiveWindowLevel();
    writeField(m_minEdit, shown.center() - shown.width() * 0.5);
    writeField(m_maxEdit, shown.width() * 0.5 + shown.center());
}

// Gives the window a new center and turns a recommended window into a custom one. With center 50
// and width 400 recommended, typing 60 yields 60 and 400, while typing 50 leaves the recommended
// window in force.
void WLSelectDialog::setCenter(double value)
{
    if (!m_windowLevel.isValid()) {
        if (value == m_recommendedWindowLevel.center())
            return;
        // Start from what the fields show; without a recommended window that
        // is the value typed before, which must not be dropped.
        if (m_recommendedWindowLevel.isValid())
            m_windowLevel = m_recommendedWindowLevel;
    }
    m_windowLevel.setCenter(FixedDecimal(value, kPrecision));
    afterTypedValue();
}

void WLSelectDialog::setWidth(double value)
{
    if (!m_windowLevel.isValid()) {
        if (value == m_recommendedWindowLevel.width())
            return;
        // Start from what the fields show; without a recommended window that
        // is the value typed before, which must not be dropped.
        if (m_recommendedWindowLevel.isValid())
            m_windowLevel = m_recommendedWindowLevel;
    }
    m_windowLevel.setWidth(FixedDecimal(value, kPrecision));
    afterTypedValue();
}

void WLSelectDialog::afterTypedValue()
{
    // Custom is marked first, and updatePresetSelection() may then move the mark to a matching
    // preset. It returns early for an invalid window, which leaves Custom marked.
    if (m_customButton)
        m_customButton->setChecked(true);
    renderPreview();
    updatePresetSelection();
}

// The width field itself is not rewritten, since setText() would replace the half-typed text and
// move the cursor.
void WLSelectDialog::onSetWindowWidth(const QString &text)
{
    const bool wasValid = m_windowLevel.isValid();
    setWidth(readField(m_widthEdit, text));
    // Falling back to, or starting again from, the recommended window changes
    // the center too: the field shows the one that will be returned.
    if (!wasValid || !m_windowLevel.isValid())
        writeField(m_centerEdit, effectiveWindowLevel().center());
    writeMinMaxFields();
}

void WLSelectDialog::onSetWindowCenter(const QString &text)
{
    const bool wasValid = m_windowLevel.isValid();
    setCenter(readField(m_centerEdit, text));
    if (!wasValid || !m_windowLevel.isValid())
        writeField(m_widthEdit, effectiveWindowLevel().width());
    writeMinMaxFields();
}

// Turns both bounds into center and width: with a maximum of 215, typing 15 gives center 115 and
// width 200. The maximum is taken as its field shows it. Only width and center are rewritten, so
// the typed bound stays as entered.
void WLSelectDialog::onSetWindowMin(const QString &text)
{
    const double minimum = readField(m_minEdit, text);
    const double maximum = readField(m_maxEdit, m_maxEdit->text());
    setCenter((minimum + maximum) * 0.5);
    // Set after the center, so on leaving the recommended window setWidth() works on the window
    // setCenter() has just started.
    setWidth(maximum - minimum);
    writeWidthCenterFields();
}

void WLSelectDialog::onSetWindowMax(const QString &text)
{
    const double minimum = readField(m_minEdit, m_minEdit->text());
    const double maximum = readField(m_maxEdit, text);
    setCenter((minimum + maximum) * 0.5);
    setWidth(maximum - minimum);
    writeWidthCenterFields();
}

// ---- preview -----------------------------------------------------------------

void WLSelectDialog::renderPreview()
{
    // With no image, or before buildUi(), there is nothing to draw, so callers need no check of
    // their own.
    if (!m_image.isValid() || !m_preview)
        return;
    m_preview->setLayer(0, m_image, QString(), effectiveWindowLevel(), createGreyLevelConfig(false), QTransform());
    m_preview->update();
}

void WLSelectDialog::accept()
{
    // The fields the dialog wrote itself show a window it computed, the
    // recommended one included, which may lie beyond what can be typed: only
    // a text the user typed is weighed.
    const auto typed = [](QLineEdit *field) { return field && field->isModified() ? field : nullptr; };
    // Fields not typed in go in as null. Typing a width rewrites both bounds, so those are no
    // longer weighed; typing a bound does the same for width and center. When the check fails the
    // dialog stays open.
    if (ValidatedFields::acceptFields({typed(m_widthEdit), typed(m_centerEdit), typed(m_minEdit), typed(m_maxEdit)}))
        QDialog::accept();
}
