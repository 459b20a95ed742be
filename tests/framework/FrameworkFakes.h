#pragma once

#include "ActionGroup.h"
#include "BaseControllerTool.h"
#include "BaseFormObject.h"
#include "BasePaintTool.h"
#include "BaseToolView.h"
#include "CreateFormAction.h"
#include "Form.h"
#include "ModuleInfo.h"
#include "TestPrinters.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QKeySequence>
#include <QMap>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <functional>
#include <ostream>


// Waits, serving events and deferred deletions, until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before the time, so one that already holds returns at once without
    // serving events, and one that comes true during the last wait still counts. The total can
    // overrun the limit by about one 10 ms step.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// A form object with a chain of type names, own name first.
class ChainFormObject : public BaseFormObject
{
    Q_OBJECT

public:
    // The chain must not be empty, because typeName() takes its first entry.
    explicit ChainFormObject(QStringList chain, int monitor = -1) : m_chain(std::move(chain))
    {
        setMonitorIndex(monitor);
    }
    QString typeName() const override { return m_chain.first(); }
    QStringList typeNames() const override { return m_chain; }

private:
    QStringList m_chain;
};

// The returned shared pointer is the owner, so the object lives as long as someone holds a copy.
inline QSharedPointer<BaseFormObject> chainObject(const QStringList &chain, int monitor = -1)
{
    return QSharedPointer<BaseFormObject>(new ChainFormObject(chain, monitor));
}

// A form that records what the framework calls on it.
class RecordingForm : public Form
{
    Q_OBJECT

public:
    // The type is free to choose, so one class can stand for several form types.
    explicit RecordingForm(const QString &type = QStringLiteral("TEST_FORM"), int frame = 0)
        : Form(frame), m_type(type)
    {
    }
    // Keeps the latest list only; an earlier one is replaced.
    void setFormObjects(const SharedFormObjectsList &objects) override { received = objects; }
    QString formType() const override { return m_type; }
    void onToolActivated(BaseControllerTool *tool) override { toolsActivated.append(tool); }
    void onToolDeactivated(BaseControllerTool *tool) override { toolsDeactivated.append(tool); }
    void onActiveToolCleared() override { ++clearedCount; }
    void onFrameIndexChanged(int index) override { frameChanges.append(index); }

    SharedFormObjectsList received;
    // Pointers in the order of the calls, for comparison only. The form does not own the tools,
    // and they may be gone by the time a test looks.
    QList<BaseControllerTool *> toolsActivated;
    QList<BaseControllerTool *> toolsDeactivated;
    QList<int> frameChanges;
    int clearedCount = 0;

private:
    QString m_type;
};

class TestPaintTool : public BasePaintTool
{
    Q_OBJECT

public:
    explicit TestPaintTool(const QString &id, QObject *parent = nullptr) : BasePaintTool(parent), m_id(id) {}
    QString id() const override { return m_id; }
    // Reports success without recording the size, so lastSize tells only about paint().
    bool paintGL(const ViewportInfo &, QPainter *) override { return true; }
    bool paint(const ViewportInfo &info, QPainter *) override
    {
        lastSize = info.size();
        return true;
    }

    // An invalid size until paint() has run, which shows whether it was called.
    QSize lastSize;

private:
    QString m_id;
};

class TestTool : public BaseControllerTool
{
    Q_OBJECT

public:
    explicit TestTool(QObject *owner, const QString &id = QStringLiteral("3f2b9c1e-0d4a-4e6b-9a51-7c2d8e0f1a23"))
        : BaseControllerTool(owner), m_id(id)
    {
    }
    QString id() const override { return m_id; }
    // A new object without a parent on each call, so the caller has to take care of it. It carries
    // the same id as the tool.
    BasePaintTool *createPaintTool() override { return new TestPaintTool(m_id); }
    QString name() const override { return QStringLiteral("Ruler"); }
    QIcon icon() const override { return QIcon(); }
    QKeySequence shortcut() const override { return key; }

    // Empty unless a test sets it, so by default the tool has no shortcut.
    QKeySequence key;
    QStringList hooks; // the hooks and signals in the order they ran

protected:
    void onActivated() override { hooks.append(QStringLiteral("onActivated")); }
    void onDeactivated() override { hooks.append(QStringLiteral("onDeactivated")); }

private:
    QString m_id;
};

// QWidget has to stay the first base, since moc expects the QObject side of multiple inheritance
// there.
class TestToolView : public QWidget, public BaseToolView
{
    Q_OBJECT

public:
    explicit TestToolView(QWidget *parent = nullptr) : QWidget(parent) {}
};

// A create-form action for the test form type.
class TestCreateFormAction : public CreateFormAction
{
    Q_OBJECT

public:
    // A virtual call in a constructor runs the version of this class, even while a derived action
    // is being built. A derived class that wants another text has to set it itself.
    explicit TestCreateFormAction(QObject *parent) : CreateFormAction(parent) { setText(formName()); }
    Action *clone() const override { return new TestCreateFormAction(*this); }
    QString formType() const override { return QStringLiteral("TEST_FORM"); }
    QString formName() const override { return QStringLiteral("Test viewer"); }
    void showAtMonitor(int monitor) { setShowMode(ShowAtMonitor, monitor); }

protected:
    // Protected, so code outside gets a copy through clone() only.
    TestCreateFormAction(const TestCreateFormAction &other) : CreateFormAction(other) {}
};

// One that opens its form directly, without the drop-down of show modes.
class PlainCreateFormAction : public TestCreateFormAction
{
    Q_OBJECT

public:
    // Runs after the base constructor and replaces the text set there.
    explicit PlainCreateFormAction(QObject *parent) : TestCreateFormAction(parent) { setText(QStringLiteral("Open plainly")); }
    bool hasMenu() const override { return false; }
};

// A module producing "TEST_FORM" from image and study objects, exporting image objects.
class TestModule : public ModuleInfo
{
public:
    QStringList producedForms() override { return {QStringLiteral("TEST_FORM")}; }
    QStringList exportedObjects(const QString &formType) override
    {
        // The list is read at each call, so a test can change it after the module is registered.
        // Other form types get an empty list.
        return formType == QLatin1String("TEST_FORM") ? exported : QStringList();
    }
    QStringList importedObjects(const QString &) override { return {}; }
    QStringList formObjectTypes(const QString &formType) override
    {
        return formType == QLatin1String("TEST_FORM") ? accepted : QStringList();
    }
    Form *createForm(const QString &formType) override
    {
        // Counts requests, including those answered with null when createsForms is off. The type
        // is not checked; the form takes whatever it is given.
        ++formsCreated;
        return createsForms ? new RecordingForm(formType) : nullptr;
    }
    ActionGroup *objectActions(const QString &objectType, Form *) override
    {
        // The group has no parent, so the caller has to own it. An unknown object type gives an
        // empty group, not null.
        auto *group = new ActionGroup(nullptr);
        // "|" marks a separator after the actions before it.
        for (const QString &text : objectActionTexts.value(objectType)) {
            // For example "Open", "|", "Delete" gives two actions with a separator between them.
            if (text == QLatin1String("|"))
                group->addSeparator();
            else
                group->addAction(new QAction(text, group));
        }
        // As the viewer modules make them: the group is the action's parent.
        if (creatingTypes.contains(objectType))
            group->addAction(new TestCreateFormAction(group));
        return group;
    }
    ActionGroup *formActions(Form *) override
    {
        // Null stands for no form actions at all, unlike objectActions(), which returns a group in
        // any case.
        if (formActionTexts.isEmpty())
            return nullptr;
        auto *group = new ActionGroup(nullptr);
        for (const QString &text : formActionTexts)
            group->addAction(new QAction(text, group));
        return group;
    }
    ModuleMenus menus(BaseFrame *) override { return {}; }

    // The object types from which "TEST_FORM" can be made; a test can change them to make an
    // object fit or not.
    QStringList accepted{QStringLiteral("DCM_IMAGE_FORM_OBJECT"), QStringLiteral("STUDY_FORM_OBJECT")};
    QStringList exported{QStringLiteral("DCM_IMAGE_FORM_OBJECT")};
    // Action texts by object type, in menu order.
    QMap<QString, QStringList> objectActionTexts;
    // Object types whose group holds a create-form action for "TEST_FORM".
    QStringList creatingTypes;
    QStringList formActionTexts;
    // Switch off to play a module that fails to create its form.
    bool createsForms = true;
    int formsCreated = 0;
};
