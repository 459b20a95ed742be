// The bone removal options with the volume viewer's three values: the
// fields, their ranges, the order of the edits and the buttons.
#include "BonesRemovalOptionsDialog.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

QValidator::State validate(QLineEdit *edit, const char *typed)
{
    QString text = QString::fromLatin1(typed);
    int position = text.size();
    return edit->validator()->validate(text, position);
}

} // namespace

TEST(BonesRemovalOptionsDialogTest, ThreeFieldsShowTheFormsValues)
{
    BonesRemovalOptionsDialog dialog(700, 3, 0, nullptr);
    ASSERT_NE(dialog.growBonesEdit(), nullptr);
    ASSERT_NE(dialog.growTissuesEdit(), nullptr);
    EXPECT_EQ(dialog.minDensityEdit()->text(), QStringLiteral("700"));
    EXPECT_EQ(dialog.growBonesEdit()->text(), QStringLiteral("3"));
    EXPECT_EQ(dialog.growTissuesEdit()->text(), QStringLiteral("0"));
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);

    // Labels left of their edits, rows in the order density, bones, tissues.
    auto *grid = dialog.findChild<QGridLayout *>();
    ASSERT_NE(grid, nullptr);
    const char *labels[] = {"Min bones density(HU):", "Grow bones(voxels):", "Grow tissues(voxels):"};
    QLineEdit *edits[] = {dialog.minDensityEdit(), dialog.growBonesEdit(), dialog.growTissuesEdit()};
    for (int row = 0; row < 3; ++row) {
        auto *label = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromLatin1(labels[row]));
        EXPECT_EQ(grid->itemAtPosition(row, 1)->widget(), edits[row]);
    }

    // The density-only dialog of the fusion viewer has no growth fields.
    BonesRemovalOptionsDialog single(200, nullptr);
    EXPECT_EQ(single.growBonesEdit(), nullptr);
    EXPECT_EQ(single.growTissuesEdit(), nullptr);
    EXPECT_EQ(single.growBones(), 0);

    const QString folder = qEnvironmentVariable("ORBILUX_DIALOG_SHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        dialog.show();
        dialog.grab().save(QDir(folder).filePath(QStringLiteral("bones-removal-options.png")));
    }
}

TEST(BonesRemovalOptionsDialogTest, RangesAndEmptyFields)
{
    BonesRemovalOptionsDialog dialog(700, 3, 0, nullptr);
    struct Case { int field; const char *text; bool acceptable; };
    const Case cases[] = {
        {0, "-1000", true}, {0, "100000", true}, {0, "-1001", false}, {0, "100001", false},
        {0, "1000000", false}, {0, "12a", false}, {1, "0", true},  {1, "100", true},
        {1, "101", false},   {1, "-1", false},    {2, "100", true}, {2, "1000", false},
        {2, "-", false},
    };
    QLineEdit *edits[] = {dialog.minDensityEdit(), dialog.growBonesEdit(), dialog.growTissuesEdit()};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in field " + std::to_string(c.field));
        EXPECT_EQ(validate(edits[c.field], c.text) == QValidator::Acceptable, c.acceptable);
    }
    // Typing is refused past the range: keys that would leave it are dropped.
    dialog.show();
    dialog.growBonesEdit()->clear();
    QTest::keyClicks(dialog.growBonesEdit(), QStringLiteral("1000"));
    EXPECT_EQ(dialog.growBonesEdit()->text(), QStringLiteral("100"));
    dialog.minDensityEdit()->clear();
    QTest::keyClicks(dialog.minDensityEdit(), QStringLiteral("1000000"));
    EXPECT_EQ(dialog.minDensityEdit()->text(), QStringLiteral("100000"));

    // An empty field reads 0, as the form reads it.
    for (QLineEdit *edit : edits)
        edit->clear();
    EXPECT_EQ(dialog.minDensity(), 0);
    EXPECT_EQ(dialog.growBones(), 0);
    EXPECT_EQ(dialog.growTissues(), 0);

    dialog.minDensityEdit()->setText(QStringLiteral("-250"));
    dialog.growTissuesEdit()->setText(QStringLiteral("7"));
    EXPECT_EQ(dialog.minDensity(), -250);
    EXPECT_EQ(dialog.growTissues(), 7);

    auto buttons = dialog.findChildren<QPushButton *>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("OK"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Cancel"));
    buttons[1]->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    dialog.show();
    buttons[0]->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// A validator lets a number past its range stand while it is typed; OK takes
// only a number of the range (or nothing, read as 0) and otherwise shows the
// range at the field and stays open.
TEST(BonesRemovalOptionsDialogTest, OkTakesOnlyNumbersOfTheRange)
{
    // The ranges below are written as the C locale writes them, whatever
    // locale the tests run before left as the default.
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    const auto restore = qScopeGuard([&before] { QLocale::setDefault(before); });
    struct Case
    {
        bool fusion;
        int field;
        const char *text;
        bool closes;
        int value;
        const char *range;
    };
    const Case cases[] = {
        {true, 0, "9999", false, 0, "from -1000 to 4000"},
        {true, 0, "-1001", false, 0, "from -1000 to 4000"},
        {true, 0, "", true, 0, ""},
        {true, 0, "-", true, 0, ""},
        {true, 0, "4000", true, 4000, ""},
        {true, 0, "-1000", true, -1000, ""},
        {false, 0, "999999", false, 0, "from -1000 to 100000"},
        {false, 1, "999", false, 0, "from 0 to 100"},
        {false, 2, "", true, 0, ""},
        {false, 2, "100", true, 100, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fusion ? "fusion " : "volume ") + std::to_string(c.field) + " \"" + c.text + "\"");
        std::unique_ptr<BonesRemovalOptionsDialog> dialog =
            c.fusion ? std::make_unique<BonesRemovalOptionsDialog>(200, nullptr)
                     : std::make_unique<BonesRemovalOptionsDialog>(700, 3, 0, nullptr);
        QLineEdit *edits[] = {dialog->minDensityEdit(), dialog->growBonesEdit(), dialog->growTissuesEdit()};
        QLineEdit *edit = edits[c.field];
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        QToolTip::hideText();
        edit->setText(QString::fromLatin1(c.text));
        QPushButton *ok = dialog->findChildren<QPushButton *>().value(0);
        ASSERT_NE(ok, nullptr);
        ok->click();
        EXPECT_EQ(dialog->isVisible(), !c.closes);
        EXPECT_EQ(dialog->result() == QDialog::Accepted, c.closes);
        if (c.closes) {
            const int values[] = {dialog->minDensity(), dialog->growBones(), dialog->growTissues()};
            EXPECT_EQ(values[c.field], c.value);
        } else {
            EXPECT_TRUE(QToolTip::isVisible());
            EXPECT_TRUE(QToolTip::text().contains(QLatin1String(c.range))) << qPrintable(QToolTip::text());
            EXPECT_TRUE(edit->hasFocus());
        }
        QToolTip::hideText();
    }

    // "9999" is typed as it stands: the validator only refuses a fifth digit.
    BonesRemovalOptionsDialog fusion(200, nullptr);
    fusion.show();
    fusion.minDensityEdit()->clear();
    QTest::keyClicks(fusion.minDensityEdit(), QStringLiteral("9999"));
    EXPECT_EQ(fusion.minDensityEdit()->text(), QStringLiteral("9999"));
}

// The fields take a number as the user's locale writes it (group separators,
// its own digits); OK must read that number, not 0.
TEST(BonesRemovalOptionsDialogTest, ReadsNumbersAsTheLocaleWritesThem)
{
    struct Case { const char *locale; const char *text; int value; };
    const Case cases[] = {
        {"en_US", "1,000", 1000}, {"de_DE", "1.000", 1000}, {"ar_EG", "\u0663\u0660\u0660", 300},
        {"ar_EG", "-\u0665\u0660", -50}, {"C", "+50", 50},
    };
    const QLocale before;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " \"" + c.text + "\"");
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        for (bool fusion : {true, false}) {
            std::unique_ptr<BonesRemovalOptionsDialog> dialog =
                fusion ? std::make_unique<BonesRemovalOptionsDialog>(200, nullptr)
                       : std::make_unique<BonesRemovalOptionsDialog>(700, 3, 0, nullptr);
            dialog->minDensityEdit()->setText(QString::fromUtf8(c.text));
            EXPECT_TRUE(dialog->minDensityEdit()->hasAcceptableInput());
            dialog->show();
            dialog->findChildren<QPushButton *>().value(0)->click();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(dialog->minDensity(), c.value);
        }
    }
    QLocale::setDefault(before);
}
