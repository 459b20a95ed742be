/*
 * Tests the mesh viewer module from two sides. Used alone, it is initialized, asked for its
 * information lines, embedded image and the meta type of its shared map pointer, then finalized.
 * Inside the module registry it is asked for one form name and has to answer with nothing: no
 * form, types, exports, imports, actions or menus. The registry is a singleton, so that test
 * creates it first and destroys it last.
 */
#include "MeshMap.h"
#include "MeshViewerModuleInfo.h"
#include "ModuleRegistry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QMetaType>
#include <QVariant>

TEST(MeshModuleTest, InformationResourcesAndMetaType)
{
    MeshViewerModuleInfo module;
    ASSERT_TRUE(module.initialize());
    const QStringList lines = module.information();
    for (const char *text : {"Mesh viewer 3D", "Module for 3D mesh visualization",
                             "{421A4AF9-DE80-460B-9CF0-04FBADF9B8C4}", "1.2.1.0", "MeshViewerModule"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(text))) << text;
    EXPECT_TRUE(module.producedForms().isEmpty());

    EXPECT_FALSE(QImage(QStringLiteral(":/MeshViewerModule/images/mesh01-32")).isNull());

    const int type = QMetaType::type("QSharedPointer<MeshMap>");
    // The lookup goes by name at run time and gives UnknownType for a name nobody registered, so
    // the flags are read only for a real id.
    ASSERT_NE(type, QMetaType::UnknownType);
    EXPECT_TRUE(QMetaType::typeFlags(type) & QMetaType::SharedPointerToQObject);
    // A variant of the shared pointer gives up its QObject.
    QSharedPointer<MeshMap> map(new MeshMap);
    EXPECT_EQ(QVariant::fromValue(map).value<QObject *>(), map.data());
    EXPECT_EQ(map->metaObject()->superClass(), &QObject::staticMetaObject);
    EXPECT_TRUE(module.finalize());
}

TEST(MeshModuleTest, RegistryMakesNoMeshViewerForm)
{
    ASSERT_TRUE(ModuleRegistry::createInstance());
    ModuleRegistry *registry = ModuleRegistry::instance();
    registry->addModule(new MeshViewerModuleInfo);
    ASSERT_TRUE(registry->initializeModules());
    const QString form = QStringLiteral("MESH_VIEWER_FORM");
    EXPECT_EQ(registry->createForm(form, {}), nullptr);
    EXPECT_TRUE(registry->formObjectTypes(form).isEmpty());
    EXPECT_TRUE(registry->exportedObjects(form).isEmpty());
    // value(0) gives null for an empty list, which the next check reports instead of a crash.
    ModuleInfo *module = registry->modules().value(0);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->importedObjects(form).isEmpty());
    EXPECT_EQ(module->formActions(nullptr), nullptr);
    EXPECT_TRUE(module->menus(nullptr).isEmpty());
    ModuleRegistry::destroyInstance();
}
