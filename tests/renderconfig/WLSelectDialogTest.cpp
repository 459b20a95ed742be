/*
 * Drives the window/level dialog through its visible widgets and compares what the fields show
 * with what windowLevel() returns. The helpers find edits, radio buttons and push buttons by their
 * text, and PreparedDialog sets up the dialog under test. Tests that need the result of exec()
 * first register a callback with whenDialogShows(), which checks the dialog and closes it; the
 * others type and click without running it. The rule behind many of the checks is that an invalid
 * returned window stands for the recommended one, although the fields then show the recommended
 * numbers.
 */
#include "RenderConfigUiFixtures.h"

#include "QtPrinters.h"
#include "WLSelectDialog.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace {

// Finds the label by its exact text, asks the grid for the label's row and returns the edit in
// column 1 of that row. It depends on labels and edits sharing one QGridLayout with the edits in
// the second column. An unknown label gives null, which callers use without checking.
QLineEdit *field(WLSelectDialog *dialog, const char *label)
{
    for (QLabel *candidate : dialog->findChildren<QLabel *>()) {
        if (candidate->text() != QLatin1String(label))
            continue;
        auto *grid = qobject_cast<QGridLayout *>(candidate->parentWidget()->layout());
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(grid->indexOf(candidate), &row, &column, &rowSpan, &columnSpan);
        return qobject_cast<QLineEdit *>(grid->itemAtPosition(row, 1)->widget());
    }
    return nullptr;
}

QRadioButton *radio(WLSelectDialog *dialog, const char *text)
{
    for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
        if (button->text() == QLatin1String(text))
            return button;
    }
    return nullptr;
}

// Returns the text of the first checked button found, or an empty string when none is checked.
QString checkedRadio(WLSelectDialog *dialog)
{
    for (QRadioButton *button : dialog->findChildren<QRadioButton *>()) {
        if (button->isChecked())
            return button->text();
    }
    return QString();
}

// The order is Width, Center, Min, Max; the expected lists below must follow it.
QStringList fields(WLSelectDialog *dialog)
{
    return {field(dialog, "Width")->text(), field(dialog, "Center")->text(), field(dialog, "Min")->text(),
            field(dialog, "Max")->text()};
}

// Types over the whole field, as a user who selected its text.
void type(QLineEdit *edit, const char *text)
{
    // The first key replaces the selection and the rest are appended, so the dialog sees each
    // intermediate text: "100" passes through "1" and "10".
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(text));
}

// Deletes one character at a time from the end, as a user would, so the dialog reacts to each
// shorter number. The loop stops only at an empty text and therefore relies on the dialog not
// refilling the edit being erased.
void erase(QLineEdit *edit)
{
    edit->end(false);
    while (!edit->text().isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
}

void clickButton(WLSelectDialog *dialog, const char *text)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String(text)) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    // Reported as a test failure, so a renamed button shows up by name.
    ADD_FAILURE() << "no button " << text;
}

// A dialog as its callers prepare it: recommended window, controls, start window.
struct PreparedDialog
{
    PreparedDialog(bool presets, const WindowLevel &recommended, const WindowLevel &start)
        : dialog(presets)
    {
        dialog.setRecommendedWindowLevel(recommended);
        dialog.buildUi();
        dialog.setWindowLevel(start);
    }
    // Held by value, so the dialog and its child widgets go away with the scope of the test or
    // loop pass that made it.
    WLSelectDialog dialog;
};

class WLSelectDialogTest : public RenderConfigUiTest
{
};

} // namespace

TEST_F(WLSelectDialogTest, InvalidStartShowsTheRecommendedWindowAndReturnsInvalid)
{
    PreparedDialog prepared(true, WindowLevel(40, 400), WindowLevel());
    // Has to be registered before exec(), which does not return until the dialog is closed.
    whenDialogShows([](WLSelectDialog *dialog) {
        EXPECT_EQ(checkedRadio(dialog), QStringLiteral("Recommended"));
        // Min and Max follow from centre and width: 40 - 400 / 2 = -160 and 40 + 400 / 2 = 240.
        EXPECT_EQ(fields(dialog), (QStringList{"400", "40", "-160", "240"}));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("W/L settings"));
        clickButton(dialog, "OK");
    });
    EXPECT_EQ(prepared.dialog.exec(), 1);
    // The fields showed 400 and 40, yet the result stays invalid. That is how a caller can tell
    // "use the recommended window" from a user's own choice of the same numbers.
    EXPECT_FALSE(prepared.dialog.windowLevel().isValid());
}

TEST_F(WLSelectDialogTest, StartWindowChecksTheMatchingPresetWithoutApplyingIt)
{
    struct Case
    {
        bool presets;
        WindowLevel start;
        const char *checked;
    };
    // In the second row 40.9 and 350.5 are cut to 40 and 350, which is "Chest". The fourth row is
    // off by one in the centre and matches nothing. The last repeats the "Headneck" window with
    // presets switched off, so it counts as custom.
    const Case cases[] = {
        {true, WindowLevel(80, 350), "Headneck"},
        {true, WindowLevel(40.9f, 350.5f), "Chest"},   // compared after truncation
        {true, WindowLevel(-600, 1500), "Lung"},
        {true, WindowLevel(41, 350), "Custom defined"},
        {false, WindowLevel(80, 350), "Custom defined"},
    };
    for (const Case &c : cases) {
        PreparedDialog prepared(c.presets, WindowLevel(40, 400), c.start);
        whenDialogShows([&](WLSelectDialog *dialog) {
            EXPECT_EQ(checkedRadio(dialog), QString::fromLatin1(c.checked));
            clickButton(dialog, "OK");
        });
        EXPECT_EQ(prepared.dialog.exec(), 1) << c.checked;
        // The start window must come back as given: 40.9 and 350.5 keep their fractions although
        // the "Chest" button is checked.
        EXPECT_EQ(prepared.dialog.windowLevel().center(), c.start.center()) << c.checked;
        EXPECT_EQ(prepared.dialog.windowLevel().width(), c.start.width()) << c.checked;
    }
    PreparedDialog hidden(false, WindowLevel(40, 400), WindowLevel(80, 350));
    // findChildren() also returns invisible widgets, so a count of two shows that the preset
    // buttons are not created at all, rather than merely hidden.
    EXPECT_EQ(hidden.dialog.findChildren<QRadioButton *>().size(), 2);
}

TEST_F(WLSelectDialogTest, PresetsSetTheWindowAndTheFields)
{
    PreparedDialog prepared(true, WindowLevel(40, 400), WindowLevel());
    WLSelectDialog *dialog = &prepared.dialog;
    radio(dialog, "Bones")->click();
    // The preset has centre 480 and width 2500, half of which is 1250: 480 - 1250 = -770 and 480 +
    // 1250 = 1730.
    EXPECT_EQ(fields(dialog), (QStringList{"2500", "480", "-770", "1730"}));
    EXPECT_EQ(dialog->windowLevel().center(), 480.0);
    // Going back to "Recommended" must drop the preset's window, not store the recommended numbers
    // as a choice.
    radio(dialog, "Recommended")->click();
    EXPECT_FALSE(dialog->windowLevel().isValid());
    EXPECT_EQ(fields(dialog), (QStringList{"400", "40", "-160", "240"}));
}

TEST_F(WLSelectDialogTest, MinAndMaxGiveCenterAndWidth)
{
    PreparedDialog prepared(true, WindowLevel(40, 400), WindowLevel());
    whenDialogShows([](WLSelectDialog *dialog) {
        type(field(dialog, "Min"), "100");
        type(field(dialog, "Max"), "300");
        // The centre is (100 + 300) / 2 = 200 and the width is 300 - 100 = 200.
        EXPECT_EQ(field(dialog, "Center")->text(), QStringLiteral("200"));
        EXPECT_EQ(field(dialog, "Width")->text(), QStringLiteral("200"));
        EXPECT_EQ(checkedRadio(dialog), QStringLiteral("Custom defined"));
        clickButton(dialog, "OK");
    });
    ASSERT_EQ(prepared.dialog.exec(), 1);
    EXPECT_EQ(prepared.dialog.windowLevel().center(), 200.0);
    EXPECT_EQ(prepared.dialog.windowLevel().width(), 200.0);
}

TEST_F(WLSelectDialogTest, TypingOnRecommended)
{
    PreparedDialog prepared(true, WindowLevel(40, 400), WindowLevel());
    WLSelectDialog *dialog = &prepared.dialog;
    // The recommended center typed again is no choice of its own: the last
    // digit of "40" typed over itself.
    QLineEdit *center = field(dialog, "Center");
    // Puts the cursor at the end and selects the last character backwards, so the key replaces "0"
    // with "0". The text never passes through another number, as it would if the whole field were
    // retyped.
    center->end(false);
    center->cursorBackward(true, 1);
    QTest::keyClicks(center, QStringLiteral("0"));
    EXPECT_EQ(center->text(), QStringLiteral("40"));
    EXPECT_EQ(checkedRadio(dialog), QStringLiteral("Recommended"));
    EXPECT_FALSE(dialog->windowLevel().isValid());

    type(field(dialog, "Center"), "55");
    EXPECT_EQ(checkedRadio(dialog), QStringLiteral("Custom defined"));
    // One typed centre makes a complete window, because the width is taken from the recommended
    // one. Min becomes 55 - 400 / 2 = -145.
    EXPECT_EQ(dialog->windowLevel().center(), 55.0);
    EXPECT_EQ(dialog->windowLevel().width(), 400.0);
    EXPECT_EQ(field(dialog, "Min")->text(), QStringLiteral("-145"));

    // Typing a preset's window checks that preset; the typed fraction stays.
    type(field(dialog, "Center"), "480.5");
    type(field(dialog, "Width"), "2500");
    // 480.5 is cut to 480 for the comparison only. Checking the button must not overwrite the
    // typed centre with the preset's.
    EXPECT_EQ(checkedRadio(dialog), QStringLiteral("Bones"));
    EXPECT_EQ(dialog->windowLevel().center(), 480.5);
}

TEST_F(WLSelectDialogTest, UnreadableOrZeroWidthFallsBackToTheRecommendedWindow)
{
    PreparedDialog prepared(true, WindowLevel(40, 400), WindowLevel(100, 200));
    WLSelectDialog *dialog = &prepared.dialog;
    // A zero width makes no window, so the start window of 100 and 200 is given up, and Min and
    // Max show the recommended range again.
    type(field(dialog, "Width"), "0");
    EXPECT_FALSE(dialog->windowLevel().isValid());
    EXPECT_EQ(field(dialog, "Min")->text(), QStringLiteral("-160"));
    EXPECT_EQ(field(dialog, "Max")->text(), QStringLiteral("240"));
    // "-" alone reads as 0 as well.
    type(field(dialog, "Center"), "-");
    // Zero is a usable centre, unlike a zero width. The result is a real choice, with its width
    // filled in from the recommended window.
    EXPECT_EQ(dialog->windowLevel().center(), 0.0);
    EXPECT_EQ(dialog->windowLevel().width(), 400.0);
}

TEST_F(WLSelectDialogTest, FieldsShowTheWindowThatWillBeReturned)
{
    PreparedDialog prepared(true, WindowLevel(40, 400), WindowLevel());
    WLSelectDialog *dialog = &prepared.dialog;
    type(field(dialog, "Center"), "480.5");
    // Erasing the width leaves no window: the recommended one shows again.
    erase(field(dialog, "Width"));
    EXPECT_FALSE(dialog->windowLevel().isValid());
    EXPECT_EQ(field(dialog, "Center")->text(), QStringLiteral("40"));
    // Typed without selecting anything, since the field is already empty. The centre must come
    // from the 40 now on display, not from the 480.5 typed earlier and since replaced.
    QTest::keyClicks(field(dialog, "Width"), QStringLiteral("2500"));
    EXPECT_EQ(dialog->windowLevel().center(), 40.0);
    EXPECT_EQ(dialog->windowLevel().width(), 2500.0);

    erase(field(dialog, "Width"));
    type(field(dialog, "Center"), "55");
    // Editing another field fills the erased width in again, so the window returned is the one on
    // display.
    EXPECT_EQ(field(dialog, "Width")->text(), QStringLiteral("400"));
    EXPECT_EQ(dialog->windowLevel().center(), 55.0);
    EXPECT_EQ(dialog->windowLevel().width(), 400.0);
}

TEST_F(WLSelectDialogTest, WithoutRecommendedWindowTypedValuesAddUp)
{
    // Nothing is available to fill in a missing width here, so the typed centre has to be kept
    // until the width arrives.
    PreparedDialog prepared(true, WindowLevel(), WindowLevel());
    WLSelectDialog *dialog = &prepared.dialog;
    type(field(dialog, "Center"), "50");
    type(field(dialog, "Width"), "100");
    EXPECT_EQ(dialog->windowLevel().center(), 50.0);
    EXPECT_EQ(dialog->windowLevel().width(), 100.0);
}

TEST_F(WLSelectDialogTest, CancelReturnsZero)
{
    PreparedDialog prepared(true, WindowLevel(40, 400), WindowLevel(80, 350));
    // A preset is clicked first so that Cancel is tested after a change. The test looks at the
    // return code and not at the window left in the dialog.
    whenDialogShows([](WLSelectDialog *dialog) {
        radio(dialog, "Lung")->click();
        clickButton(dialog, "Cancel");
    });
    EXPECT_EQ(prepared.dialog.exec(), 0);
}
