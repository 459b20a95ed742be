/*
 * Gives tests a module descriptor, forms and form objects whose answers they set by hand. A test
 * fills a FakeModule through addForm and its public fields, and the ModuleInfo calls then answer
 * from these, making new forms, actions and tasks on each call. FakeForm keeps what it was handed,
 * so the test can look at it later. Modules given the same journal write their initialize,
 * finalize and delete entries into it, which shows the order across modules.
 */
#pragma once

#include "ActionGroup.h"
#include "BaseFormObject.h"
#include "Form.h"
#include "InitializationTask.h"
#include "ModuleInfo.h"

#include <QAction>
#include <QMap>
#include <QStringList>

#include <functional>
#include <vector>

// Form objects with a configurable type chain, own name first.
class FakeFormObject : public BaseFormObject
{
public:
    // The chain must not be empty, because typeName takes its first entry.
    explicit FakeFormObject(QStringList chain) : m_chain(std::move(chain)) {}
    QString typeName() const override { return m_chain.first(); }
    QStringList typeNames() const override { return m_chain; }

private:
    QStringList m_chain;
};

inline QSharedPointer<BaseFormObject> makeObject(const QStringList &chain)
{
    return QSharedPointer<BaseFormObject>(new FakeFormObject(chain));
}

class FakeForm : public Form
{
public:
    explicit FakeForm(const QString &type) : Form(0), m_type(type) {}
    void setFormObjects(const SharedFormObjectsList &objects) override
    {
        // Counts each call but keeps just the last list.
        ++setCalls;
        received = objects;
    }
    QString formType() const override { return m_type; }

    int setCalls = 0;
    SharedFormObjectsList received;

private:
    QString m_type;
};

// The object lists of one produced form type.
struct FakeFormLists
{
    QStringList exported;
    QStringList imported;
    // Returned by formObjectTypes.
    QStringList creating;
};

// A descriptor whose answers the test sets up; records its life in a shared journal.
class FakeModule : public ModuleInfo
{
public:
    // The journal is not owned and must outlive the module, whose destructor still writes to it.
    // The guid is set here, name "A" giving "{A}", while the name waits for initialize.
    explicit FakeModule(const QString &name, std::vector<QString> *journal = nullptr)
        : m_displayName(name), m_journal(journal)
    {
        setGuid(QStringLiteral("{%1}").arg(name));
    }
    ~FakeModule() override { note(QStringLiteral("delete ") + m_displayName); }

    // Keeps the order of the calls for producedForms, which the map alone would lose as it sorts
    // by key.
    void addForm(const QString &formType, const FakeFormLists &lists)
    {
        m_order.append(formType);
        m_forms.insert(formType, lists);
    }

    QStringList producedForms() override { return m_order; }
    // A form type that was not added gives empty lists, here and in the next two methods.
    QStringList exportedObjects(const QString &formType) override { return m_forms.value(formType).exported; }
    QStringList importedObjects(const QString &formType) override { return m_forms.value(formType).imported; }
    QStringList formObjectTypes(const QString &formType) override { return m_forms.value(formType).creating; }
    // Takes any form type, added or not. The module keeps no pointer to the form.
    Form *createForm(const QString &formType) override
    {
        return createsForms ? new FakeForm(formType) : nullptr;
    }
    ActionGroup *objectActions(const QString &, Form *) override { return makeGroup(objectActionTexts); }
    // Null while no list is set, whereas an empty list gives an empty group, so a test can try
    // both cases.
    ActionGroup *formActions(Form *) override { return formActionTexts ? makeGroup(*formActionTexts) : nullptr; }
    ActionGroup *formCreationActions(Form *) override { return makeGroup(creationActionTexts); }
    // Each call makes new actions. They belong to actionOwner and so are deleted with the module
    // at the latest.
    ModuleMenus menus(BaseFrame *) override
    {
        ModuleMenus result;
        for (auto it = menuTexts.constBegin(); it != menuTexts.constEnd(); ++it) {
            QList<QAction *> actions;
            for (const QString &text : it.value())
                actions.append(text.isEmpty() ? nullptr : new QAction(text, &actionOwner));
            result.insert(it.key(), actions);
        }
        return result;
    }
    QList<InitializationTask *> initializationTasks() override
    {
        QList<InitializationTask *> tasks;
        // The object name tells a test which module a task came from.
        for (int i = 0; i < taskCount; ++i)
            tasks.append(new NamedTask(m_displayName));
        return tasks;
    }
    QString styleSheet() override { return sheet; }
    bool initialize() override
    {
        // Descriptors set their display name here, so it is read afterwards.
        setName(m_displayName);
        // Noted even when initializeResult is false, so a failed start shows in the journal too.
        note(QStringLiteral("initialize ") + m_displayName);
        return initializeResult;
    }
    bool finalize() override
    {
        note(QStringLiteral("finalize ") + m_displayName);
        return true;
    }

    class NamedTask : public InitializationTask
    {
    public:
        explicit NamedTask(const QString &name) { setObjectName(name); }
        bool execute() override { return true; }
    };

    bool createsForms = true;
    bool initializeResult = true;
    int taskCount = 0;
    QString sheet;
    QStringList objectActionTexts;
    QStringList creationActionTexts;
    // Not owned: the list must live as long as formActions may be called.
    const QStringList *formActionTexts = nullptr;
    QMap<QString, QStringList> menuTexts; // an empty text stands for a separator
    QObject actionOwner;

private:
    // Actions parented by the group itself, as a module builds them.
    ActionGroup *makeGroup(const QStringList &texts)
    {
        auto *group = new ActionGroup(nullptr);
        for (const QString &text : texts)
            group->addAction(new QAction(text, group));
        return group;
    }

    // Does nothing without a journal.
    void note(const QString &entry)
    {
        if (m_journal)
            m_journal->push_back(entry);
    }

    QString m_displayName;
    std::vector<QString> *m_journal;
    QStringList m_order;
    QMap<QString, FakeFormLists> m_forms;
};
