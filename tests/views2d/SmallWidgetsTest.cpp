// The value menu with its custom dialog, the colour swatch and the line-edit delegate.
#include "ClickableLabel.h"
#include "IntegerValueDialog.h"
#include "IntegerValueSelector.h"
#include "TextItemDelegate.h"
#include "ViewsTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// The cine player's speed menu.
struct SpeedMenu
{
    // Must be declared before the button. Members are destroyed in reverse order, so the button
    // dies first and leaves its parent's child list; the other way round, the owner would try to
    // delete a member that is not on the heap.
    QWidget owner;
    QToolButton button{ &owner };
    IntegerValueSelector *selector;

    SpeedMenu()
    {
        // The list fixes the menu order, but three of its values are placeholders that the setters
        // below give a role: 0 opens the custom dialog, 1 is the separator and -2 is an external
        // entry. The 1 and 100 after the text are the range for custom values, so 1 is both the
        // lower limit and the separator's key.
        selector = new IntegerValueSelector({ 5, 10, 20, 25, 0, 1, -2 }, QStringLiteral("%1 frame per second"), 1,
                                            100, &owner);
        selector->setCustomEntry(0, QStringLiteral("User defined"), QStringLiteral("Set frames per second"),
                                 QStringLiteral("Frames per second:"));
        selector->setSeparatorValue(1);
        selector->setExternalEntry(-2, QStringLiteral("Loop"));
        selector->setToolButton(&button);
        // Comes last, after the special values have their roles and the button is known.
        selector->createMenu();
    }
};

// Answers the next custom-value dialog once it runs modally.
void answerDialog(std::function<void(IntegerValueDialog *)> answer)
{
    // The dialog runs its own event loop inside the trigger() call, so a test cannot reach it with
    // a following statement. This timer fires within that loop instead. Call the function before
    // the trigger, once for each dialog expected: the timer polls until it finds one, and a
    // leftover timer would answer a later dialog.
    auto *timer = new QTimer;
    // Both captures are copies because the function has returned long before the first timeout.
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<IntegerValueDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                // Stopped before the answer runs, so that it cannot fire again should the answer
                // process events. It is deleted later because this code is running inside the
                // timer's own signal.
                timer->stop();
                timer->deleteLater();
                answer(dialog);
                return;
            }
        }
    });
    timer->start(5);
}

// Separators are written as "--", so one list comparison checks both their position and the order
// of the entries.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    return texts;
}

} // namespace

TEST(IntegerValueSelector, MenuOrderAndTheCustomEntryText)
{
    SpeedMenu m;
    // Before a value has been set, the custom entry has a space in front of its dots. Setting a
    // value rewrites the text without that space, as the checks further down show.
    EXPECT_EQ(menuTexts(m.selector->menu()),
              (QStringList{ "5 frame per second", "10 frame per second", "20 frame per second", "25 frame per second",
                            "User defined ...", "--", "Loop" }));
    EXPECT_EQ(m.selector->menu()->parent(), &m.owner);
    EXPECT_EQ(m.button.menu(), m.selector->menu());
    // The separator's value and a value that is not in the list both give no action.
    EXPECT_EQ(m.selector->action(1), nullptr);
    EXPECT_EQ(m.selector->action(99), nullptr);
    EXPECT_FALSE(m.selector->action(-2)->isCheckable());
    EXPECT_TRUE(m.selector->action(0)->isCheckable());

    QSignalSpy changed(m.selector, &IntegerValueSelector::valueChanged);
    m.selector->setValue(25);
    EXPECT_EQ(m.selector->action(0)->text(), QStringLiteral("User defined..."));
    EXPECT_TRUE(m.selector->action(25)->isChecked());
    // 15 has no entry of its own, so the custom entry takes the mark and shows the number in its
    // text.
    m.selector->setValue(15);
    EXPECT_EQ(m.selector->action(0)->text(), QStringLiteral("User defined(15)..."));
    EXPECT_TRUE(m.selector->action(0)->isChecked());
    EXPECT_FALSE(m.selector->action(25)->isChecked());
    // Setting the current value again is silent: 25 and the first 15 make the two signals counted.
    m.selector->setValue(15);
    EXPECT_EQ(changed.count(), 2);
}

TEST(IntegerValueSelector, MenuChoicesExternalEntriesAndTheButton)
{
    SpeedMenu m;
    m.selector->setValue(25);
    // The spies come after setValue(25), so they count only what the menu entries cause.
    QSignalSpy changed(m.selector, &IntegerValueSelector::valueChanged);
    QSignalSpy external(m.selector, &IntegerValueSelector::externalActionTriggered);
    QSignalSpy clicked(&m.button, &QToolButton::clicked);

    // Picking a speed both reports the value and clicks the tool button, so that the button acts
    // on the new choice.
    m.selector->action(10)->trigger();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 10);
    EXPECT_EQ(clicked.count(), 1);

    // The external entry reports through its own signal. The value stays at 10, and the button's
    // click count stays at the 1 left by the previous choice.
    m.selector->action(-2)->trigger();
    ASSERT_EQ(external.count(), 1);
    EXPECT_EQ(external.at(0).at(0).toInt(), -2);
    EXPECT_EQ(m.selector->value(), 10);
    EXPECT_FALSE(m.selector->action(-2)->isChecked());
    EXPECT_EQ(clicked.count(), 1);

    // An owner that makes the external entry checkable lets it share the mark.
    m.selector->action(-2)->setCheckable(true);
    // Joining the group makes the entry exclusive with the speeds: triggering it takes the mark
    // away from 10.
    m.selector->addActionToGroup(-2);
    m.selector->action(-2)->trigger();
    EXPECT_TRUE(m.selector->action(-2)->isChecked());
    EXPECT_FALSE(m.selector->action(10)->isChecked());
}

TEST(IntegerValueSelector, CancellingTheCustomDialogPutsTheMarkBack)
{
    // The second number is the value of the entry that must hold the mark afterwards. 25 is listed
    // and marks itself; 15 is not, so the mark belongs to the custom entry, 0.
    struct Case { int current; int checkedValue; };
    const Case cases[] = { { 25, 25 }, { 15, 0 } };
    for (const Case &c : cases) {
        SpeedMenu m;
        m.selector->setValue(c.current);
        QSignalSpy changed(m.selector, &IntegerValueSelector::valueChanged);
        QSignalSpy clicked(&m.button, &QToolButton::clicked);
        answerDialog([](IntegerValueDialog *dialog) { dialog->reject(); });
        // Triggering the checkable custom entry moves the mark to it before the dialog is
        // answered. After a cancel with 25 current, the selector therefore has to move the mark
        // back.
        m.selector->action(0)->trigger();
        EXPECT_EQ(changed.count(), 0) << c.current;
        EXPECT_EQ(clicked.count(), 0);
        EXPECT_EQ(m.selector->value(), c.current);
        EXPECT_TRUE(m.selector->action(c.checkedValue)->isChecked()) << c.current;
    }
}

TEST(IntegerValueSelector, TheDialogProposesTheLastValueInRange)
{
    SpeedMenu m;
    m.selector->setValue(20);
    QSignalSpy changed(m.selector, &IntegerValueSelector::valueChanged);
    // A value set by code is not limited to 1..100: 150 is accepted and announced. Only the
    // remembered in-range value stays at 20, and that is what the dialog proposes next.
    m.selector->setValue(150);
    EXPECT_EQ(m.selector->value(), 150);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m.selector->lastInRangeValue(), 20);

    // Filled in by the answer while the dialog is open and checked after trigger() has returned.
    // Capturing them by reference works because the dialog is answered inside that call.
    QString proposed, title, label;
    answerDialog([&](IntegerValueDialog *dialog) {
        proposed = dialog->editor()->text();
        title = dialog->windowTitle();
        dialog->editor()->setText(QStringLiteral("40"));
        dialog->okButton()->click();
    });
    // Created after the earlier setValue() calls, so the single click counted below comes from
    // accepting the dialog.
    QSignalSpy clicked(&m.button, &QToolButton::clicked);
    m.selector->action(0)->trigger();
    EXPECT_EQ(proposed, QStringLiteral("20"));
    EXPECT_EQ(title, QStringLiteral("Set frames per second"));
    EXPECT_EQ(m.selector->value(), 40);
    EXPECT_EQ(m.selector->action(0)->text(), QStringLiteral("User defined(40)..."));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(IntegerValueDialog, OkOnlyForNumbersInRange)
{
    IntegerValueDialog dialog(QStringLiteral("Set frames per second"), QStringLiteral("Frames per second:"), 1, 100,
                              250, nullptr);
    EXPECT_TRUE(dialog.okButton()->isEnabled());   // before the first edit, whatever is proposed
    EXPECT_EQ(dialog.editor()->text(), QStringLiteral("250"));
    EXPECT_EQ(dialog.editor()->maximumWidth(), 50);
    EXPECT_EQ(dialog.size(), dialog.sizeHint());

    // The value is read even when OK is disabled: "101" gives 101 and "-5" gives -5. Text that is
    // not a plain whole number gives 0, and "1e2" counts as such text, not as 100.
    struct Case { const char *text; bool ok; int value; };
    const Case cases[] = {
        { "15", true, 15 }, { "1", true, 1 }, { "100", true, 100 }, { "0", false, 0 }, { "101", false, 101 },
        { "-5", false, -5 }, { "", false, 0 }, { "abc", false, 0 }, { "1e2", false, 0 },
    };
    for (const Case &c : cases) {
        dialog.editor()->setText(QString::fromLatin1(c.text));
        // QLineEdit::setText() emits textChanged but not textEdited, which is kept for typing.
        // Calling the handler directly makes the check independent of that difference.
        dialog.onValueEdited(QString::fromLatin1(c.text));
        EXPECT_EQ(dialog.okButton()->isEnabled(), c.ok) << c.text;
        EXPECT_EQ(dialog.value(), c.value) << c.text;
    }
}

// OK is enabled for a number as the locale writes it; the value is that number.
TEST(IntegerValueDialog, ValueAsTheLocaleWritesIt)
{
    struct Case { const char *locale; const char *text; int value; };
    // A comma groups thousands in en_US and a point does so in de_DE, so "2.500" is two thousand
    // five hundred and not two and a half. The ar_EG text is the Arabic-Indic digits five and
    // zero. The upper limit of 5000 below keeps the grouped numbers in range.
    const Case cases[] = {
        { "en_US", "1,000", 1000 }, { "de_DE", "2.500", 2500 }, { "ar_EG", "\u0665\u0660", 50 }, { "C", "+7", 7 },
    };
    // Holds the default locale as it was on entry. The loop uses only EXPECT checks, which do not
    // leave the test, so the restore at the end is reached even when a case fails.
    const QLocale before;
    for (const Case &c : cases) {
        // Set before the dialog is built, so that the dialog and its editor start out under the
        // locale being tested.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        IntegerValueDialog dialog(QStringLiteral("Set frames per second"), QStringLiteral("Frames per second:"), 1,
                                  5000, 25, nullptr);
        dialog.editor()->setText(QString::fromUtf8(c.text));
        dialog.onValueEdited(dialog.editor()->text());
        EXPECT_TRUE(dialog.okButton()->isEnabled()) << c.locale << " " << c.text;
        EXPECT_EQ(dialog.value(), c.value) << c.locale << " " << c.text;
    }
    QLocale::setDefault(before);
}

TEST(ClickableLabel, ColourStyleSheetAndClicks)
{
    ClickableLabel label;
    // Until a colour is set the label reports an invalid one, which tells "no colour" apart from
    // black.
    EXPECT_FALSE(label.color().isValid());
    EXPECT_TRUE(label.autoFillBackground());
    EXPECT_TRUE(label.text().isEmpty());
    label.setColor(QColor(255, 255, 0));
    EXPECT_EQ(label.color(), QColor(255, 255, 0));
    EXPECT_EQ(label.styleSheet(),
              QStringLiteral("QLabel { background-color: rgb(255, 255, 0); border: 1px solid black;}"));

    QSignalSpy clicked(&label, &ClickableLabel::clicked);
    // A press with no release is enough: the label emits clicked on the press itself.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&label, &press);
    EXPECT_EQ(clicked.count(), 1);
}

TEST(TextItemDelegate, EditorLimitsAndReadOnly)
{
    QWidget parent;
    QStandardItemModel model(1, 1);
    const QModelIndex index = model.index(0, 0);
    struct Case { int maxLength; bool readOnly; int expectedLength; };
    // A maximum length of 0 means no limit. The expected length is then taken from a fresh
    // QLineEdit, so the test does not depend on the number Qt uses.
    const Case cases[] = { { 30, false, 30 }, { 0, true, QLineEdit().maxLength() } };
    for (const Case &c : cases) {
        TextItemDelegate delegate(&parent);
        EXPECT_EQ(delegate.owner(), &parent);
        delegate.setMaxLength(c.maxLength);
        delegate.setReadOnly(c.readOnly);
        // The editor also has a Qt parent. The unique_ptr deletes it at the end of each pass,
        // which removes it from the parent's children, so it is not deleted twice.
        std::unique_ptr<QWidget> widget(delegate.createEditor(&parent, QStyleOptionViewItem(), index));
        auto *editor = qobject_cast<QLineEdit *>(widget.get());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->parent(), &parent);
        EXPECT_EQ(editor->maxLength(), c.expectedLength);
        EXPECT_EQ(editor->isReadOnly(), c.readOnly);
        // Whether the editor draws a frame follows the current style's hint, so the expected value
        // is asked of the style and not fixed.
        EXPECT_EQ(editor->hasFrame(),
                  editor->style()->styleHint(QStyle::SH_ItemView_DrawDelegateFrame, nullptr, editor) != 0);
        if (c.maxLength == 30) {
            // The limit also holds for text set by code: QLineEdit cuts the 40 characters to 30.
            editor->setText(QString(40, QLatin1Char('x')));
            EXPECT_EQ(editor->text().size(), 30);
        }
    }
}
