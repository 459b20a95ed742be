// The "Surface parameters" dialog: what it shows for a parameter set, what
// its fields give back, and its buttons when run as the form runs it.
#include "ExportSurfaceDialog.h"

#include "DialogRunner.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The whole text must match, so an ampersand set for a shortcut would count as part of it. Returns
// null when no button has the text, and the caller checks that before clicking.
QPushButton *button(QDialog *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

TEST(ExportSurfaceDialogTest, ShowsAndReturnsTheParameters)
{
    ExportSurfaceDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Surface parameters"));
    // Equal limits mean a dialog of fixed size.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    // The fields are told apart by their place among the children alone: 0 is the smoothing pass
    // count, 1 the triangle limit. Swapping them in the dialog breaks the indices used below.
    const QList<QLineEdit *> edits = dialog.findChildren<QLineEdit *>();
    ASSERT_EQ(edits.size(), 2);
    QCheckBox *box = dialog.findChild<QCheckBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Remove secondary surfaces"));
    QStringList labels;
    for (QLabel *label : dialog.findChildren<QLabel *>())
        labels << label->text();
    EXPECT_EQ(labels, QStringList({QStringLiteral("Smoothing pass count"), QStringLiteral("Max triangles count")}));

    // A default set shows as 1 pass, limit 0 and a ticked box.
    dialog.setParams(SurfaceParams());
    EXPECT_EQ(edits[0]->text(), QStringLiteral("1"));
    EXPECT_EQ(edits[1]->text(), QStringLiteral("0"));
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(dialog.params(), SurfaceParams());

    // Each value differs from the default shown before, so a field that was not written or not
    // read back would fail the comparison.
    dialog.setParams({7, 250000, false});
    EXPECT_EQ(dialog.params(), (SurfaceParams{7, 250000, false}));

    // What the validators let through as intermediate is taken as converted.
    const struct {
        const char *smoothing;
        const char *maximum;
        int passes;
        int limit;
    } cases[] = {{"", "", 0, 0}, {"0", "12", 0, 12}, {"3", "2147483647", 3, 2147483647}};
    for (const auto &c : cases) {
        // setText does not ask the validator, so params() also meets text that could not be
        // entered as a finished value. The last case is the largest 32-bit int, which must come
        // back without overflow.
        edits[0]->setText(QString::fromLatin1(c.smoothing));
        edits[1]->setText(QString::fromLatin1(c.maximum));
        EXPECT_EQ(dialog.params().smoothingPassCount, c.passes) << c.smoothing;
        EXPECT_EQ(dialog.params().maxTrianglesCount, c.limit) << c.maximum;
    }
    int position = 0;
    QString negative = QStringLiteral("-1");
    // validate() takes its text and position by non-const reference, hence the named variables.
    // Invalid, unlike Intermediate, means the minus sign cannot even be typed.
    EXPECT_EQ(edits[0]->validator()->validate(negative, position), QValidator::Invalid);
    EXPECT_EQ(edits[1]->validator()->validate(negative, position), QValidator::Invalid);
    QString zero = QStringLiteral("0");
    EXPECT_EQ(edits[1]->validator()->validate(zero, position), QValidator::Acceptable);
}

// The validators take a count as the locale writes it; the parameters are
// that count, not 0 (no limit to the triangles).
TEST(ExportSurfaceDialogTest, CountsAsTheLocaleWritesThem)
{
    const struct {
        const char *locale;
        const char *smoothing;
        const char *maximum;
        int passes;
        int limit;
    } cases[] = {
        {"en_US", "1,000", "250,000", 1000, 250000},
        {"de_DE", "1.000", "250.000", 1000, 250000},
        {"ar_EG", "\u0663", "\u0665\u0660\u0660", 3, 500},
    };
    // A default-constructed QLocale is the current default, kept here to be put back for the tests
    // that follow.
    const QLocale before;
    for (const auto &c : cases) {
        // Set before the dialog is built: widgets and validators take the default locale on
        // construction.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        ExportSurfaceDialog dialog;
        const QList<QLineEdit *> edits = dialog.findChildren<QLineEdit *>();
        ASSERT_EQ(edits.size(), 2);
        edits[0]->setText(QString::fromUtf8(c.smoothing));
        // The Arabic digits need UTF-8, since Latin-1 cannot hold them: five, zero, zero must read
        // as 500. In de_DE the point groups digits, so 250.000 is 250000 and not 250.
        edits[1]->setText(QString::fromUtf8(c.maximum));
        EXPECT_TRUE(edits[0]->hasAcceptableInput() && edits[1]->hasAcceptableInput()) << c.locale;
        EXPECT_EQ(dialog.params().smoothingPassCount, c.passes) << c.locale;
        EXPECT_EQ(dialog.params().maxTrianglesCount, c.limit) << c.locale;
    }
    QLocale::setDefault(before);
}

TEST(ExportSurfaceDialogTest, OkAcceptsAndCancelRejects)
{
    const struct {
        const char *button;
        int result;
    } cases[] = {{"OK", QDialog::Accepted}, {"Cancel", QDialog::Rejected}};
    for (const auto &c : cases) {
        ExportSurfaceDialog dialog;
        dialog.setParams(SurfaceParams());
        // The runner stands in for the user: it edits the fields, clicks and hands back the result
        // that exec() returns.
        DialogRunner::setRunner([&c](QDialog *shown) {
            shown->findChildren<QLineEdit *>().at(0)->setText(QStringLiteral("4"));
            shown->findChild<QCheckBox *>()->setChecked(false);
            QPushButton *b = button(shown, QString::fromLatin1(c.button));
            // -1 is neither Accepted (1) nor Rejected (0), so a missing button fails the check on
            // the result.
            if (!b)
                return -1;
            b->click();
            return shown->result();
        });
        EXPECT_EQ(DialogRunner::exec(&dialog), c.result) << c.button;
        // The runner refers to this round's case, so it is dropped before the round ends.
        DialogRunner::setRunner(nullptr);
        // The edits stay in the fields after Cancel too: only the result tells a caller whether to
        // use them. The limit is still the default 0.
        EXPECT_EQ(dialog.params(), (SurfaceParams{4, 0, false}));
    }
}

TEST(ExportSurfaceDialogTest, Screenshot)
{
    const QString folder = qEnvironmentVariable("ORBILUX_SCREENSHOT_DIR");
    ExportSurfaceDialog dialog;
    dialog.setParams({2, 100000, true});
    dialog.show();
    const QImage image = dialog.grab().toImage();
    // A grab is measured in device pixels: at a ratio of 2 the image is twice the dialog's size
    // each way.
    EXPECT_EQ(image.size(), dialog.size() * dialog.devicePixelRatioF());
    // Without the variable nothing is written, but the size is still checked.
    if (!folder.isEmpty())
        image.save(folder + QStringLiteral("/surface-parameters.png"));
}
