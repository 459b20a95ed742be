/*
 * Drives the text tool through synthetic mouse events on a test view and checks the annotations it
 * leaves in its paint tool. Dialogs and menus are answered by scripts, which have to be installed
 * before the press that opens them, because the question is asked during that press. Text is
 * measured while it is painted, so a test paints before it asks what lies under a point or reads a
 * width or height. Hovering depends on the real pointer as well as on the events, so the fixture
 * keeps the pointer parked away from the text.
 */
#include "ArrowPaintTool.h"
#include "ArrowTool.h"
#include "EditTextDialog.h"
#include "HotkeySettings.h"
#include "OverlayToolTestSupport.h"
#include "Points2DModel.h"
#include "TextAnnotation.h"
#include "TextPaintTool.h"
#include "TextTool.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// Matches the label exactly and gives null when no button carries it, so the check depends on the
// dialog's wording.
QPushButton *okButtonOf(QDialog *dialog)
{
    for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("OK"))
            return button;
    }
    return nullptr;
}

// Null when no action has this text. A menu script hands that on as its answer, which stands for a
// menu closed without a choice.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

class TextToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before the tool is built, so that a text size stored by an earlier test cannot
        // become this tool's default.
        clearOverlaySettings();
        view = std::make_unique<OverlayTestView>();
        tool = std::make_unique<TextTool>();
        view->addPaintTool(tool->createPaintTool());
        // The view looks the paint tool up by its id, so the static cast relies on that id
        // belonging to a TextPaintTool.
        paintTool = static_cast<TextPaintTool *>(view->paintTool(TextPaintTool::toolId()));
        tool->activate();
        parkCursor();
    }

    void TearDown() override
    {
        // The tool goes before the view it worked on, and the deferred deletions are run once both
        // are gone.
        tool.reset();
        view.reset();
        flushDeletes();
    }

    // Painting enlarges a text under the real pointer, so a pointer left over one would change the
    // measured sizes.
    void parkCursor() { QCursor::setPos(view->mapToGlobal(QPoint(395, 295))); }

    // One click and the text typed into the dialog, painted once at size 10.
    Points2DModel *placeText(const QPointF &at, const QString &text)
    {
        dialogs.setDialog([text](QDialog *dialog) {
            dialog->findChild<QLineEdit *>()->setText(text);
            return int(QDialog::Accepted);
        });
        // The script above runs inside this call, during the press.
        clickAt(tool.get(), view.get(), at);
        // From here on a dialog that a test did not script is cancelled and cannot change the
        // text.
        dialogs.setDialog([](QDialog *) { return int(QDialog::Rejected); });
        parkCursor();
        // New annotations are appended, so the last one is the one just placed; null when the
        // click left none.
        Points2DModel *object = paintTool->objects().isEmpty() ? nullptr : paintTool->objects().last().object;
        if (object) {
            OverlayRenderParams params = object->renderParams();
            // A fixed size keeps the measurements independent of the default. The parameters are a
            // local copy and take effect only once they are set back.
            params.textSize = 10;
            object->setRenderParams(params);
            // This paint gives the annotation its box; without it objectAt() would not find the
            // text.
            recordPaint(paintTool, view.get());
        }
        return object;
    }

    ScriptedDialogs dialogs;
    std::unique_ptr<OverlayTestView> view;
    std::unique_ptr<TextTool> tool;
    // Fetched from the view in SetUp; the fixture itself does not delete it.
    TextPaintTool *paintTool = nullptr;
};

} // namespace

TEST_F(TextToolTest, IdentityAndAnnotationDefaults)
{
    EXPECT_EQ(tool->id(), QStringLiteral("50877530-D0F1-4E7F-A60F-006C9207EC89"));
    EXPECT_EQ(paintTool->id(), tool->id());
    EXPECT_EQ(tool->name(), QStringLiteral("Text tool"));
    EXPECT_EQ(tool->shortcut(), HotkeySettings::instance()->keySequence(QStringLiteral("text_tool")));
    EXPECT_FALSE(paintTool->paintGL(view->viewportInfo(), nullptr));
    // Stored before the new tool is built and activated, so 17 has to arrive as its default text
    // size.
    SettingsStore::instance()->setValue(QStringLiteral("Tools/Annotation_tool/Text_size"), 17);
    TextTool fresh;
    fresh.activate();
    EXPECT_EQ(fresh.defaultRenderParams().textSize, 17);
    // Removes the 17 again, so that it does not reach tests that run later.
    clearOverlaySettings();
}

TEST_F(TextToolTest, AClickAsksForTheTextAtOnce)
{
    // Each flag starts at the opposite of what is expected below, so a script that never ran would
    // fail the test.
    bool okWhileEmpty = true;
    bool okWithText = false;
    bool okAfterErasing = true;
    dialogs.setDialog([&](QDialog *dialog) {
        EXPECT_NE(qobject_cast<EditTextDialog *>(dialog), nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit text"));
        auto *edit = dialog->findChild<QLineEdit *>();
        QPushButton *ok = okButtonOf(dialog);
        okWhileEmpty = ok->isEnabled();
        QTest::keyClicks(edit, QStringLiteral("Hi"));
        okWithText = ok->isEnabled();
        // Two backspaces for the two letters of "Hi": the line is empty again and OK has to follow
        // it back to disabled.
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClick(edit, Qt::Key_Backspace);
        okAfterErasing = ok->isEnabled();
        QTest::keyClicks(edit, QStringLiteral("Left kidney"));
        return int(QDialog::Accepted);
    });
    QStringList seen;
    QObject::connect(tool.get(), &BaseControllerTool::started, [&] { seen << "started"; });
    // Only the press is sent, so everything checked up to the release below has already happened
    // by then.
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 100, 100 }));
    // Asked during the press itself, without the tool ever working.
    EXPECT_EQ(dialogs.dialogs, 1);
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(tool->state(), 1);
    EXPECT_FALSE(okWhileEmpty);
    EXPECT_TRUE(okWithText);
    EXPECT_FALSE(okAfterErasing);
    ASSERT_EQ(paintTool->objectCount(), 1);
    Points2DModel *text = paintTool->objects().first().object;
    EXPECT_EQ(text->state(), 3);
    ASSERT_NE(textAnnotationOf(text), nullptr);
    EXPECT_EQ(textAnnotationOf(text)->text, QStringLiteral("Left kidney"));
    // Ends the first gesture before the next press begins another.
    sendMouse(tool.get(), view.get(), 'r', { 100, 100 });

    // Cancel takes the new annotation away again; accepting an empty line as well.
    for (int answer : { int(QDialog::Rejected), int(QDialog::Accepted) }) {
        dialogs.setDialog([answer](QDialog *) { return answer; });
        EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 200, 200 }));
        EXPECT_EQ(paintTool->objectCount(), 1) << answer;
        flushDeletes();
    }
    // The count alone would also fit a replaced annotation; this shows that the first one survived
    // both rounds.
    EXPECT_EQ(paintTool->objects().first().object, text);
}

TEST_F(TextToolTest, PickedByItsLastPaintedBoxAndLargerWhileHovered)
{
    // A QPointer turns null when its object is destroyed, which shows that removal deletes the
    // annotation and does not merely drop it from the list.
    QPointer<Points2DModel> never;
    {
        dialogs.setDialog([](QDialog *dialog) {
            dialog->findChild<QLineEdit *>()->setText(QStringLiteral("unpainted"));
            return int(QDialog::Accepted);
        });
        clickAt(tool.get(), view.get(), { 50, 250 });
        never = paintTool->objects().last().object;
        // Not painted yet: no box, so not even its anchor hits it.
        EXPECT_EQ(paintTool->objectAt({ 50, 250 }), nullptr);
        // Five pixels right of and above the anchor, where the box would be if the text had been
        // painted.
        EXPECT_EQ(paintTool->objectAt({ 55, 245 }), nullptr);
        paintTool->removeAllObjects();
        flushDeletes();
    }
    EXPECT_EQ(never.data(), nullptr);

    Points2DModel *text = placeText({ 100, 100 }, QStringLiteral("Hello"));
    ASSERT_NE(text, nullptr);
    const TextAnnotation *annotation = textAnnotationOf(text);
    // What sizes 12 and 10 measure, unhovered.
    OverlayRenderParams params = text->renderParams();
    params.textSize = 12;
    text->setRenderParams(params);
    recordPaint(paintTool, view.get());
    // Copied out, because the next paint writes the new measure into the same annotation.
    const int twelveHigh = annotation->textHeight;
    params.textSize = 10;
    text->setRenderParams(params);
    recordPaint(paintTool, view.get());
    const int tenHigh = annotation->textHeight;
    EXPECT_GT(twelveHigh, tenHigh);
    EXPECT_GT(annotation->textWidth, 0);
    // The box stands on the anchor: the baseline starts there.
    EXPECT_EQ(paintTool->objectAt({ 101, 99 }), text);
    // The opposite corner, one pixel inside. With a width of 30 and a height of 12 this asks at
    // (129, 89), in a box from x 100 to 130 and y 88 to 100.
    EXPECT_EQ(paintTool->objectAt({ 100.0 + annotation->textWidth - 1, 101.0 - annotation->textHeight }), text);
    EXPECT_EQ(paintTool->objectAt({ 101, 102 }), nullptr);
    EXPECT_EQ(paintTool->objectAt({ 99, 99 }), nullptr);

    // Hovered with the text tool at work on the view: 10 becomes 12.
    sendMouse(tool.get(), view.get(), 'm', { 103, 95 });
    // The event above does not move the real pointer, so it is placed over the text separately.
    QCursor::setPos(view->mapToGlobal(QPoint(103, 95)));
    recordPaint(paintTool, view.get());
    EXPECT_EQ(annotation->textHeight, twelveHigh);
    // Never in a capture.
    recordPaint(paintTool, view.get(), true);
    EXPECT_EQ(annotation->textHeight, tenHigh);

    // Another tool at work on the view: it stays 10.
    tool->setState(0);
    // The pointer still rests on the text, so only the change of tool can account for the smaller
    // size.
    ArrowTool arrows;
    view->addPaintTool(arrows.createPaintTool());
    arrows.activate();
    sendMouse(&arrows, view.get(), 'm', { 103, 95 });
    recordPaint(paintTool, view.get());
    EXPECT_EQ(annotation->textHeight, tenHigh);
    // The arrow tool is local to this test while the view lives on until TearDown, so its paint
    // tool is taken out first.
    view->removePaintTool(ArrowPaintTool::toolId());
}

TEST_F(TextToolTest, MenusEditTextAndRenderParams)
{
    Points2DModel *text = placeText({ 100, 100 }, QStringLiteral("Hello"));
    ASSERT_NE(text, nullptr);
    QStringList menuTexts;
    QString choice = QStringLiteral("Edit text");
    // The scripts capture by reference: a later step changes the choice or the answer by assigning
    // the variable, without installing a new script.
    dialogs.setMenu([&](QMenu *menu, const QPoint &) {
        menuTexts.clear();
        for (QAction *action : menu->actions())
            menuTexts << action->text();
        return actionNamed(menu, choice);
    });
    QString shownText;
    QString selected;
    // A null string means that the line edit is left as it is, which is different from typing an
    // empty text.
    QString answerText;
    int answer = QDialog::Rejected;
    dialogs.setDialog([&](QDialog *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>();
        shownText = edit->text();
        selected = edit->selectedText();
        if (!answerText.isNull())
            edit->setText(answerText);
        return answer;
    });

    // Cancel keeps the old text.
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 110, 95 }, Qt::RightButton));
    EXPECT_EQ(menuTexts,
              QStringList({ QStringLiteral("Remove object"), QStringLiteral("Set render params"),
                            QStringLiteral("Edit text") }));
    EXPECT_EQ(shownText, QStringLiteral("Hello"));
    // The old text comes up fully selected, so typing replaces it.
    EXPECT_EQ(selected, QStringLiteral("Hello"));
    EXPECT_EQ(textAnnotationOf(text)->text, QStringLiteral("Hello"));

    answerText = QStringLiteral("Liver");
    answer = QDialog::Accepted;
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 110, 95 }, Qt::RightButton));
    EXPECT_EQ(textAnnotationOf(text)->text, QStringLiteral("Liver"));
    answerText = QString();

    // On the anchor point: the two actions of every overlay tool.
    choice.clear();
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 100, 100 }, Qt::RightButton));
    EXPECT_EQ(menuTexts, QStringList({ QStringLiteral("Remove object"), QStringLiteral("Set render params") }));

    // Render params: colour and text size only.
    choice = QStringLiteral("Set render params");
    QStringList rows;
    dialogs.setDialog([&](QDialog *dialog) {
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // isHidden() is true only for labels hidden on purpose; isVisible() would also be
            // false for every label while the dialog itself is not on screen.
            if (!label->isHidden() && !label->text().isEmpty())
                rows << label->text();
        }
        return int(QDialog::Rejected);
    });
    EXPECT_TRUE(sendMouse(tool.get(), view.get(), 'p', { 110, 95 }, Qt::RightButton));
    EXPECT_EQ(rows, QStringList({ QStringLiteral("Color"), QStringLiteral("Text size") }));
}

TEST_F(TextToolTest, LongTextAndOtherLocations)
{
    // As long as a line edit takes.
    const QString longText(32767, QLatin1Char('W'));
    // 32767 is the default maximum length of a QLineEdit, so the dialog passes the text on uncut.
    Points2DModel *text = placeText({ 10, 100 }, longText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(textAnnotationOf(text)->text.size(), 32767);
    for (int i = 0; i < 5; ++i)
        recordPaint(paintTool, view.get());
    // More pixels than letters, so the width lies beyond what a signed 16-bit number holds and
    // must not wrap.
    EXPECT_GT(textAnnotationOf(text)->textWidth, 32767);
    EXPECT_EQ(paintTool->objectAt({ 300, 95 }), text);

    // Only views that show the same frame draw and find it.
    const OverlayLocation here = view->currentLocation();
    view->setLocation(OverlayLocation::forFrame(DicomFrameRef(QStringLiteral("1.2.826.0.1.3"), 4), 0));
    EXPECT_TRUE(recordedTexts(recordPaint(paintTool, view.get())).isEmpty());
    // The box measured earlier still covers this point; the different frame alone has to rule it
    // out.
    EXPECT_EQ(paintTool->objectAt({ 300, 95 }), nullptr);
    view->setLocation(here);
    EXPECT_FALSE(recordedTexts(recordPaint(paintTool, view.get())).isEmpty());

    // An anchor without a place on screen draws nothing.
    text->setPoint(0, QPointF(qQNaN(), qQNaN()));
    // A NaN position must be dropped before drawing, though the text and its frame are still
    // valid.
    EXPECT_TRUE(recordedTexts(recordPaint(paintTool, view.get())).isEmpty());
}
