/*
 * Checks which texts the calibration dialog accepts as a length and what number it reads from
 * them. The tests work through the dialog's own widgets: they type into its line edit, then look
 * at the OK button or the validator and at segmentLength(). The default locale is state shared by
 * the whole process, so the locale test saves it and puts it back.
 */
#include "CalibrationDialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

TEST(CalibrationDialogTest, OkOnlyForWholeMillimetresOfAtLeastOne)
{
    CalibrationDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Calibration"));
    auto *edit = dialog.findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    QPushButton *ok = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>())
        ok = button->text() == QStringLiteral("OK") ? button : ok;
    ASSERT_NE(ok, nullptr);
    // With nothing typed yet, OK has to be disabled already.
    EXPECT_FALSE(ok->isEnabled());
    const struct
    {
        const char *text;
        bool accepted;
    } cases[] = { { "", false }, { "0", false }, { "-5", false }, { "2.5", false },
                  { "abc", false }, { "1", true }, { "50", true } };
    for (const auto &c : cases) {
        edit->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(ok->isEnabled(), c.accepted) << c.text;
    }
    // Reads the text left by the last case, so "50" has to stay at the end of the table.
    EXPECT_EQ(dialog.segmentLength(), 50);
}

// The length is read as the locale writes it, as the validator took it: a
// calibration to 0 mm would make every later measurement 0.
TEST(CalibrationDialogTest, LengthAsTheLocaleWritesIt)
{
    const struct { const char *locale; const char *text; int length; } cases[] = {
        { "en_US", "1,000", 1000 }, { "de_DE", "1.000", 1000 }, { "ar_EG", "\u0665\u0660", 50 }, { "C", "+12", 12 },
    };
    const QLocale before;
    for (const auto &c : cases) {
        // Set before the dialog is built, because widgets and validators take the default locale
        // when they are constructed.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        CalibrationDialog dialog;
        auto *edit = dialog.findChild<QLineEdit *>();
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromUtf8(c.text));
        EXPECT_TRUE(edit->hasAcceptableInput()) << c.locale;
        EXPECT_EQ(dialog.segmentLength(), c.length) << c.locale << " " << c.text;
    }
    QLocale::setDefault(before);
}
