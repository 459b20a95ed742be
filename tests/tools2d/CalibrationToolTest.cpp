#include "CalibrationDialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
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
    EXPECT_EQ(dialog.segmentLength(), 50);
}
