/*
 * Checks how the registry combines the answers of several modules: which one opens a form for a
 * list of objects, how menus and actions merge, and how start-up and shutdown run. The fixture
 * creates the single registry before each test and destroys it afterwards; add() configures a fake
 * module and then hands it over. Registration order decides nearly everything, from which module
 * wins an object type to the order of actions and style sheets. The fakes note their calls in a
 * journal, through which the tests see the order of calls.
 */
#include "FakeModules.h"
#include "TestLog.h"

#include "ModuleDirectory.h"
#include "ModuleRegistry.h"

#include <gtest/gtest.h>

#include <QAction>

#include <functional>
#include <vector>

namespace {

// Objects in these tests list their own type first and its base after it, so {kImage, kStudy} is
// an image that also counts as a study.
const QString kStudy = QStringLiteral("STUDY_FORM_OBJECT");
const QString kImage = QStringLiteral("DCM_IMAGE_FORM_OBJECT");
const QString kEcg = QStringLiteral("ECG_FORM_OBJECT");

// Turns actions into texts that can be compared. A null entry stands for a separator, which is
// what the fake gives for an empty text in menuTexts.
QStringList texts(const QList<QAction *> &actions)
{
    QStringList result;
    for (QAction *action : actions)
        result.append(action ? action->text() : QStringLiteral("<separator>"));
    return result;
}

// Gives each test a registry of its own, so modules registered by one test are not seen by the
// next.
class ModuleRegistryTest : public ::testing::Test
{
protected:
    // A failed assertion in SetUp() makes the test framework skip the test body, so registry() is
    // not null in the tests.
    void SetUp() override { ASSERT_TRUE(ModuleRegistry::createInstance()); }
    void TearDown() override { ModuleRegistry::destroyInstance(); }

    static ModuleRegistry *registry() { return ModuleRegistry::instance(); }

    // The registry reads a module's object types when it is added, so the
    // module is set up first.
    FakeModule *add(const QString &name, const std::function<void(FakeModule *)> &setUp = nullptr)
    {
        // Allocated with new and never deleted here: the registry owns it from addModule() on and
        // deletes it in destroyInstance().
        auto *module = new FakeModule(name, &journal);
        if (setUp)
            setUp(module);
        registry()->addModule(module);
        // The pointer is borrowed and stays valid until TearDown().
        return module;
    }

    // The modules write to this up to their deletion. As a member of the fixture it outlives
    // TearDown(), where that happens.
    std::vector<QString> journal;
};

// A plain TEST, because the fixture would already have created the instance whose absence is
// checked first.
TEST(ModuleRegistryLifetimeTest, CreateKeepsInstanceAndDestroyFinalisesThenDeletes)
{
    EXPECT_EQ(ModuleRegistry::instance(), nullptr);
    ASSERT_TRUE(ModuleRegistry::createInstance());
    ModuleRegistry *first = ModuleRegistry::instance();
    ASSERT_NE(first, nullptr);
    // A second create call succeeds too but leaves the existing registry, and so its modules, in
    // place.
    ASSERT_TRUE(ModuleRegistry::createInstance());
    EXPECT_EQ(ModuleRegistry::instance(), first);
    // The framework asks its questions of the registry through the directory.
    EXPECT_EQ(ModuleDirectory::instance(), first);

    std::vector<QString> journal;
    first->addModule(new FakeModule("A", &journal));
    first->addModule(new FakeModule("B", &journal));
    ModuleRegistry::destroyInstance();
    EXPECT_EQ(ModuleRegistry::instance(), nullptr);
    EXPECT_EQ(ModuleDirectory::instance(), nullptr);
    // Every module is finalised before the first is deleted, so a module's finalize() can still
    // rely on the others being there.
    EXPECT_EQ(journal, (std::vector<QString>{"finalize A", "finalize B", "delete A", "delete B"}));
    ModuleRegistry::destroyInstance(); // no registry: nothing happens
}

// A and B both claim kImage, and A was added first, so A gets it. Only B claims kEcg, so B still
// answers for that type.
TEST_F(ModuleRegistryTest, FirstRegisteredModuleWinsObjectType)
{
    add("A", [](FakeModule *m) { m->addForm("A_VIEWER_FORM", {{}, {}, {kImage}}); });
    FakeModule *b = add("B", [](FakeModule *m) { m->addForm("B_VIEWER_FORM", {{}, {}, {kImage, kEcg}}); });

    EXPECT_EQ(registry()->formTypeForObjectType(kImage), "A_VIEWER_FORM");
    EXPECT_EQ(registry()->formTypeForObjectType(kEcg), "B_VIEWER_FORM");
    EXPECT_TRUE(registry()->canCreateFormFrom(kEcg));
    EXPECT_FALSE(registry()->canCreateFormFrom(kStudy));

    // The object is looked up by its first type, kImage, and therefore opens A's form.
    const SharedFormObjectsList objects = {makeObject({kImage, kStudy})};
    Form *form = registry()->createFormForObjects(objects);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->formType(), "A_VIEWER_FORM");
    delete form;

    // A form type is answered by the first module producing it.
    b->addForm("A_VIEWER_FORM", {{"B_ONLY"}, {}, {}});
    // B now produces a form of this name as well, with B_ONLY as its exported type. The empty
    // answer shows that A, the earlier module, was asked.
    EXPECT_TRUE(registry()->exportedObjects("A_VIEWER_FORM").isEmpty());
    EXPECT_EQ(registry()->formObjectTypes("A_VIEWER_FORM"), QStringList({kImage}));
    EXPECT_TRUE(registry()->formObjectTypes("NO_SUCH_FORM").isEmpty());

    // An explicit choice overrides registration order.
    registry()->setFormTypeForObjectType(kImage, "B_VIEWER_FORM");
    EXPECT_EQ(registry()->formTypeForObjectType(kImage), "B_VIEWER_FORM");
}

// The first object is a plain study, and the two images count as studies as well, so one
// STUDY_FORM can take the whole list. It receives the list in a single call, not object by object.
TEST_F(ModuleRegistryTest, BaseTypeFirstOpensBaseFormWithAllObjectsOnce)
{
    add("A", [](FakeModule *m) { m->addForm("STUDY_FORM", {{}, {}, {kStudy}}); });
    add("B", [](FakeModule *m) { m->addForm("IMAGE_FORM", {{}, {}, {kImage}}); });

    const SharedFormObjectsList objects = {makeObject({kStudy}), makeObject({kImage, kStudy}),
                                           makeObject({kImage, kStudy})};
    auto *form = static_cast<FakeForm *>(registry()->createFormForObjects(objects));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->formType(), "STUDY_FORM");
    EXPECT_EQ(form->setCalls, 1);
    EXPECT_EQ(form->received, objects);
    delete form;
}

// Covers requests that cannot lead to a form. The answer is a null pointer, and callers must check
// for it since nothing is logged.
TEST_F(ModuleRegistryTest, MisuseGivesNullWithoutLogLine)
{
    TestLog log;
    add("A", [](FakeModule *m) {
        m->addForm("STUDY_FORM", {{}, {}, {kStudy}});
        m->addForm("IMAGE_FORM", {{}, {}, {kImage}});
    });
    add("B", [](FakeModule *m) {
        // This module claims the type and names a form for it, but gives none when asked to create
        // it.
        m->createsForms = false;
        m->addForm("ECG_FORM", {{}, {}, {kEcg}});
    });

    // The first object sets the type the others must have. With {image, study} the plain study is
    // no image, so there is no form, though the same types in the reverse order work. An image and
    // an ECG share the study base, but the first one asks for images.
    const struct
    {
        const char *name;
        SharedFormObjectsList objects;
    } cases[] = {
        {"empty list", {}},
        {"null object", {QSharedPointer<BaseFormObject>()}},
        {"derived before base", {makeObject({kImage, kStudy}), makeObject({kStudy})}},
        {"unrelated types", {makeObject({kImage, kStudy}), makeObject({kEcg, kStudy})}},
        {"type without form", {makeObject({"UNKNOWN_FORM_OBJECT"})}},
        {"module makes no form", {makeObject({kEcg, kStudy})}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(registry()->createFormForObjects(c.objects), nullptr) << c.name;
    EXPECT_EQ(registry()->createForm("NO_SUCH_FORM", {makeObject({kStudy})}), nullptr);
    EXPECT_TRUE(log.lines().isEmpty());
}

// FILE_MENU comes from both modules: A's entries stay together and B's "Export" follows them. The
// menu ids themselves come out sorted, not in the order of insertion.
TEST_F(ModuleRegistryTest, MenusMergeByIdInRegistrationOrder)
{
    FakeModule *a = add("A");
    a->menuTexts.insert("FILE_MENU", {"Open", "", "Close"});
    a->menuTexts.insert("VIEW_MENU", {"Zoom"});
    FakeModule *b = add("B");
    b->menuTexts.insert("OPTIONS_MENU", {"Settings"});
    b->menuTexts.insert("FILE_MENU", {"Export"});

    const ModuleMenus menus = registry()->menus(nullptr);
    EXPECT_EQ(menus.keys(), QStringList({"FILE_MENU", "OPTIONS_MENU", "VIEW_MENU"}));
    EXPECT_EQ(texts(menus.value("FILE_MENU")), QStringList({"Open", "<separator>", "Close", "Export"}));
    EXPECT_EQ(texts(menus.value("VIEW_MENU")), QStringList({"Zoom"}));
    EXPECT_EQ(texts(menus.value("OPTIONS_MENU")), QStringList({"Settings"}));
}

TEST_F(ModuleRegistryTest, FormActionsSkipsEmptyGroups)
{
    // The modules keep just the address of such a list, so it must live until formActions() has
    // run. Pointing at an empty list means offering an empty group; leaving the pointer unset
    // means offering none.
    const QStringList none;
    const QStringList two = {"Rotate", "Flip"};
    add("A")->formActionTexts = &none;
    add("B")->formActionTexts = &two;
    add("C")->formActionTexts = &none;

    ActionGroup *group = registry()->formActions(nullptr);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(texts(group->actions()), two);
    // The group was made without a parent, so the caller has to delete it.
    delete group;
}

// A offers an empty group and B none at all. Either way there is nothing to show, and the answer
// is null, not an empty group.
TEST_F(ModuleRegistryTest, FormActionsNullWhenNoModuleOffersOne)
{
    const QStringList none;
    add("A")->formActionTexts = &none;
    add("B");
    EXPECT_EQ(registry()->formActions(nullptr), nullptr);
}

// Unlike formActions(), these two calls give a group even when there is nothing to put in it, so a
// caller tests for emptiness and not for null.
TEST_F(ModuleRegistryTest, ObjectAndCreationActionsGatherIntoNewGroup)
{
    EXPECT_NE(registry()->objectActions(kStudy, nullptr), nullptr); // no module: empty group
    delete registry()->objectActions(kStudy, nullptr);

    FakeModule *a = add("A");
    a->objectActionTexts = QStringList{"Open in A", "Compare in A"};
    a->creationActionTexts = QStringList{"New A"};
    add("B");
    FakeModule *c = add("C");
    c->objectActionTexts = QStringList{"Open in C"};
    c->creationActionTexts = QStringList{"New C"};

    ActionGroup *objects = registry()->objectActions(kStudy, nullptr);
    ASSERT_NE(objects, nullptr);
    EXPECT_EQ(objects->parent(), nullptr);
    EXPECT_EQ(texts(objects->actions()), QStringList({"Open in A", "Compare in A", "Open in C"}));
    // An action belongs to one group at a time, so this shows that the actions were moved out of
    // the modules' groups and not merely listed.
    for (QAction *action : objects->actions())
        EXPECT_EQ(action->actionGroup(), objects);

    ActionGroup *creation = registry()->formCreationActions(nullptr);
    EXPECT_EQ(texts(creation->actions()), QStringList({"New A", "New C"}));

    // The caller owns the groups and, through them, the gathered actions.
    delete objects;
    delete creation;
}

// B fails in the middle, yet C is still initialised. The overall result is false, and the failure
// is logged at INFO level like the successes.
TEST_F(ModuleRegistryTest, InitializeModulesLogsEachAndGoesOnAfterFailure)
{
    TestLog log;
    add("A");
    add("B")->initializeResult = false;
    add("C");

    EXPECT_FALSE(registry()->initializeModules());
    EXPECT_EQ(log.lines(), QStringList({"INFO : Initializing module A - success",
                                        "INFO : Initializing module B - failure",
                                        "INFO : Initializing module C - success"}));
    EXPECT_EQ(journal, (std::vector<QString>{"initialize A", "initialize B", "initialize C"}));
    // A module that failed to initialise stays registered.
    EXPECT_EQ(registry()->moduleNames(), QStringList({"A", "B", "C"}));
}

TEST_F(ModuleRegistryTest, InitializeModulesTrueWhenAllSucceed)
{
    add("A");
    add("B");
    EXPECT_TRUE(registry()->initializeModules());
}

TEST_F(ModuleRegistryTest, QueriesTasksAndStyleSheets)
{
    FakeModule *a = add("A");
    a->taskCount = 2;
    a->sheet = "QWidget { color: red; }";
    auto *storage = new FakeModule("Storage", &journal);
    storage->setGuid("{C703A4D3-0FD8-42F9-92F4-C2F12E29007B}");
    storage->taskCount = 1;
    storage->sheet = "QLabel { color: blue; }";
    registry()->addModule(storage);

    EXPECT_TRUE(registry()->hasStorageModule());
    EXPECT_FALSE(registry()->hasNetworkModule());
    EXPECT_FALSE(registry()->hasExtraModule());
    EXPECT_EQ(registry()->moduleByGuid("{C703A4D3-0FD8-42F9-92F4-C2F12E29007B}"), storage);
    // The GUID is compared letter by letter, so the same one in lower case finds nothing.
    EXPECT_EQ(registry()->moduleByGuid("{c703a4d3-0fd8-42f9-92f4-c2f12e29007b}"), nullptr);
    EXPECT_EQ(registry()->modules(), (QVector<ModuleInfo *>{a, storage}));
    // The sheets are joined in registration order with nothing between them, so each must be
    // complete in itself.
    EXPECT_EQ(registry()->styleSheets(), "QWidget { color: red; }QLabel { color: blue; }");

    const QList<InitializationTask *> tasks = registry()->initializationTasks();
    QStringList owners;
    for (InitializationTask *task : tasks)
        owners.append(task->objectName());
    // The fake names each task after its module: two from A, then one from Storage.
    EXPECT_EQ(owners, QStringList({"A", "A", "Storage"}));
    // The tasks belong to the caller.
    qDeleteAll(tasks);
}

} // namespace
