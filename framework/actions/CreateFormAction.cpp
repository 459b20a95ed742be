/*
 * Creates a form from the action's objects and hands it to a frame, a floating window or the full
 * screen, as the show mode says. The drop-down entries are clones of the action that differ in
 * mode and monitor, and objects and enabled state are passed down to them. setFormObjects can
 * disable the action but does not enable it, so an owner must enable first and hand over the
 * objects afterwards. Subclasses supply the form type and name, and a clone() that returns their
 * own class.
 */
#include "CreateFormAction.h"

#include "BaseFrame.h"
#include "Form.h"
#include "FrameManager.h"
#include "Logger.h"
#include "ModuleDirectory.h"

#include <QMenu>

CreateFormAction::CreateFormAction(QObject *parent)
    : Action(parent)
{
    QAction::setEnabled(false);
}

CreateFormAction::CreateFormAction(const CreateFormAction &other)
    : Action(other), m_showMode(other.m_showMode), m_monitor(other.m_monitor)
{
    QAction::setEnabled(false);
}

CreateFormAction::~CreateFormAction() = default;

Form *CreateFormAction::createdForm() const
{
    return m_createdForm.data();
}

Action *CreateFormAction::clone() const
{
    return new CreateFormAction(*this);
}

void CreateFormAction::setShowMode(int mode, int monitor)
{
    m_showMode = mode;
    m_monitor = monitor;
}

void CreateFormAction::updateText()
{
    // Monitors count from 0 but are shown from 1, so monitor 0 reads "Show at monitor 1". The
    // default mode takes the form's name.
    switch (m_showMode) {
    case ShowAtMonitor:
        setText(tr("Show at monitor %1").arg(m_monitor + 1));
        break;
    case ShowAsWindow:
        setText(tr("Show as window"));
        break;
    case ShowFullScreen:
        setText(tr("Show fullscreen"));
        break;
    default:
        setText(formName());
        break;
    }
}

void CreateFormAction::setEnabled(bool enabled)
{
    Action::setEnabled(enabled);
    // Asks for the existing menu only, since subMenu() would build the menu just to set its state.
    if (QMenu *menu = existingSubMenu())
        menu->setEnabled(enabled);
}

// With two frames the entries are monitor 1, monitor 2, a separator, window and full screen.
// ensureSubActions() runs this only while the list is empty, so the number of frames is the one
// found at the first build.
void CreateFormAction::createSubActions()
{
    FrameManager *frames = FrameManager::instance();
    const int frameCount = frames ? frames->frameCount() : 0;
    auto addClone = [this](int mode, int monitor) {
        Action *copy = clone();
        // Owned by this action: a group or registry that moves or deletes this
        // action's parent must not take the entries with it.
        if (copy)
            copy->setParent(this);
        if (auto *entry = qobject_cast<CreateFormAction *>(copy)) {
            entry->setShowMode(mode, monitor);
            entry->updateText();
            // Entries made after the objects arrived must not open empty-handed.
            if (!m_formObjects.isEmpty())
                entry->setFormObjects(m_formObjects);
            // Comes last, because a new clone starts disabled and setFormObjects would not enable
            // it.
            entry->setEnabled(isEnabled());
        }
        appendSubAction(copy);
    };
    for (int i = 0; i < frameCount; ++i)
        addClone(ShowAtMonitor, i);
    appendSubAction(nullptr);
    addClone(ShowAsWindow, -1);
    addClone(ShowFullScreen, -1);
}

bool CreateFormAction::hasMenu() const
{
    return true;
}

QString CreateFormAction::toString() const
{
    QString text = QStringLiteral("(") + QString::fromLatin1(metaObject()->className());
    for (const auto &object : m_formObjects)
        text += QStringLiteral(";") + (object ? object->toString() : QStringLiteral("0x0"));
    return text + QStringLiteral(")");
}

// The entries follow whatever the action is given, none included: objects
// an entry kept would keep their study, and the files of its medium open.
void CreateFormAction::setFormObjects(const SharedFormObjectsList &objects)
{
    m_formObjects.clear();
    // Objects are taken all together or not at all: one that does not fit leaves the list empty
    // and the action disabled.
    const bool fits = canCreateForm(objects);
    if (fits)
        m_formObjects = objects;
    else
        setEnabled(false);
    for (Action *action : subActions()) {
        if (auto *entry = qobject_cast<CreateFormAction *>(action))
            entry->setFormObjects(m_formObjects);
    }
}

QString CreateFormAction::formType() const
{
    return QString();
}

QString CreateFormAction::formName() const
{
    return QString();
}

// One shared type name is enough for an object: if the form accepts A and B, an object named X and
// B fits. An empty list, a null object or a missing registry makes the answer false.
bool CreateFormAction::canCreateForm(const SharedFormObjectsList &objects) const
{
    if (objects.isEmpty())
        return false;
    ModuleDirectory *registry = ModuleDirectory::instance();
    if (!registry)
        return false;
    const QStringList accepted = registry->formObjectTypes(formType());
    for (const auto &object : objects) {
        if (!object)
            return false;
        bool fits = false;
        for (const QString &name : object->typeNames()) {
            if (accepted.contains(name)) {
                fits = true;
                break;
            }
        }
        if (!fits)
            return false;
    }
    return true;
}

// A subclass that returns false here can open its form without objects, and chooseFrameIndex()
// then starts from the active frame.
bool CreateFormAction::requiresFormObjects() const
{
    return true;
}

int CreateFormAction::chooseFrameIndex(int activeIndex) const
{
    // With two frames and frame 1 active, an object on monitor 0 gives 0, and one on monitor 5
    // gives 1. Without frames the result is 0, so callers cannot take it as proof that the frame
    // exists.
    int index = activeIndex;
    if (requiresFormObjects() && !m_formObjects.isEmpty() && m_formObjects.first())
        index = m_formObjects.first()->monitorIndex();
    // A monitor that names no frame falls back to the active frame, else frame 0.
    FrameManager *frames = FrameManager::instance();
    const int frameCount = frames ? frames->frameCount() : 0;
    if (index < 0 || index >= frameCount)
        index = (activeIndex >= 0 && activeIndex < frameCount) ? activeIndex : 0;
    return index;
}

// Until a frame takes the new form, this method owns it and must delete it on each path that shows
// it nowhere.
void CreateFormAction::perform(bool)
{
    if (requiresFormObjects() && m_formObjects.isEmpty())
        return;
    FrameManager *frames = FrameManager::instance();
    BaseFrame *active = frames ? frames->activeFrame() : nullptr;
    const int activeIndex = active ? active->index() : 0;

    ModuleDirectory *registry = ModuleDirectory::instance();
    Form *form = registry ? registry->createForm(formType(), m_formObjects) : nullptr;
    if (!form)
        return;
    // Held by a guarded pointer, so createdForm() turns null if the form is deleted below or
    // closed and deleted later.
    m_createdForm = form;

    switch (m_showMode) {
    case ShowAtMonitor:
        if (!frames || !frames->frame(m_monitor)) {
            // Nobody would ever hold or delete a form that is not shown.
            Logger::warn() << "CreateFormAction::perform() - no frame " << m_monitor << " for the new form";
            delete form;
            return;
        }
        FrameManager::addForm(form, m_monitor);
        break;
    case ShowAsWindow: {
        // The form is built and sized here before it is attached to the floating frame.
        form->createContent();
        form->initialize();
        form->resize(1024, 768);
        if (!frames) {
            delete form;
            return;
        }
        BaseFrame *anchor = frames->frame(activeIndex);
        // The starting point is half the anchor frame's width and height, (960, 540) for 1920 by
        // 1080, or (0, 0) without an anchor; the frame is shown only after the form is attached
        // and centring is done.
        const QRect area = anchor ? anchor->geometry() : QRect();
        frames->createFloatingFrame(QPoint(area.width() / 2, area.height() / 2));
        frames->attachFormToActiveFloatingFrame(form);
        frames->centerActiveFloatingFrame();
        frames->setActiveFloatingFrameVisible(true);
        break;
    }
    case ShowFullScreen: {
        const int index = chooseFrameIndex(activeIndex);
        form->setFrameIndex(index);
        FrameManager::addForm(form, index);
        // addForm deletes a form that no frame can hold.
        if (frames && frames->frameCount() > 0)
            form->showOnFullScreen();
        break;
    }
    case ShowDefault:
    default: {
        const int index = chooseFrameIndex(activeIndex);
        form->setFrameIndex(index);
        FrameManager::addForm(form, index);
        break;
    }
    }
}
