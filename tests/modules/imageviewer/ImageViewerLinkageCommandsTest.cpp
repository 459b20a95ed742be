// The scout-line command with its menu and line settings dialog, and the
// labels, print-list, export and rotate-image commands of the image viewer.
#include "ImageViewerFixtures.h"

#include "ClickableLabel.h"
#include "ExportImageAction.h"
#include "PrintableImageListAction.h"
#include "QuickExportImageAction.h"
#include "RotateImageAction.h"
#include "SeriesLinkageDialog.h"
#include "ShowHideLabelsAction.h"
#include "ShowHideSeriesLinkageLineAction.h"

#include <QColorDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QToolBar>

#include <functional>

namespace {

// The order matters: entries 0 to 5 are the six keys the line settings dialog writes, a colour and
// then a width for each line, and a test below loops over them and picks 0 and 5 by index. The
// last three are flags, not written by that dialog.
const char *const kLinkageKeys[] = {
    "Form/BaseImageForm/Series_linkage_current_line_color", "Form/BaseImageForm/Series_linkage_current_line_width",
    "Form/BaseImageForm/Series_linkage_bound_line_color",   "Form/BaseImageForm/Series_linkage_bound_line_width",
    "Form/BaseImageForm/Series_linkage_base_line_color",    "Form/BaseImageForm/Series_linkage_base_line_width",
    "Form/BaseImageForm/Series_linkage_all_lines_visible",  "Form/BaseImageForm/Series_linkage_on_selected_view",
    "Form/BaseImageForm/Series_linkage_from_selected_view",
};

// Finds the button by its visible text and gives null when no button bears it, so callers that
// need it must check or rely on an earlier check.
QPushButton *okButton(QDialog *dialog)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("OK"))
            return button;
    }
    return nullptr;
}

} // namespace

// Gives each test the default line settings and a fixed number format, and undoes both afterwards,
// since the settings store and the default locale outlive a single test.
class LinkageCommandsTest : public ImageViewerTest
{
protected:
    void SetUp() override
    {
        ImageViewerTest::SetUp();
        QLocale::setDefault(QLocale::c());
        // The keys are removed now so that the defaults apply, and listed so that the base
        // TearDown() removes whatever the test writes to them.
        for (const char *key : kLinkageKeys) {
            SettingsStore::instance()->remove(QLatin1String(key));
            m_storedKeys.append(QLatin1String(key));
        }
    }

    void TearDown() override
    {
        // The base class goes first, so the form is closed before the locale changes. The reset
        // then keeps a German default from reaching later tests.
        ImageViewerTest::TearDown();
        QLocale::setDefault(QLocale::c());
    }
};

TEST_F(LinkageCommandsTest, LineSettingsDialogShowsDefaultsAndValidatesWidths)
{
    SeriesLinkageDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Line settings"));
    EXPECT_EQ(dialog.currentLineColor(), QColor(0, 128, 0));
    EXPECT_EQ(dialog.boundLineColor(), QColor(255, 255, 0));
    EXPECT_EQ(dialog.baseLineColor(), QColor(0, 128, 0));
    // The fields come in the order current, bound, base; the tests below rely on these indexes.
    const QList<QLineEdit *> widths = dialog.findChildren<QLineEdit *>();
    ASSERT_EQ(widths.size(), 3);
    EXPECT_EQ(widths.at(0)->text(), QStringLiteral("1"));
    EXPECT_EQ(widths.at(1)->text(), QStringLiteral("0.5"));
    EXPECT_EQ(widths.at(2)->text(), QStringLiteral("0.5"));
    QPushButton *ok = okButton(&dialog);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isEnabled());

    const struct
    {
        const char *text;
        // The cases place the smallest accepted width above 0.05 and no higher than 0.1. Empty and
        // non-numeric text disable OK as well.
        bool okEnabled;
    } cases[] = { { "0.05", false }, { "", false }, { "abc", false }, { "0.1", true }, { "2.5", true } };
    // Each field goes through all the cases while the others hold valid widths, so every one of
    // them is shown to be able to block OK alone.
    for (QLineEdit *width : widths) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.text);
            width->setText(QLatin1String(c.text));
            EXPECT_EQ(ok->isEnabled(), c.okEnabled);
        }
        // Left valid, so that OK depends on the next field alone.
        width->setText(QStringLiteral("1"));
    }
    // Text that is no number reads as a width of 0.0 rather than as the last valid one.
    widths.at(2)->setText(QStringLiteral("abc"));
    EXPECT_DOUBLE_EQ(dialog.baseLineWidth(), 0.0);
}

TEST_F(LinkageCommandsTest, LineSettingsDialogUsesTheDecimalCommaOfTheLocale)
{
    // Set before the dialog is made, so that the texts it starts with already use the comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    SeriesLinkageDialog dialog;
    const QList<QLineEdit *> widths = dialog.findChildren<QLineEdit *>();
    ASSERT_EQ(widths.size(), 3);
    EXPECT_EQ(widths.at(1)->text(), QStringLiteral("0,5"));
    widths.at(1)->setText(QStringLiteral("0,75"));
    EXPECT_DOUBLE_EQ(dialog.boundLineWidth(), 0.75);
    EXPECT_TRUE(okButton(&dialog)->isEnabled());
    // This is read as 0.05 and refused for its size, just as "0.05" is with a decimal point; the
    // comma is not what disables OK.
    widths.at(1)->setText(QStringLiteral("0,05"));
    EXPECT_FALSE(okButton(&dialog)->isEnabled());
}

TEST_F(LinkageCommandsTest, ScoutLineCommandWritesFlagsAtOnceAndLinesOnlyOnOk)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("9.1"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({ imageObject(a, 0) });
    ASSERT_NE(form, nullptr);
    ShowHideSeriesLinkageLineAction *lines = form->seriesLinkageAction();
    ASSERT_NE(lines, nullptr);
    // SetUp() removed the stored flags, so these are the defaults: lines on, and taken from the
    // selected view.
    EXPECT_TRUE(lines->isChecked());
    EXPECT_TRUE(form->seriesLinkageSettings().linesVisible);
    EXPECT_EQ(lines->toolTip(), QStringLiteral("Show series scout lines"));
    QStringList entries;
    // Separators are entries too and count in the indexes used below: 0 is all lines, 2 on the
    // selected view, 3 from the selected view and 5 the settings dialog.
    for (QAction *entry : lines->menuActions())
        entries.append(entry->isSeparator() ? QStringLiteral("|") : entry->text());
    EXPECT_EQ(entries.join(QLatin1Char(',')), QStringLiteral("Show all scout lines,|,Scout lines on selected view,"
                                                             "Selected view scout lines,|,Line settings..."));
    QList<QAction *> menu = lines->menuActions();
    EXPECT_FALSE(menu.at(0)->isChecked());
    EXPECT_TRUE(menu.at(3)->isChecked()); // from the selected view, by default

    SettingsStore *settings = SettingsStore::instance();
    // A menu flag goes to the store and to the form's own settings in the same step; no dialog has
    // to confirm it.
    menu.at(0)->trigger();
    EXPECT_TRUE(settings->value(QStringLiteral("Form/BaseImageForm/Series_linkage_all_lines_visible")).toBool());
    EXPECT_TRUE(form->seriesLinkageSettings().allLinesVisible);
    menu.at(2)->trigger();
    EXPECT_TRUE(settings->value(QStringLiteral("Form/BaseImageForm/Series_linkage_on_selected_view")).toBool());
    EXPECT_TRUE(form->seriesLinkageSettings().onSelectedView);

    // A colour changed, then Cancel: nothing written, the form keeps its colour.
    const QColor before = form->seriesLinkageSettings().currentLineColor;
    bool accept = false;
    // The runner answers dialogs in place of a user. It is entered twice: the settings dialog
    // comes first, and the click on its colour label opens a colour dialog, which the same runner
    // accepts from within the first call.
    DialogRunner::setRunner([&accept](QDialog *dialog) {
        if (auto *colors = qobject_cast<QColorDialog *>(dialog)) {
            colors->setCurrentColor(QColor(255, 0, 255));
            return int(QDialog::Accepted);
        }
        // The first label belongs to the current line's colour, and field 2 is the base line's
        // width.
        emit dialog->findChildren<ClickableLabel *>().first()->clicked();
        dialog->findChildren<QLineEdit *>().at(2)->setText(QStringLiteral("2"));
        return int(accept ? QDialog::Accepted : QDialog::Rejected);
    });
    menu.at(5)->trigger();
    // The keys were removed in SetUp(), so their absence shows that accepting the inner colour
    // dialog writes nothing by itself.
    EXPECT_FALSE(settings->contains(QStringLiteral("Form/BaseImageForm/Series_linkage_current_line_color")));
    EXPECT_FALSE(settings->contains(QStringLiteral("Form/BaseImageForm/Series_linkage_base_line_width")));
    EXPECT_EQ(form->seriesLinkageSettings().currentLineColor, before);

    // OK runs the dialog's own accept, which writes all six keys.
    accept = true;
    DialogRunner::setRunner([](QDialog *dialog) {
        if (auto *colors = qobject_cast<QColorDialog *>(dialog)) {
            colors->setCurrentColor(QColor(255, 0, 255));
            return int(QDialog::Accepted);
        }
        emit dialog->findChildren<ClickableLabel *>().first()->clicked();
        dialog->findChildren<QLineEdit *>().at(2)->setText(QStringLiteral("2"));
        // Returning Accepted alone would skip the dialog's own code. Clicking the button runs it,
        // and result() then reports how the dialog really ended.
        okButton(dialog)->click();
        return dialog->result();
    });
    menu.at(5)->trigger();
    // All six keys are expected, although only one colour and one width were changed.
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(settings->contains(QLatin1String(kLinkageKeys[i]))) << kLinkageKeys[i];
    EXPECT_EQ(settings->value(QLatin1String(kLinkageKeys[0])).value<QColor>(), QColor(255, 0, 255));
    EXPECT_DOUBLE_EQ(settings->value(QLatin1String(kLinkageKeys[5])).toDouble(), 2.0);
    EXPECT_EQ(form->seriesLinkageSettings().currentLineColor, QColor(255, 0, 255));
    EXPECT_DOUBLE_EQ(form->seriesLinkageSettings().baseLineWidth, 2.0);
    // A line that was not edited keeps its default colour after OK.
    EXPECT_EQ(form->seriesLinkageSettings().boundLineColor, QColor(255, 255, 0));

    // Unchecking hides the lines and keeps the three choices.
    lines->trigger();
    EXPECT_FALSE(lines->isChecked());
    EXPECT_FALSE(form->seriesLinkageSettings().linesVisible);
    EXPECT_TRUE(form->seriesLinkageSettings().allLinesVisible);
    EXPECT_TRUE(form->seriesLinkageSettings().onSelectedView);
    EXPECT_TRUE(form->seriesLinkageSettings().fromSelectedView);
    EXPECT_TRUE(settings->value(QStringLiteral("Form/BaseImageForm/Series_linkage_all_lines_visible")).toBool());
}

TEST_F(LinkageCommandsTest, LabelsPrintListExportAndRotateCommands)
{
    const QSharedPointer<Study> a = study(2, 4, QStringLiteral("9.2"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({ imageObject(a, 0) });
    ASSERT_NE(form, nullptr);

    ShowHideLabelsAction *labels = form->labelsAction();
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->toolTip(), QStringLiteral("Show labels"));
    // The command starts checked, so the first trigger hides the labels and the second brings them
    // back.
    labels->trigger();
    EXPECT_FALSE(labels->isChecked());
    EXPECT_FALSE(form->labelsVisible());
    labels->trigger();
    EXPECT_TRUE(labels->isChecked());
    EXPECT_TRUE(form->labelsVisible());

    // Export and the print list have no defined effect: shown disabled, with
    // their tool tips, whatever the selection, and on the tool bar's buttons.
    PrintableImageListAction *print = form->printableListAction();
    QuickExportImageAction *quick = form->quickExportAction();
    ASSERT_NE(print, nullptr);
    ASSERT_NE(quick, nullptr);
    ASSERT_NE(quick->menu(), nullptr);
    ASSERT_EQ(quick->menu()->actions().size(), 1);
    QAction *exportImages = quick->menu()->actions().first();
    EXPECT_EQ(exportImages->text(), QStringLiteral("Export images..."));
    // Each text is compared as a prefix, because the menu entry carries more than its tool tip:
    // "Export images..." starts with "Export images".
    const struct
    {
        QAction *action;
        QString text;
    } undefined[] = {{print, QStringLiteral("Add to print list")},
                     {print->addEntireSeriesAction(), QStringLiteral("Add entire series. Images will be added with default mode")},
                     {print->clearPrintListAction(), QStringLiteral("Clear print list")},
                     {quick, QStringLiteral("Quick export image")},
                     {exportImages, QStringLiteral("Export images")}};
    StudyView *studyView = form->studyViews().first();
    ImageSeriesView *images = cell(studyView, 0);
    ASSERT_NE(images, nullptr);
    // The steps run in order and build on each other: nothing selected, one series view, the same
    // view with a 2 by 2 arrangement, then one image again with the study view selected. The
    // signal is emitted by hand to give the commands a reason to update.
    const std::function<void()> selections[] = {
        [] {},
        [&] { form->onSeriesViewSelected(images); },
        [&] {
            images->setArrangement(2, 2);
            emit form->imageChanged();
        },
        [&] {
            images->setArrangement(1, 1);
            form->onStudyViewSelected(studyView);
        },
    };
    for (const auto &select : selections) {
        select();
        for (const auto &command : undefined) {
            SCOPED_TRACE(command.text.toStdString());
            EXPECT_FALSE(command.action->isEnabled());
            // The two tool bar commands are known by their tool tips, the entries below them by
            // their menu texts.
            const QString shown = command.action == print || command.action == quick
                                      ? command.action->toolTip() : command.action->text();
            EXPECT_TRUE(shown.startsWith(command.text)) << shown.toStdString();
        }
    }
    EXPECT_EQ(print->toolTip(), QStringLiteral("Add to print list"));
    EXPECT_EQ(quick->toolTip(), QStringLiteral("Quick export image"));
    EXPECT_TRUE(exportImages->toolTip().startsWith(QStringLiteral("Export images")));
    // The casts give both pointers one type, which the braced list needs.
    for (QAction *command : {static_cast<QAction *>(print), static_cast<QAction *>(quick)}) {
        // The tool bar makes this button itself, so the checks show that the action's disabled
        // state and tool tip reach what the user sees.
        QWidget *button = form->toolBar()->widgetForAction(command);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->toolTip(), command->toolTip());
    }

    const struct
    {
        // The kind is also the entry's index in subActions(). Angles are in degrees, positive for
        // clockwise.
        int kind;
        double angle;
        QString text;
    } kinds[] = { { 0, 90.0, QStringLiteral("Rotate 90\u00B0 clockwise") },
                  { 1, 180.0, QStringLiteral("Rotate 180\u00B0") },
                  { 2, -90.0, QStringLiteral("Rotate 90\u00B0 counterclockwise") } };
    RotateImageAction rotate(form);
    // The entries are created by this call, so it has to come before subActions() is read.
    rotate.ensureSubActions();
    ASSERT_EQ(rotate.subActions().size(), 3);
    EXPECT_EQ(rotate.menuTitle(), QStringLiteral("Transform"));
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        auto *entry = qobject_cast<RotateImageAction *>(rotate.subActions().at(k.kind));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text(), k.text);
        // Rotations add up on the same view, so the change is compared and not the angle itself.
        // From 0 the steps lead to 90, 270 and 180, which stays below a full turn, so no
        // wrap-around disturbs the differences.
        const int before = images->rotationAngle();
        entry->trigger();
        EXPECT_EQ(images->rotationAngle() - before, int(k.angle));
    }
    // A kind outside 0 to 2 has no text.
    EXPECT_TRUE(RotateImageAction(form, 7).text().isEmpty());
}
