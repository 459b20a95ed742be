/*
 * Drives the study search widgets and the settings dialog through their own controls and checks
 * the resulting text, criteria and stored values. Key events go straight to the date edit, while
 * calendar and dialog buttons are clicked from code. Two pieces of state outlive a single widget,
 * the fixed day of DateSearchWidget and the SettingsStore instance, so the tests that change them
 * put them back at the end.
 */
#include "AdvancedStudySearchPanel.h"
#include "ComboBoxWidgetAction.h"
#include "DateSearchWidget.h"
#include "MaskedDateEdit.h"
#include "SettingsStore.h"
#include "StudyListModuleConfigDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>

namespace {

// Types the keys into the edit, starting with the text and cursor given.
struct KeyCase
{
    const char *what;
    QString text;
    // Index into the ten-character text: 0 is before the first digit and 10 is after the last,
    // with the dashes at 4 and 7.
    int cursor;
    QList<int> keys;
    QString expectedText;
    int expectedCursor;
};

} // namespace

TEST(MaskedDateEditTest, KeystrokesKeepTheMaskValid)
{
    const int Bs = Qt::Key_Backspace;
    // A digit is refused when it would complete an impossible month or day, leaving text and
    // cursor as they were: after 3 the day reads 3*, and a following 2 changes nothing. The first
    // 3 is taken even in February, where no day can complete it. The cursor skips dashes both
    // ways: the fourth year digit moves it from 3 to 5, and the second backspace from 9 to 7. 29
    // February needs a fully typed leap year, so 201* refuses the 9.
    const KeyCase cases[] = {
        {"year from the start", "****-**-**", 0, {Qt::Key_2, Qt::Key_0, Qt::Key_1, Qt::Key_5}, "2015-**-**", 5},
        {"a digit at the end writes nothing", "2015-03-14", 10, {Qt::Key_7}, "2015-03-14", 10},
        {"two backspaces at the end", "2015-03-14", 10, {Bs}, "2015-03-1*", 9},
        {"two backspaces at the end, second", "2015-03-14", 10, {Bs, Bs}, "2015-03-**", 7},
        {"day 3-2 refused", "2015-03-**", 8, {Qt::Key_3, Qt::Key_2}, "2015-03-3*", 9},
        {"day 3-0 refused in February", "2015-02-**", 8, {Qt::Key_3, Qt::Key_0}, "2015-02-3*", 9},
        {"day 3-0 accepted in March", "2015-03-**", 8, {Qt::Key_3, Qt::Key_0}, "2015-03-30", 10},
        {"month 1-3 refused", "2015-**-**", 5, {Qt::Key_1, Qt::Key_3}, "2015-1*-**", 6},
        {"month 1-2 accepted", "2015-**-**", 5, {Qt::Key_1, Qt::Key_2}, "2015-12-**", 8},
        {"29 February 2016", "2016-02-**", 8, {Qt::Key_2, Qt::Key_9}, "2016-02-29", 10},
        {"29 February 2015", "2015-02-**", 8, {Qt::Key_2, Qt::Key_9}, "2015-02-2*", 9},
        {"29 February of a starred year", "201*-02-**", 8, {Qt::Key_2, Qt::Key_9}, "201*-02-2*", 9},
        {"delete over a dash", "2015-03-14", 4, {Qt::Key_Delete}, "2015-*3-14", 6},
        {"letters, Return, Escape swallowed", "2015-**-**", 5, {Qt::Key_A, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Up},
         "2015-**-**", 5},
        {"a star", "2015-03-14", 0, {Qt::Key_Asterisk}, "*015-03-14", 1},
    };
    for (const KeyCase &c : cases) {
        MaskedDateEdit edit;
        edit.setText(c.text);
        edit.setCursorPosition(c.cursor);
        for (int key : c.keys) {
            // Digits and the star carry the text a real key press would have; the other keys carry
            // none, so the edit has to recognise them by key code.
            const QString text = key == Qt::Key_Asterisk ? QStringLiteral("*")
                : (key >= Qt::Key_0 && key <= Qt::Key_9) ? QString(QChar('0' + key - Qt::Key_0))
                                                         : QString();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            // Delivered synchronously to the edit itself, so it needs neither focus nor a visible
            // window, and the result can be read at once.
            QApplication::sendEvent(&edit, &press);
            EXPECT_TRUE(press.isAccepted()) << c.what << ": a key is never passed on";
        }
        EXPECT_EQ(edit.text(), c.expectedText) << c.what;
        EXPECT_EQ(edit.cursorPosition(), c.expectedCursor) << c.what;
    }
    // Stars are valid in any position, but a month of 00 or 13 is not, nor is a text of the wrong
    // length.
    EXPECT_FALSE(MaskedDateEdit::isValidMask("2015-00-01"));
    EXPECT_TRUE(MaskedDateEdit::isValidMask("****-**-**"));
    EXPECT_FALSE(MaskedDateEdit::isValidMask("2015-13-01"));
    EXPECT_FALSE(MaskedDateEdit::isValidMask("short"));
}

TEST(DateSearchWidgetTest, PeriodsOnFixedDaysAndInputMethods)
{
    // The days are picked at calendar edges. Key 4 on 31 March 2016 reaches back to 29 February,
    // the last day of that month; key 2 on 1 March gives 29 February for both bounds; key 5 on 29
    // February 2016 starts at 28 February 2015, as 2015 has no 29th. Key 0 leaves both bounds
    // starred.
    struct
    {
        QDate today;
        int key;
        const char *lower, *upper;
    } const cases[] = {
        {QDate(2016, 3, 8), 3, "2016-03-01", "2016-03-08"},
        {QDate(2016, 3, 31), 4, "2016-02-29", "2016-03-31"},
        {QDate(2016, 3, 1), 2, "2016-02-29", "2016-02-29"},
        {QDate(2016, 2, 29), 5, "2015-02-28", "2016-02-29"},
        {QDate(2016, 3, 8), 0, "****-**-**", "****-**-**"},
    };
    DateSearchWidget widget(nullptr, 1);
    for (const auto &c : cases) {
        DateSearchWidget::setToday(c.today);
        widget.setPeriod(c.key);
        EXPECT_EQ(widget.inputMethod(), DateSearchWidget::Period);
        // Filled with junk so the comparison shows that studyDates replaces the list's contents
        // instead of appending to them.
        QStringList dates = {"x", "y"};
        widget.studyDates(dates);
        EXPECT_EQ(dates, (QStringList{c.lower, c.upper})) << c.key;
    }
    // The day is static and shared by all DateSearchWidget objects, so the last case's date must
    // not stay set for later code.
    DateSearchWidget::setToday(QDate());

    widget.reset();
    EXPECT_EQ(widget.inputMethod(), DateSearchWidget::ExactDate);
    EXPECT_TRUE(widget.exactEdit()->isEnabled());
    EXPECT_FALSE(widget.lowerEdit()->isEnabled());
    EXPECT_FALSE(widget.periodCombo()->isEnabled());
    // An exact date is returned as both lower and upper bound, stars included.
    widget.exactEdit()->setText("2015-**-**");
    QStringList dates;
    widget.studyDates(dates);
    EXPECT_EQ(dates, (QStringList{"2015-**-**", "2015-**-**"}));

    // A click in the calendar under the lower edit writes the day there and closes it.
    widget.show();
    // The buttons share one object name and are told apart by order; index 1 is the one for the
    // lower edit. value() gives a null pointer if there are fewer, which the next check catches.
    QPushButton *lowerButton = widget.findChildren<QPushButton *>(QStringLiteral("CalendarPushButton")).value(1);
    ASSERT_NE(lowerButton, nullptr);
    QMenu *seen = nullptr;
    // The timer is set before the click because click() does not return while the menu is open;
    // the lambda runs from the menu's event loop. If no calendar is found it hides the menu, as
    // the test would otherwise hang.
    QTimer::singleShot(200, [&] {
        seen = widget.findChild<QMenu *>(QStringLiteral("CalendarMenu"));
        if (!seen)
            return;
        auto *calendar = seen->findChild<QCalendarWidget *>();
        if (calendar)
            emit calendar->clicked(QDate(2016, 3, 14));
        else
            seen->hide();
    });
    // After reset() the lower date controls are disabled, and click() does nothing on a disabled
    // button.
    lowerButton->setEnabled(true);
    lowerButton->click();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(widget.lowerEdit()->text(), QStringLiteral("2016-03-14"));
}

TEST(AdvancedStudySearchPanelTest, CriteriaFromTheFields)
{
    AdvancedStudySearchPanel panel(nullptr, 1);
    const StudySearchCriteria defaults;
    StudySearchCriteria criteria = panel.criteria();
    EXPECT_EQ(criteria.name, defaults.name);
    EXPECT_EQ(criteria.sex, 0);
    EXPECT_EQ(criteria.birthDate, defaults.birthDate);
    EXPECT_TRUE(criteria.modalities.isEmpty());
    EXPECT_TRUE(criteria.bodyParts.isEmpty());
    EXPECT_EQ(criteria.studyDates, defaults.studyDates);
    EXPECT_EQ(AdvancedStudySearchPanel::bodyParts().size(), 31);
    EXPECT_EQ(AdvancedStudySearchPanel::modalities().size(), 16);

    panel.sexBox()->setCurrentIndex(panel.sexBox()->findText("F"));
    panel.nameEdit()->setText("peter");
    // List rows follow the order of modalities(), so the code's index there is its row. The code
    // must be in that list: indexOf would give -1 for another, and item(-1) is null.
    const auto select = [&](const QString &code) {
        panel.modalityList()->item(AdvancedStudySearchPanel::modalities().indexOf(code))->setSelected(true);
    };
    select("CT");
    select("MR");
    criteria = panel.criteria();
    EXPECT_EQ(criteria.sex, 2);
    EXPECT_EQ(criteria.name, "peter");
    EXPECT_EQ(criteria.modalities, (QStringList{"CT", "MR"}));
    // The empty code is an entry of its own, and selecting it must put an empty string among the
    // criteria instead of being dropped.
    select(QString());
    EXPECT_TRUE(panel.criteria().modalities.contains(QString()));

    panel.clearFields();
    criteria = panel.criteria();
    EXPECT_TRUE(criteria.name.isEmpty());
    EXPECT_EQ(criteria.sex, 0);
    EXPECT_TRUE(criteria.modalities.isEmpty());

    panel.setSearchEnabled(false);
    EXPECT_FALSE(panel.isSearchEnabled());
    panel.setSearchEnabled(true);
    EXPECT_TRUE(panel.isSearchEnabled());

    // Collects label texts at any depth. The const reference lets it take a temporary panel, which
    // lives until the end of the full expression.
    const auto labels = [](const AdvancedStudySearchPanel &p) {
        QStringList texts;
        for (const QLabel *label : p.findChildren<QLabel *>())
            texts << label->text();
        return texts;
    };
    EXPECT_TRUE(labels(AdvancedStudySearchPanel(nullptr, 0)).contains("DOB"));
    for (int mode : {1, 2})
        EXPECT_TRUE(labels(AdvancedStudySearchPanel(nullptr, mode)).contains("Date of birth")) << mode;
    AdvancedStudySearchPanel unknown(nullptr, 7); // made, not laid out
    EXPECT_EQ(unknown.layout(), nullptr);
}

TEST(ComboBoxWidgetActionTest, ToolBarShowsAFreshBoxForEachChange)
{
    QToolBar bar;
    // Declared after the bar so that it is destroyed first and detaches from its parent; in the
    // reverse order the bar would delete an object on the stack.
    ComboBoxWidgetAction action(&bar);
    action.setContainer(&bar);
    action.addItem(QIcon(), "one");
    action.addItem(QIcon(), "two");
    action.addItem(QIcon(), "three");
    bar.addAction(&action);
    bar.show();
    // Asks the bar again on each call, because a box pointer kept across a change may no longer be
    // the one shown.
    auto box = [&] { return qobject_cast<QComboBox *>(bar.widgetForAction(&action)); };
    ASSERT_NE(box(), nullptr);
    action.setCurrentIndex(1);
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->currentIndex(), 1);
    EXPECT_EQ(action.currentText(), "two");

    QList<int> emitted;
    // Connected only after setCurrentIndex(1), so the list holds just the change made through the
    // box, and it must be reported once.
    QObject::connect(&action, &ComboBoxWidgetAction::currentIndexChanged, [&](int index) { emitted << index; });
    box()->setCurrentIndex(2);
    QApplication::processEvents();
    EXPECT_EQ(emitted, QList<int>{2});
    ASSERT_NE(box(), nullptr);
    EXPECT_EQ(box()->currentIndex(), 2);
    action.clear();
    EXPECT_EQ(action.currentIndex(), -1);
    EXPECT_EQ(action.currentText(), QString());
}

TEST(StudyListModuleConfigDialogTest, ShowsAndStoresTheThreeSettings)
{
    SettingsStore *settings = SettingsStore::instance();
    const QStringList keys = {"StudyList/Local_storage_autoloading", "StudyList/Autoloading_period",
                              "StudyList/Allow_edit_study_fields"};
    // The store is shared, so leftover values would hide the defaults that the first dialog is
    // checked for.
    for (const QString &key : keys)
        settings->remove(key);
    {
        StudyListModuleConfigDialog dialog(nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Study list config");
        EXPECT_FALSE(dialog.autoLoadCheckBox()->isChecked());
        EXPECT_FALSE(dialog.periodGroup()->isEnabled());
        EXPECT_EQ(dialog.periodComboBox()->currentText(), "For all time");
        EXPECT_FALSE(dialog.editPermissionCheckBox()->isChecked());
        EXPECT_EQ(dialog.editPermissionCheckBox()->toolTip(), "This permission is error-prone");
        dialog.autoLoadCheckBox()->setChecked(true);
        EXPECT_TRUE(dialog.periodGroup()->isEnabled());
        dialog.periodComboBox()->setCurrentIndex(3);
        // Buttons are found by their visible text, so these loops depend on the untranslated
        // captions. Cancel must leave the store without the key although the controls were
        // changed.
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == "Cancel")
                button->click();
        }
        EXPECT_FALSE(settings->contains(keys[0]));
    }
    {
        StudyListModuleConfigDialog dialog(nullptr);
        dialog.autoLoadCheckBox()->setChecked(true);
        dialog.periodComboBox()->setCurrentIndex(3);
        dialog.editPermissionCheckBox()->setChecked(true);
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == "OK")
                button->click();
        }
        // The dialog is never executed modally; the click on OK sets the result directly.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(settings->value(keys[0]).toBool());
    EXPECT_EQ(settings->value(keys[1]).toInt(), 3);
    EXPECT_TRUE(settings->value(keys[2]).toBool());
    {
        // An unknown stored period selects nothing and is not overwritten by OK.
        settings->setValue(keys[1], 9);
        // Built after the value 9 is stored, so that the dialog meets it when it loads its
        // settings. With no item selected the index is -1, and OK must not write that over the 9.
        StudyListModuleConfigDialog dialog(nullptr);
        EXPECT_EQ(dialog.periodComboBox()->currentIndex(), -1);
        for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
            if (button->text() == "OK")
                button->click();
        }
        EXPECT_EQ(settings->value(keys[1]).toInt(), 9);
    }
    // Removes the keys so that later users of the shared store find no values from this test.
    for (const QString &key : keys)
        settings->remove(key);
}
