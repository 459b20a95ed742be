/*
 * Sets up the framework for a test on a desktop the test describes itself. SetUp() creates the
 * module registry before the frame manager, and buildFrames() then fixes the screens and the
 * stored monitor settings before it asks the manager to open its frames. Tests put forms in with
 * addForm() and find them again through tabs(), while the switches and counters of ObjectsForm
 * steer and record the closing. TearDown() closes the windows, serves their deferred deletion and
 * then takes the singletons down in reverse order.
 */
#pragma once

#include "ApplicationIdentity.h"
#include "BaseFrame.h"
#include "DesktopScreens.h"
#include "FloatingFrame.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "FrameworkFakes.h"
#include "ModuleRegistry.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

// Writes "countMonitorUse" with the given entries (used, split per screen).
inline void writeMonitorSettings(const QList<int> &entries)
{
    // Tests build several times with arrays of different lengths, so the old array goes before the
    // new one is written.
    SettingsStore *settings = SettingsStore::instance();
    settings->remove(QStringLiteral("countMonitorUse"));
    settings->beginWriteArray(QStringLiteral("countMonitorUse"), entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("Monitors"), entries.at(i));
    }
    settings->endArray();
}

// Gives the raw integers, not flags, so a stored 7 comes back as 7. A value that is no number
// reads as 0.
inline QList<int> readMonitorSettings()
{
    SettingsStore *settings = SettingsStore::instance();
    QList<int> entries;
    const int size = settings->beginReadArray(QStringLiteral("countMonitorUse"));
    for (int i = 0; i < size; ++i) {
        settings->setArrayIndex(i);
        entries.append(settings->value(QStringLiteral("Monitors")).toInt());
    }
    settings->endArray();
    return entries;
}

// A mouse event sent straight to the widget, as the pointer grab would deliver it.
inline void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    // The position is local to the widget and the global one is derived from it. sendEvent()
    // delivers before it returns and takes no ownership, so the event can live on the stack.
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// A form that can refuse to close and can take objects, recording what it was given.
class ObjectsForm : public RecordingForm
{
    Q_OBJECT

public:
    explicit ObjectsForm(const QString &title = QStringLiteral("Form")) : RecordingForm()
    {
        setWindowTitle(title);
    }
    bool canClose() override
    {
        // Refusals count too, so a test can tell being asked from being closed.
        ++canCloseAsked;
        return allowClose;
    }
    bool canAddFormObjects(const SharedFormObjectsList &) override { return takesObjects; }
    // Appends, whereas setFormObjects() of the base replaces what it held.
    void addFormObjects(const SharedFormObjectsList &objects) override { added += objects; }
    void prepareToClose() override
    {
        // Counts the closes that really went ahead; the base step still has to run.
        ++closedCount;
        Form::prepareToClose();
    }

    bool allowClose = true;
    bool takesObjects = false;
    int canCloseAsked = 0;
    int closedCount = 0;
    SharedFormObjectsList added;
};

// The frame manager on a desktop of the test's choosing, with the test module registered.
class FramesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected window titles start with this name.
        ApplicationIdentity::setProductName(QStringLiteral("Orbilux"));
        ASSERT_TRUE(ModuleRegistry::createInstance());
        module = new TestModule;
        ModuleRegistry::instance()->addModule(module);
        ASSERT_TRUE(FrameManager::createInstance());
        frames = FrameManager::instance();
    }

    void TearDown() override
    {
        // Gives up when a form refuses, which leaves frames open for the second attempt below.
        frames->closeAll();
        // Forms refusing to close must not keep the test's windows alive.
        if (frames->frameCount() > 0) {
            for (int i = 0; i < frames->frameCount(); ++i) {
                FormManager *tabs = frames->frame(i)->formManager();
                for (int t = 0; t < tabs->count(); ++t) {
                    if (auto *form = qobject_cast<ObjectsForm *>(tabs->formAt(t)))
                        form->allowClose = true;
                }
            }
            for (int i = 0; i < frames->floatingFrameCount(); ++i) {
                if (auto *form = qobject_cast<ObjectsForm *>(frames->floatingFrame(i)->form()))
                    form->allowClose = true;
            }
            frames->closeAll();
        }
        // No event loop runs here, so deferred deletions must be served by hand, while the manager
        // and the registry still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FrameManager::deleteInstance();
        ModuleRegistry::destroyInstance();
        // The override is static and would otherwise reach into the next test.
        DesktopScreens::clearOverride();
    }

    // One 1280 x 1024 screen, as many frames as the entries ask for.
    void buildFrames(const QList<int> &entries, const QVector<DesktopScreen> &screens = {{QRect(0, 0, 1280, 1024), QRect(0, 0, 1280, 1024)}},
                     int primary = 0)
    {
        // Screens and settings must both be in place before initFrames(). A failed assertion ends
        // only this helper, not the test that called it.
        DesktopScreens::setOverride(screens, primary);
        writeMonitorSettings(entries);
        ASSERT_TRUE(frames->initFrames());
    }

    // The index must belong to an open frame, since frame() gives null for others.
    FormManager *tabs(int frame) const { return frames->frame(frame)->formManager(); }

    ObjectsForm *addForm(int frame, const QString &title)
    {
        auto *form = new ObjectsForm(title);
        // An index without a frame puts the form in frame 0, so look for it there.
        FrameManager::addForm(form, frame);
        return form;
    }

    TestModule *module = nullptr;
    FrameManager *frames = nullptr;
};
