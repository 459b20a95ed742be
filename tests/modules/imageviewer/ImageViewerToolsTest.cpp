// The image viewer's tools over pydicom's CT_small: the default tool, the
// erase command and the default appearance of new annotations, driven by
// mouse events sent to the image view as a user's clicks reach it.
#include "../../dicom/DecoderTestSupport.h"
#include "CtSmallViewerFixture.h"

#include "AnnotationAction.h"
#include "ActionGroup.h"
#include "ArrowTool.h"
#include "CalibrationTool.h"
#include "ClickableLabel.h"
#include "ImageView.h"
#include "OverlayControllerTool.h"
#include "OverlayPaintTool.h"
#include "Points2DModel.h"
#include "RenderConfigManager.h"
#include "RenderParamsDialog.h"
#include "RulerTool.h"
#include "StudyCollection.h"
#include "SyncByPointTool.h"
#include "TestData.h"
#include "ToolAction.h"
#include "WLTool.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

namespace {

::testing::Environment *const s_imageViewerToolsTestEnvironment = ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

// Delivers one mouse event synchronously, so the event can live on the stack. button is the one
// that changed, held the buttons down after the change: a left press passes left for both, its
// release left and none, and a move has no changed button.
void send(ImageView *view, QEvent::Type type, const QPointF &at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, view->mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
    QApplication::sendEvent(view, &event);
}

// A full click at a point in view coordinates. The move without a button comes first, as a real
// pointer has to arrive before it can press.
void click(ImageView *view, const QPointF &at)
{
    send(view, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    send(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// Press, one move with the left button held, release. The pointer jumps to the end in a single
// step, so a tool sees no positions in between.
void drag(ImageView *view, const QPointF &from, const QPointF &to)
{
    send(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// The command of a drop-down whose tool is of the type.
template <typename T>
ToolAction *commandOf(AnnotationAction *dropDown)
{
    // Entries that are not tool commands, and commands whose tool is of another type, are passed
    // over. The first match wins, and without one the result is null.
    for (QAction *action : dropDown->actions()) {
        auto *command = qobject_cast<ToolAction *>(action);
        if (command && qobject_cast<T *>(command->tool()))
            return command;
    }
    return nullptr;
}

// Null both when the view has no paint tool under this id and when the one it has is not an
// overlay painter, as qobject_cast passes null through.
OverlayPaintTool *painterOf(ImageView *view, const QString &id)
{
    return qobject_cast<OverlayPaintTool *>(view->paintTool(id));
}

} // namespace

class ImageViewerToolsTest : public CtSmallViewerTest
{
protected:
    // Clears the default tool and the annotation and measurement appearance from the settings, so
    // that each test starts without values stored by an earlier one.
    void SetUp() override
    {
        ImageViewerTest::SetUp();
        for (const char *key : {"Form/BaseImageForm/Default_tool", "Tools/Annotation_tool/Color",
                                "Tools/Annotation_tool/Line_width", "Tools/Annotation_tool/Text_size",
                                "Tools/Roi_tool/Color", "Tools/Roi_tool/Line_width", "Tools/Roi_tool/Text_size"})
            SettingsStore::instance()->remove(QLatin1String(key));
        // These three are written by the viewer when the appearance dialog is accepted, not by a
        // store() call in a test, so they are listed by hand.
        m_storedKeys << QStringLiteral("Tools/Annotation_tool/Color") << QStringLiteral("Tools/Annotation_tool/Line_width")
                     << QStringLiteral("Tools/Annotation_tool/Text_size");
    }
};

TEST_F(ImageViewerToolsTest, DefaultToolSearchesEveryToolCommand)
{
    // The ids are read from temporary tools, so the test keeps working if an id changes.
    const QString syncByPoint = SyncByPointTool().id();
    const QString ruler = RulerTool().id();
    // Each case pairs a stored id with the class expected to be active. An empty id and a
    // well-formed id that belongs to no tool both have to leave the viewer without an active tool.
    const struct
    {
        QString setting;
        const char *activeClass; // null: no tool active
    } cases[] = {
        { syncByPoint, "SyncByPointTool" },
        { ruler, "RulerTool" },
        { QString(), nullptr },
        { QStringLiteral("{00000000-0000-0000-0000-000000000000}"), nullptr },
    };
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("8.1"), QStringLiteral("Doe^John"));
    for (const auto &c : cases) {
        // Adds the stored id to any failure message, since all cases run through the same checks.
        SCOPED_TRACE(c.setting.toStdString());
        store(QStringLiteral("Form/BaseImageForm/Default_tool"), c.setting);
        ImageViewerForm *form = openForm({ imageObject(a, 0) });
        ASSERT_NE(form, nullptr);
        if (!c.activeClass) {
            EXPECT_EQ(form->activeTool(), nullptr);
        } else {
            ASSERT_NE(form->activeTool(), nullptr);
            EXPECT_STREQ(form->activeTool()->metaObject()->className(), c.activeClass);
            EXPECT_EQ(form->activeTool()->id(), c.setting);
        }
        // The form goes before the next case, whose setting has to take effect in a newly opened
        // one.
        closeForm();
    }
}

TEST_F(ImageViewerToolsTest, ToolKeysWorkForCommandsInsideTheClosedDropDowns)
{
    const QSharedPointer<Study> a = study(1, 2, QStringLiteral("8.2"), QStringLiteral("Doe^John"));
    ImageViewerForm *form = openForm({ imageObject(a, 0) });
    ASSERT_NE(form, nullptr);
    // Qt matches window shortcuts against the active window, so without this the key clicks below
    // might trigger nothing.
    QApplication::setActiveWindow(form);
    // "R" picks the ruler (the measurement button's face), "C" the corner meter inside its menu.
    QTest::keyClick(form, Qt::Key_C);
    ASSERT_NE(form->activeTool(), nullptr);
    EXPECT_STREQ(form->activeTool()->metaObject()->className(), "CornerTool");
    // Pressing this key second shows that a shortcut also replaces a tool that is already active.
    QTest::keyClick(form, Qt::Key_R);
    ASSERT_NE(form->activeTool(), nullptr);
    EXPECT_STREQ(form->activeTool()->metaObject()->className(), "RulerTool");
}

TEST_F(ImageViewerToolsTest, RulerFromTheDropDownStaysWithOtherToolsAndEraseAsksFirst)
{
    ImageView *view = openCtSmall();
    ASSERT_NE(view, nullptr);
    // The runner captures both variables by reference: it counts the questions here, and assigning
    // to answer later changes the reply without a new runner.
    int questions = 0;
    int answer = QMessageBox::No;
    DialogRunner::setRunner([&](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box)
            return int(QDialog::Rejected);
        ++questions;
        EXPECT_EQ(box->text(), QStringLiteral("Do you really want to delete all markers and measurements?"));
        return answer;
    });

    // Nothing drawn: no question.
    m_form->eraseAction()->trigger();
    // With no objects in the view the command has to return without asking, so the runner must not
    // have been called.
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(m_form->eraseAction()->toolTip(), QStringLiteral("Delete markers and measurements (Del)"));

    ToolAction *rulerCommand = commandOf<RulerTool>(m_form->measurementAction());
    ASSERT_NE(rulerCommand, nullptr);
    rulerCommand->trigger();
    ASSERT_NE(m_form->activeTool(), nullptr);
    // The painter in the view is looked up by the id of the tool, which stays usable after another
    // tool has become active.
    const QString rulerId = m_form->activeTool()->id();
    drag(view, QPointF(60, 60), QPointF(160, 60));
    ASSERT_NE(painterOf(view, rulerId), nullptr);
    EXPECT_EQ(painterOf(view, rulerId)->objectCount(), 1);

    // Another tool, an overlay one and a view tool, leaves the ruler drawn;
    // the calibration line, made on demand, stays too once made.
    ToolAction *calibration = nullptr;
    // The calibration command is looked up among the form's own actions by the type of its tool,
    // not in the measurement drop-down.
    for (QAction *action : m_form->ownActions()->actions()) {
        auto *command = qobject_cast<ToolAction *>(action);
        if (command && qobject_cast<CalibrationTool *>(command->tool()))
            calibration = command;
    }
    ASSERT_NE(calibration, nullptr);
    calibration->trigger();
    const QString calibrationId = calibration->tool()->id();
    // Triggering the command is enough to give the view a calibration painter; nothing has been
    // dragged with it yet.
    ASSERT_NE(view->paintTool(calibrationId), nullptr);
    commandOf<ArrowTool>(m_form->annotationAction())->trigger();
    EXPECT_FALSE(calibration->isChecked());
    EXPECT_NE(view->paintTool(calibrationId), nullptr);
    EXPECT_FALSE(rulerCommand->isChecked());
    auto *windowLevel = new WLTool(m_form.get(), m_form->renderConfigPanel());
    m_form->setActiveTool(windowLevel);
    // Ends the window/level tool without a successor, so the ruler also has to survive a state
    // with no active tool.
    m_form->setActiveTool(nullptr);
    ASSERT_NE(painterOf(view, rulerId), nullptr);
    // Only the dragged ruler counts. The calibration painter exists, but no line was drawn with
    // it, so it adds nothing to the total.
    EXPECT_EQ(m_form->overlayObjectCount(), 1);

    answer = QMessageBox::No;
    m_form->eraseAction()->trigger();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(m_form->overlayObjectCount(), 1);

    answer = QMessageBox::Yes;
    m_form->eraseAction()->trigger();
    // Objects released with deleteLater() normally go when control returns to an event loop. The
    // test does not return to one here, so the pending deletions are carried out by hand before
    // counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(m_form->overlayObjectCount(), 0);
}

TEST_F(ImageViewerToolsTest, DefaultAnnotationAppearanceReachesNewObjectsAndTheSettings)
{
    ImageView *view = openCtSmall();
    ASSERT_NE(view, nullptr);
    ToolAction *arrowCommand = commandOf<ArrowTool>(m_form->annotationAction());
    ASSERT_NE(arrowCommand, nullptr);
    arrowCommand->trigger();
    const QString arrowId = m_form->activeTool()->id();
    // An arrow takes two clicks, one for each end; together they make the single object expected
    // below.
    click(view, QPointF(50, 50));
    click(view, QPointF(120, 80));
    OverlayPaintTool *arrows = painterOf(view, arrowId);
    ASSERT_NE(arrows, nullptr);
    ASSERT_EQ(arrows->objectCount(), 1);
    // A copy of the first arrow's appearance, compared at the end to show that new defaults leave
    // existing objects alone.
    const OverlayRenderParams before = arrows->objects().at(0).object->renderParams();

    // A rejected dialog changes nothing.
    DialogRunner::setRunner([](QDialog *) { return int(QDialog::Rejected); });
    m_form->setDefaultAnnotationRenderParams();
    // SetUp() removed this key, so its presence would mean that the rejected dialog had been
    // stored.
    EXPECT_FALSE(SettingsStore::instance()->contains(QStringLiteral("Tools/Annotation_tool/Line_width")));

    // One runner serves two nested dialogs. Accepting the appearance dialog involves clicking its
    // colour swatch, which opens a colour dialog, and that one comes back into this same function
    // while the outer call is still running.
    DialogRunner::setRunner([](QDialog *dialog) {
        if (auto *colors = qobject_cast<QColorDialog *>(dialog)) {
            colors->setCurrentColor(QColor(0, 0, 255));
            return int(QDialog::Accepted);
        }
        if (!qobject_cast<RenderParamsDialog *>(dialog))
            return int(QDialog::Rejected);
        // Three rows (mask 7): colour, line width, text size.
        const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
        EXPECT_EQ(edits.size(), 2);
        // EXPECT_EQ above does not stop the runner, so the size is tested again before indexing;
        // at(1) on a shorter list would be out of range.
        if (edits.size() == 2) {
            edits.at(0)->setText(QStringLiteral("5"));
            edits.at(1)->setText(QStringLiteral("20"));
        }
        // The colour has no line edit. Emitting the swatch's signal takes the place of a mouse
        // click and leads to the QColorDialog branch above, which picks blue.
        for (ClickableLabel *swatch : dialog->findChildren<ClickableLabel *>())
            emit swatch->clicked();
        return int(QDialog::Accepted);
    });
    m_form->setDefaultAnnotationRenderParams();

    SettingsStore *settings = SettingsStore::instance();
    EXPECT_EQ(settings->value(QStringLiteral("Tools/Annotation_tool/Color")).value<QColor>(), QColor(0, 0, 255));
    EXPECT_FLOAT_EQ(settings->value(QStringLiteral("Tools/Annotation_tool/Line_width")).toFloat(), 5.0f);
    EXPECT_EQ(settings->value(QStringLiteral("Tools/Annotation_tool/Text_size")).toInt(), 20);
    // The four annotation tools take it; the measurement tools do not.
    for (QAction *action : m_form->annotationAction()->actions()) {
        auto *command = qobject_cast<ToolAction *>(action);
        // Yields null for entries that are not tool commands and for tools of another kind, so
        // only overlay tools are checked.
        if (auto *tool = command ? qobject_cast<OverlayControllerTool *>(command->tool()) : nullptr) {
            EXPECT_FLOAT_EQ(tool->defaultRenderParams().lineWidth, 5.0f) << tool->name().toStdString();
        }
    }
    auto *ruler = qobject_cast<OverlayControllerTool *>(commandOf<RulerTool>(m_form->measurementAction())->tool());
    // The annotation settings and those of the measurement tools are separate, so the width of 5
    // must not show up here.
    EXPECT_NE(ruler->defaultRenderParams().lineWidth, 5.0f);

    // The arrow tool is still active, so two more clicks draw a second arrow, this time with the
    // new defaults.
    click(view, QPointF(60, 150));
    click(view, QPointF(140, 170));
    ASSERT_EQ(arrows->objectCount(), 2);
    // Index 0 is the arrow drawn before the change and index 1 the one drawn after it. The first
    // must still match its saved copy, the second must carry the blue, the width 5 and the text
    // size 20.
    const OverlayRenderParams old = arrows->objects().at(0).object->renderParams();
    const OverlayRenderParams made = arrows->objects().at(1).object->renderParams();
    EXPECT_EQ(old.color, before.color);
    EXPECT_FLOAT_EQ(old.lineWidth, before.lineWidth);
    EXPECT_EQ(made.color, QColor(0, 0, 255));
    EXPECT_FLOAT_EQ(made.lineWidth, 5.0f);
    EXPECT_EQ(made.textSize, 20);
}
