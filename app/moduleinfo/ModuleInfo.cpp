/*
 * Supplies the defaults and shared queries of a module descriptor. A subclass answers for one form
 * type at a time; objectList() picks the answer by kind, and objectTypes(), formTypesForObject()
 * and appendBlock() walk the produced forms through it. information() gathers identity and object
 * blocks into lines that showInformation() displays as HTML. styleSheet() and loadTranslator()
 * depend on the current skin and interface language.
 */
#include "ModuleInfo.h"

#include "ApplicationIdentity.h"
#include "Logger.h"
#include "SettingsStore.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>
#include <QTextCodec>
#include <QTextEdit>

ModuleInfo::ModuleInfo() = default;

ModuleInfo::~ModuleInfo() = default;

QList<InitializationTask *> ModuleInfo::initializationTasks()
{
    return {};
}

ActionGroup *ModuleInfo::formCreationActions(Form *)
{
    // Null stands for no actions, so a caller must check before using the result.
    return nullptr;
}

ActionGroup *ModuleInfo::formActions(Form *)
{
    return nullptr;
}

QDialog *ModuleInfo::createConfigDialog(QWidget *)
{
    return nullptr;
}

bool ModuleInfo::initialize()
{
    return true;
}

bool ModuleInfo::finalize()
{
    return true;
}

bool ModuleInfo::loadTranslation()
{
    return true;
}

bool ModuleInfo::registerDefaultSettings()
{
    return false;
}

QStringList ModuleInfo::objectList(const QString &formType, int kind)
{
    switch (kind) {
    case Exported: return exportedObjects(formType);
    case Imported: return importedObjects(formType);
    case Creating: return formObjectTypes(formType);
    default: return {};
    }
}

// Merges the forms' lists in order of first appearance: forms giving A, B and B, C yield A, B, C.
QStringList ModuleInfo::objectTypes(int kind)
{
    QStringList result;
    for (const QString &formType : producedForms()) {
        for (const QString &objectType : objectList(formType, kind)) {
            if (!result.contains(objectType))
                result.append(objectType);
        }
    }
    return result;
}

QStringList ModuleInfo::formTypesForObject(const QString &objectType, int kind)
{
    QStringList result;
    for (const QString &formType : producedForms()) {
        // The first test keeps a form type that producedForms() repeats from being listed twice,
        // and spares a second query for it.
        if (!result.contains(formType) && objectList(formType, kind).contains(objectType))
            result.append(formType);
    }
    return result;
}

void ModuleInfo::appendBlock(QStringList &lines, int kind)
{
    // Collected apart from lines, which already holds headings, so that an empty block can be told
    // and shown as "None".
    QStringList block;
    for (const QString &formType : producedForms()) {
        const QStringList objects = objectList(formType, kind);
        // A form without objects of this kind is left out, its name included.
        if (objects.isEmpty())
            continue;
        block.append(QStringLiteral("&nbsp;&nbsp;&nbsp;") + formType);
        for (const QString &objectType : objects)
            block.append(QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<i>") + objectType + QStringLiteral("</i>"));
    }
    if (block.isEmpty())
        lines.append(tr("None"));
    else
        lines.append(block);
}

QStringList ModuleInfo::information()
{
    QStringList lines;
    lines << tr("<b>Module Name</b>") << name();
    lines << tr("<b>Module Description</b>") << description();
    lines << tr("<b>Module GUID</b>") << guid();
    lines << tr("<b>Module version</b>") << version();
    lines << tr("<b>Module shared library</b>") << libraryName();
    lines << tr("<b>Produced forms</b>");
    lines.append(producedForms());
    lines << tr("<b>Exported objects</b>");
    appendBlock(lines, Exported);
    lines << tr("<b>Imported objects</b>");
    appendBlock(lines, Imported);
    lines << tr("<b>Create form objects</b>");
    appendBlock(lines, Creating);
    return lines;
}

QDialog *ModuleInfo::showInformation(QWidget *parent)
{
    auto *dialog = new QDialog(parent);
    auto *text = new QTextEdit(dialog);
    text->setHtml(information().join(QStringLiteral("<br>")));
    text->setReadOnly(true);
    auto *layout = new QHBoxLayout(dialog);
    layout->addWidget(text);
    dialog->setMinimumSize(500, 300);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

QString ModuleInfo::styleSheet()
{
    if (m_skinPath.isEmpty())
        return QString();

    // Read at every call, so a changed skin setting takes effect the next time the sheet is asked
    // for.
    const QString skinName = SettingsStore::instance()->value(QStringLiteral("Skins/Skin_name")).toString();
    // QFile undoes whatever compression the resource compiler chose (zlib or zstd).
    QFile resource(m_skinPath.arg(skinName));
    // With an empty skin name, a path ending in "/%1" names a folder, which is refused here like a
    // missing file.
    if (QFileInfo(resource.fileName()).isDir() || !resource.open(QIODevice::ReadOnly)) {
        Logger::debug() << QStringLiteral("Cannot find %1 skin in module %2").arg(skinName, m_name);
        return QString();
    }
    // The bytes are decoded with the locale's codec, so how non-ASCII text in a sheet reads
    // depends on the locale.
    return QTextCodec::codecForLocale()->toUnicode(resource.readAll());
}

bool ModuleInfo::loadTranslator(const QString &fileName)
{
    if (ApplicationIdentity::uiLanguage() != QLocale::Russian)
        return false;
    // This only fills the translator; texts change once it is installed on the application. A file
    // that cannot be loaded also gives false.
    return m_translator.load(fileName);
}
