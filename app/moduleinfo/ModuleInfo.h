#pragma once

#include "ModuleDirectory.h"

#include <QAction>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTranslator>

class ActionGroup;
class BaseFrame;
class Form;
class InitializationTask;
class QDialog;
class QWidget;


// The description of one viewer module: its identity, the forms it produces
// and the object types they exchange, its actions, menus, start-up tasks,
// style sheet and translation. The module registry owns every descriptor.
class ModuleInfo : public QObject
{
    Q_OBJECT

public:
    ModuleInfo();
    ~ModuleInfo() override;

    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    QString guid() const { return m_guid; }
    void setGuid(const QString &guid) { m_guid = guid; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString description() const { return m_description; }
    void setDescription(const QString &description) { m_description = description; }
    QString version() const { return m_version; }
    void setVersion(const QString &version) { m_version = version; }
    // A resource path with "%1" for the skin name; empty when the module has no style sheet.
    void setSkinPath(const QString &path) { m_skinPath = path; }
    QString libraryName() const { return m_libraryName; }
    void setLibraryName(const QString &name) { m_libraryName = name; }
    QTranslator *translator() { return &m_translator; }
    // Whether the module's viewers are built; a module that only reserves
    // its place (its forms, settings and translations) answers false.
    virtual bool isAvailable() const { return true; }

    // The caller owns the returned tasks.
    virtual QList<InitializationTask *> initializationTasks();
    virtual QStringList producedForms() = 0;
    virtual QStringList exportedObjects(const QString &formType) = 0;
    virtual QStringList importedObjects(const QString &formType) = 0;
    virtual QStringList formObjectTypes(const QString &formType) = 0;
    virtual Form *createForm(const QString &formType) = 0;
    virtual ActionGroup *objectActions(const QString &objectType, Form *form) = 0;
    virtual ActionGroup *formCreationActions(Form *form);
    virtual ActionGroup *formActions(Form *form);
    virtual ModuleMenus menus(BaseFrame *frame) = 0;
    virtual QDialog *createConfigDialog(QWidget *parent);
    virtual QStringList information();
    virtual QString styleSheet();
    virtual bool initialize();
    virtual bool finalize();
    virtual bool loadTranslation();
    // Settings defaults the module needs beyond the built-in table; the base has none.
    virtual bool registerDefaultSettings();

    enum ObjectListKind { Exported = 0, Imported = 1, Creating = 2 };

    QStringList objectTypes(int kind);
    QStringList allExportedObjects() { return objectTypes(Exported); }
    QStringList allImportedObjects() { return objectTypes(Imported); }
    QStringList allFormObjectTypes() { return objectTypes(Creating); }

    QStringList formTypesForObject(const QString &objectType, int kind);
    QStringList formsExporting(const QString &objectType) { return formTypesForObject(objectType, Exported); }
    QStringList formsImporting(const QString &objectType) { return formTypesForObject(objectType, Imported); }
    QStringList formsCreatedFrom(const QString &objectType) { return formTypesForObject(objectType, Creating); }

    // Loads the module's ".qm" file (relative to the working directory) only
    // when the interface is Russian; true when a translation was loaded.
    bool loadTranslator(const QString &fileName);
    // Built but not shown; deletes itself when closed.
    QDialog *showInformation(QWidget *parent);

private:
    QStringList objectList(const QString &formType, int kind);
    void appendBlock(QStringList &lines, int kind);

    int m_type = 0;
    QString m_guid;
    QString m_name;
    QString m_description;
    QString m_version;
    QString m_skinPath;
    QString m_libraryName = QStringLiteral("noname");
    QTranslator m_translator;
};
