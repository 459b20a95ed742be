// The marker properties dialog: diameters for radii, the validators' bottoms
// and locale, and when OK may be pressed.
#include "DialogRunner.h"
#include "PointPropertiesDialog.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>

namespace {

// The index is a position in findChildren()'s result, so these tests depend on the order of the
// dialog's line edits: 1 is the diameter and 2 the line width. Hidden edits are found as well.
QLineEdit *edit(PointPropertiesDialog &dialog, int index)
{
    const QList<QLineEdit *> edits = dialog.findChildren<QLineEdit *>();
    return index < edits.size() ? edits.at(index) : nullptr;
}

QPushButton *button(PointPropertiesDialog &dialog, const QString &text)
{
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

bool labelShown(PointPropertiesDialog &dialog, const QString &text)
{
    // The dialog is never shown here, so isVisible() would be false for every label. isVisibleTo()
    // tells whether the label would appear along with the dialog.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->text() == text)
            return label->isVisibleTo(&dialog);
    // A label that is not found fails the test by itself; a plain false would pass for a hidden
    // row.
    ADD_FAILURE() << "no label " << text.toStdString();
    return false;
}

} // namespace

// The default locale and the dialog runner outlive a test, so both are put back around each one.
class PointPropertiesDialogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // A default-constructed QLocale copies the current default, so it has to be taken before
        // the next line replaces that default.
        m_locale = QLocale();
        QLocale::setDefault(QLocale::c());
        DialogRunner::setRunner(nullptr);
    }
    void TearDown() override
    {
        QLocale::setDefault(m_locale);
        DialogRunner::setRunner(nullptr);
    }

private:
    QLocale m_locale;
};

TEST_F(PointPropertiesDialogTest, RowsTitleAndDiameterOfTheRadius)
{
    struct Case
    {
        // The values combine as bits: 11 is 15 without 2 and hides the diameter, 13 is 15 without
        // 4 and hides the line width.
        int rows;
        bool text, diameter, lineWidth, color;
    } cases[] = {{11, true, true, false, true}, {13, true, false, true, true}, {15, true, true, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        PointPropertiesDialog dialog(c.rows);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Marker properties"));
        EXPECT_EQ(labelShown(dialog, QStringLiteral("Text")), c.text);
        EXPECT_EQ(labelShown(dialog, QStringLiteral("Diameter (mm)")), c.diameter);
        EXPECT_EQ(labelShown(dialog, QStringLiteral("Line width (pix)")), c.lineWidth);
        EXPECT_EQ(labelShown(dialog, QStringLiteral("Color")), c.color);
        EXPECT_EQ(edit(dialog, 1)->isVisibleTo(&dialog), c.diameter);
        EXPECT_EQ(edit(dialog, 2)->isVisibleTo(&dialog), c.lineWidth);
    }

    PointPropertiesDialog dialog(15);
    dialog.setText(QStringLiteral("Apex"));
    dialog.setRadius(1.5f);
    // The field shows the diameter, 2 * 1.5 = 3, and radius() halves it again.
    EXPECT_EQ(edit(dialog, 1)->text(), QStringLiteral("3"));
    bool ok = false;
    EXPECT_FLOAT_EQ(dialog.radius(&ok), 1.5f);
    EXPECT_TRUE(ok);
    EXPECT_FLOAT_EQ(dialog.radius(), 1.5f);
    dialog.setLineWidth(2.25f);
    EXPECT_EQ(edit(dialog, 2)->text(), QStringLiteral("2.25"));
    EXPECT_FLOAT_EQ(dialog.lineWidth(), 2.25f);
    EXPECT_EQ(dialog.text(), QStringLiteral("Apex"));
    dialog.setRadius(1234.5f);
    // 2 * 1234.5 = 2469, written out with neither group separator nor exponent.
    EXPECT_EQ(edit(dialog, 1)->text(), QStringLiteral("2469"));

    // Saves a picture of the dialog for viewing by eye when the variable holds a file path;
    // nothing is checked here.
    const QString shot = qEnvironmentVariable("ORBILUX_MARKER_DIALOG_SHOT");
    if (!shot.isEmpty()) {
        dialog.setRadius(1.5f);
        dialog.setColor(Qt::green);
        dialog.grab().save(shot);
    }
}

TEST_F(PointPropertiesDialogTest, OkNeedsTwoAcceptableNumbersAndAColour)
{
    struct Case
    {
        int rows;
        const char *diameter;
        const char *lineWidth;
        QColor colour;
        // The rows bracket the lowest accepted values: a diameter of 0.8 is refused and 1
        // accepted, a line width of 0.05 refused and 0.1 accepted. An invalid QColor counts as no
        // colour.
        bool enabled;
    } cases[] = {
        {15, "3", "1", Qt::green, true},
        {15, "0.5", "1", Qt::green, false},
        {15, "1", "1", Qt::green, true},
        {15, "3", "0.05", Qt::green, false},
        {15, "3", "0.1", Qt::green, true},
        {15, "3", "1", QColor(), false},
        {15, "abc", "1", Qt::green, false},
        {15, "3", "", Qt::green, false},
        // A line marker's hidden diameter still counts.
        {13, "0.8", "2", Qt::green, false},
        {11, "4", "0.05", Qt::green, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.diameter) + " / " + c.lineWidth);
        PointPropertiesDialog dialog(c.rows);
        // The colour goes in before the numbers, so the final state of OK has to come from the
        // edits' own text changes.
        dialog.setColor(c.colour);
        edit(dialog, 1)->setText(QString::fromLatin1(c.diameter));
        edit(dialog, 2)->setText(QString::fromLatin1(c.lineWidth));
        EXPECT_EQ(button(dialog, QStringLiteral("OK"))->isEnabled(), c.enabled);
    }

    // Numbers first, the colour last: the colour alone enables OK.
    PointPropertiesDialog dialog(15);
    EXPECT_FALSE(button(dialog, QStringLiteral("OK"))->isEnabled());
    dialog.setRadius(2.0f);
    dialog.setLineWidth(1.0f);
    EXPECT_FALSE(button(dialog, QStringLiteral("OK"))->isEnabled());
    // Starting from true shows that radius() does not clear the flag here: it judges the diameter
    // alone, while OK also waits for the colour.
    bool ok = true;
    dialog.radius(&ok);
    EXPECT_TRUE(ok);
    dialog.setColor(Qt::yellow);
    EXPECT_TRUE(button(dialog, QStringLiteral("OK"))->isEnabled());
    edit(dialog, 1)->setText(QStringLiteral("0.5"));
    // A refused diameter is still converted, 0.5 / 2 = 0.25, so only the flag tells a caller that
    // the value is out of range.
    EXPECT_FLOAT_EQ(dialog.radius(&ok), 0.25f);
    EXPECT_FALSE(ok);
}

TEST_F(PointPropertiesDialogTest, NumbersFollowTheValidatorsLocale)
{
    // Set before the dialog is built, so that its fields and validators start out with the decimal
    // comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PointPropertiesDialog dialog(15);
    dialog.setColor(Qt::red);
    dialog.setRadius(1.25f);
    dialog.setLineWidth(2.5f);
    // The radius is doubled, 2 * 1.25 = 2.5, and the line width is not, so both fields read the
    // same.
    EXPECT_EQ(edit(dialog, 1)->text(), QStringLiteral("2,5"));
    EXPECT_EQ(edit(dialog, 2)->text(), QStringLiteral("2,5"));
    bool ok = false;
    EXPECT_FLOAT_EQ(dialog.radius(&ok), 1.25f);
    EXPECT_TRUE(ok);
    EXPECT_FLOAT_EQ(dialog.lineWidth(), 2.5f);
    EXPECT_TRUE(button(dialog, QStringLiteral("OK"))->isEnabled());
    // Larger numbers carry no group separator, which the validator would refuse.
    dialog.setRadius(1500.0f);
    EXPECT_EQ(edit(dialog, 1)->text(), QStringLiteral("3000"));
    EXPECT_TRUE(button(dialog, QStringLiteral("OK"))->isEnabled());
}

TEST_F(PointPropertiesDialogTest, SwatchOpensTheColourChooserAtWhite)
{
    struct Case
    {
        int answer;
        QColor expected;
    } cases[] = {{QDialog::Accepted, QColor(Qt::magenta)}, {QDialog::Rejected, QColor(Qt::green)}};
    for (const Case &c : cases) {
        PointPropertiesDialog dialog(15);
        dialog.setRadius(1.0f);
        dialog.setLineWidth(1.0f);
        dialog.setColor(Qt::green);
        QColor offered;
        // The runner is called during chooseColor() in place of a modal loop. It captures this
        // iteration's locals by reference, so it must not run after the iteration; the next one
        // replaces it and TearDown() clears it.
        DialogRunner::setRunner([&](QDialog *shown) {
            auto *chooser = qobject_cast<QColorDialog *>(shown);
            if (!chooser)
                return int(QDialog::Rejected);
            // Read before the next line overwrites the chooser's colour.
            offered = chooser->currentColor();
            // Magenta is picked in both cases, so a rejected chooser that leaves green proves that
            // the answer decides.
            chooser->setCurrentColor(Qt::magenta);
            // accept() is what makes QColorDialog fill in selectedColor(); returning the code
            // alone would leave that colour invalid.
            if (c.answer == QDialog::Accepted)
                chooser->accept();
            return c.answer;
        });
        dialog.chooseColor();
        // The chooser starts at white even though the dialog already holds green.
        EXPECT_EQ(offered, QColor(Qt::white));
        EXPECT_EQ(dialog.color(), c.expected);
    }
}
