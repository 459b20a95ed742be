// Every dialog's number fields: a validator lets a text stand while it is
// typed that its range does not hold ("9999" on the way to "999", "0" on the
// way to "05"). OK must refuse it, keep the dialog open and show the range at
// the field; a text of the range is still taken.
#include "BonesRemovalOptionsDialog.h"
#include "CalibrationDialog.h"
#include "DwiAdcValuesFactorDialog.h"
#include "ExportSurfaceDialog.h"
#include "GoToTheSetTimeWidget.h"
#include "ImageViewerSettingsDialog.h"
#include "IntegerValueDialog.h"
#include "PointPropertiesDialog.h"
#include "RenderParamsDialog.h"
#include "SeriesLinkageDialog.h"
#include "ThicknessDialog.h"
#include "WLSelectDialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <functional>
#include <memory>

namespace {

// The validated fields of a dialog in the order they were made.
QLineEdit *validatedField(QWidget *widget, int index)
{
    QList<QLineEdit *> fields;
    for (QLineEdit *edit : widget->findChildren<QLineEdit *>()) {
        if (edit->validator())
            fields.append(edit);
    }
    return fields.value(index);
}

QPushButton *button(QWidget *widget, const char *text)
{
    for (QPushButton *candidate : widget->findChildren<QPushButton *>()) {
        if (candidate->text() == QLatin1String(text))
            return candidate;
    }
    return nullptr;
}

// Over the field's whole text, as a user who selected it.
void type(QLineEdit *field, const char *text)
{
    field->selectAll();
    if (*text)
        QTest::keyClicks(field, QString::fromLatin1(text));
    else
        QTest::keyClick(field, Qt::Key_Backspace);
}

QWidget *surfaceDialog()
{
    auto *dialog = new ExportSurfaceDialog;
    dialog->setParams({2, 100000, true});
    return dialog;
}

struct Row
{
    const char *name;
    std::function<QWidget *()> make;
    int field;
    const char *bad;
    const char *range;
    // A text of the range that is taken; null where taking it would write
    // the user's settings.
    const char *good;
    // Before the field is typed in (a switch that enables it) and after.
    std::function<void(QWidget *)> before = nullptr;
    std::function<void(QWidget *)> after = nullptr;
};

} // namespace

TEST(DialogFieldsTest, OkRefusesTextsOutOfTheFieldsRangeAndShowsIt)
{
    QLocale::setDefault(QLocale::c());
    const Row rows[] = {
        {"bone density", [] { return new BonesRemovalOptionsDialog(200, nullptr); }, 0, "9999",
         "from -1000 to 4000", "4000"},
        {"bone growth", [] { return new BonesRemovalOptionsDialog(700, 3, 0, nullptr); }, 1, "999",
         "from 0 to 100", "100"},
        {"integer value", [] { return new IntegerValueDialog("t", "v", 1, 10, 5); }, 0, "11", "from 1 to 10", "10"},
        {"surface smoothing passes", surfaceDialog, 0, "0", "from 1 to 2147483647", "1"},
        {"surface smoothing passes, nothing typed", surfaceDialog, 0, "",
         "from 1 to 2147483647", "3"},
        {"surface triangles", surfaceDialog, 1, "9999999999", "from 0 to 2147483647", "0"},
        {"ECG go-to seconds", [] { return new GoToTheSetTimeWidget; }, 1, "75", "from 0 to 59", "59"},
        {"calibration length", [] { return new CalibrationDialog; }, 0, "0", "from 1 to 2147483647", "25"},
        {"overlay line width",
         [] {
             return new RenderParamsDialog(OverlayRenderParams(),
                                           RenderParamsDialog::LineWidthField | RenderParamsDialog::TextSizeField);
         },
         0, "0.2", "at least 0.5", "0.5", nullptr,
         // The text size typed after the width enables OK again.
         [](QWidget *dialog) { type(validatedField(dialog, 1), "12"); }},
        {"overlay text size",
         [] { return new RenderParamsDialog(OverlayRenderParams(), RenderParamsDialog::TextSizeField); }, 1, "0",
         "from 1 to 2147483647", "8"},
        {"DSA window width",
         [] { return new ImageViewerSettingsDialog; }, 0, "0", "from 1 to 65536", nullptr,
         [](QWidget *dialog) {
             for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
                 if (box->text() == QLatin1String("Default DSA W/L"))
                     box->setChecked(true);
             }
         }},
        {"ADC value factor", [] { return new DwiAdcValuesFactorDialog(1000.0); }, 0, "20000000000", "from 0 to 1e+10",
         "2"},
        {"scout line width", [] { return new SeriesLinkageDialog; }, 1, "0.05", "at least 0.1", nullptr},
        {"slab thickness", [] { return new ThicknessDialog(1.5, nullptr); }, 0, "0", "from 0.01 to 10000", "2.5"},
        {"marker diameter",
         [] {
             auto *dialog = new PointPropertiesDialog(PointPropertiesDialog::DiameterRow
                                                      | PointPropertiesDialog::LineWidthRow
                                                      | PointPropertiesDialog::ColorRow);
             dialog->setRadius(2.0f);
             dialog->setLineWidth(1.0f);
             dialog->setColor(Qt::red);
             return dialog;
         },
         0, "0.5", "at least 1", "3"},
        {"window width",
         [] {
             auto *dialog = new WLSelectDialog(true);
             dialog->setRecommendedWindowLevel(WindowLevel(40.0f, 400.0f));
             dialog->buildUi();
             dialog->setWindowLevel(WindowLevel(40.0f, 400.0f));
             return dialog;
         },
         0, "0", "from 1 to 65536", "400"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QPointer<QWidget> widget = row.make();
        std::unique_ptr<QWidget> owner(widget.data());
        auto *dialog = qobject_cast<QDialog *>(widget.data());
        // The ECG's go-to announces the time instead of closing.
        std::unique_ptr<QSignalSpy> timeChanged;
        if (auto *goTo = qobject_cast<GoToTheSetTimeWidget *>(widget.data()))
            timeChanged = std::make_unique<QSignalSpy>(goTo, &GoToTheSetTimeWidget::timeChanged);
        const auto taken = [&] { return dialog ? dialog->result() == QDialog::Accepted : !timeChanged->isEmpty(); };
        QPushButton *ok = button(widget, dialog ? "OK" : "Go to");
        ASSERT_NE(ok, nullptr);
        // A disabled OK is passed by a default button's Enter or by the caller.
        const auto pressOk = [&] {
            if (ok->isEnabled())
                ok->click();
            else
                QMetaObject::invokeMethod(widget, "accept");
        };

        widget->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
        QLineEdit *field = validatedField(widget, row.field);
        ASSERT_NE(field, nullptr);
        if (row.before)
            row.before(widget);
        type(field, row.bad);
        ASSERT_EQ(field->text(), QString::fromLatin1(row.bad)) << "the validator lets it be typed";
        if (row.after)
            row.after(widget);
        QToolTip::hideText();
        pressOk();
        EXPECT_FALSE(taken());
        ASSERT_TRUE(widget);
        EXPECT_TRUE(widget->isVisible());
        EXPECT_TRUE(field->isVisible());
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->selectedText(), field->text());
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_TRUE(QToolTip::text().contains(QLatin1String(row.range))) << qPrintable(QToolTip::text());
        QToolTip::hideText();

        if (!row.good)
            continue;
        type(field, row.good);
        pressOk();
        EXPECT_TRUE(taken());
        EXPECT_EQ(dialog != nullptr, !widget->isVisible());
    }
}
