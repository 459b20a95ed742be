/*
 * Starts and ends the process-wide services around the Qt application object. init creates the
 * frame manager, log, module registry and pixel cache, then sets up skin, translations and codecs;
 * the destructor closes the frames first and waits for background loading before it takes down
 * what that work uses. The methods dealing with modules read the registry, so they have an effect
 * once modules have been added, which happens after init has created it. Product name, version and
 * language are kept in ApplicationIdentity.
 */
#include "PacsApplication.h"

#include "ApplicationIdentity.h"
#include "BaseFormObject.h"
#include "CrashDumpHandler.h"
#include "DicomCodecs.h"
#include "FrameCacheBudget.h"
#include "FormThread.h"
#include "FrameManager.h"
#include "InitializationDialog.h"
#include "InitializationTask.h"
#include "Logger.h"
#include "ModuleRegistry.h"
#include "OpeningImagePrefetch.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "SettingsStore.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QMetaType>
#include <QSharedPointer>
#include <QTextCodec>
#include <QTranslator>

namespace {

const QString kSeparator = QStringLiteral("***********************************************************");

QString skinResource(const QString &name)
{
    // The name "classic" gives ":/Common/skins/ui-classic".
    return QStringLiteral(":/Common/skins/ui-%1").arg(name);
}

} // namespace

PacsApplication::PacsApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setProductName(tr("PACS Application"));
}

PacsApplication::~PacsApplication()
{
    // Both lines are 59 characters long and end in the same column.
    Logger::info() << tr("**** Application finished at %1 ****")
                          .arg(QDateTime::currentDateTime().toString(Qt::TextDate), 25);
    Logger::info() << kSeparator;
    // Closing the frames comes first, because it releases the form loaders that the next step
    // waits for.
    FrameManager::deleteInstance();
    // The loaders of the forms just closed end on their own: before the
    // cache they decode into goes.
    FormThread::waitForReleased();
    // Prefetching is waited for as well while the log, the codecs and the pixel cache are still
    // there.
    OpeningImagePrefetch::waitForAll();
    Logger::destroy();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    // Start-up may have stopped before it registered any module.
    ModuleRegistry::destroyInstance();
}

bool PacsApplication::init()
{
    // The first failure ends init with false; what was created before it stays until the
    // destructor.
    if (!FrameManager::createInstance())
        return false;
    if (!Logger::init())
        return false;
    if (!ModuleRegistry::createInstance())
        return false;
    if (!PixelDataCache::create())
        return false;
    FrameCacheBudget::apply();

    // Both calls report problems through the Logger, so they have to follow Logger::init. Their
    // failure does not fail init: the application then runs without the skin or with untranslated
    // texts.
    loadSkin();
    installTranslators();

    // Shared pointers that travel through queued connections. The study
    // list's form object comes with the study list.
    qRegisterMetaType<QSharedPointer<Series>>("QSharedPointer<Series>");
    // A queued connection looks its argument types up by name; for an unregistered one Qt prints a
    // warning and does not deliver the call.
    qRegisterMetaType<QSharedPointer<BaseFormObject>>("QSharedPointer<BaseFormObject>");

    DicomUtils::registerCodecs();

    // A filter on the application object sees the events of all objects in the main thread, so
    // eventFilter runs very often and should stay cheap.
    installEventFilter(this);

    Logger::info() << "";
    Logger::info() << kSeparator;
    // "started" is one letter shorter than "finished", hence a field of 26 instead of 25: 28 + 26
    // + 5 = 59 characters, and 29 + 25 + 5 = 59 in the destructor. The date is padded on the left.
    Logger::info() << tr("**** Application started at %1 ****")
                          .arg(QDateTime::currentDateTime().toString(Qt::TextDate), 26);
    return true;
}

bool PacsApplication::loadSkin()
{
    const QString name = SettingsStore::instance()->value(QStringLiteral("Skins/Skin_name")).toString();
    // QFile reads the resource whatever compression the resource compiler chose.
    QFile skin(skinResource(name));
    // A missing skin falls back to classic, while one that exists but cannot be opened does not.
    // Each failing path returns before setStyleSheet, so the sheet in use stays.
    if (!skin.exists()) {
        Logger::error() << QStringLiteral("Cannot find %1 skin. Trying to use classic").arg(name);
        skin.setFileName(skinResource(QStringLiteral("classic")));
        if (!skin.exists()) {
            Logger::error() << "Cannot find classic skin";
            return false;
        }
    }
    if (!skin.open(QIODevice::ReadOnly)) {
        Logger::error() << "Cannot read skin " << skin.fileName();
        return false;
    }
    setStyleSheet(QTextCodec::codecForLocale()->toUnicode(skin.readAll()));
    return true;
}

bool PacsApplication::appendModuleStyleSheets()
{
    // Appends to whatever sheet is set, so a second call without a loadSkin in between would add
    // the modules' rules twice.
    QString sheet = styleSheet();
    if (ModuleRegistry *registry = ModuleRegistry::instance())
        sheet += registry->styleSheets();
    setStyleSheet(sheet);
    return true;
}

void PacsApplication::installTranslators()
{
    if (uiLanguage() != QLocale::Russian)
        return;
    // Qt searches the translator installed last first, so qt_ru is asked before Common.qm. For
    // "qt_ru" load() also tries the name with ".qm" added. A file that fails is logged and the
    // next one is still tried.
    for (const QString &name : {QStringLiteral("Common.qm"), QStringLiteral("qt_ru")}) {
        auto *translator = new QTranslator(this);
        if (!translator->load(name) || !installTranslator(translator))
            Logger::error() << QStringLiteral("Unable to load or install localization file %1").arg(name);
    }
}

bool PacsApplication::installModuleTranslators()
{
    ModuleRegistry *registry = ModuleRegistry::instance();
    if (!registry)
        return true;
    for (ModuleInfo *module : registry->modules()) {
        // Loading has to come first, since Qt refuses to install a translator that holds no
        // translations.
        module->loadTranslation();
        installTranslator(module->translator());
    }
    return true;
}

bool PacsApplication::runInitializationTasks(const QList<InitializationTask *> &tasks, const QString &logoPath)
{
    QList<InitializationTask *> all;
    // The modules' tasks run before the caller's, so a failing module task keeps the caller's
    // tasks from running.
    if (ModuleRegistry *registry = ModuleRegistry::instance())
        all = registry->initializationTasks();
    all += tasks;
    if (all.isEmpty())
        return true;

    // On the heap because the dialog deletes itself when closed.
    auto *dialog = new InitializationDialog(nullptr);
    dialog->setTasks(all);
    if (!logoPath.isEmpty())
        dialog->setLogo(logoPath);
    dialog->show();
    // Lets the window appear before the first task, which may block for a while before it reports
    // a step.
    processEvents();

    const bool result = dialog->runTasks();
    // Works because runTasks has cleared its running flag on both outcomes; with the flag set,
    // closeEvent would ignore the request and the dialog would stay.
    dialog->close();
    // Deletes the caller's tasks together with the modules', whether they ran or not, so the
    // caller must not use them afterwards.
    qDeleteAll(all);
    return result;
}

bool PacsApplication::eventFilter(QObject *watched, QEvent *event)
{
    // There is no manager before init and after the destructor has deleted it, yet events can
    // still arrive then.
    if (FrameManager *manager = FrameManager::instance()) {
        if (event->type() == QEvent::ApplicationDeactivate)
            manager->hideFloatingFrames();
        else if (event->type() == QEvent::ApplicationActivate)
            manager->showFloatingFrames();
    }
    // The base version returns false, so the events go on to their receivers.
    return QObject::eventFilter(watched, event);
}

QString PacsApplication::productName() { return ApplicationIdentity::productName(); }
void PacsApplication::setProductName(const QString &name) { ApplicationIdentity::setProductName(name); }

void PacsApplication::setVersion(const QString &major, const QString &minor, const QString &patch,
                                 const QString &build)
{
    ApplicationIdentity::setVersion(major, minor, patch, build);
    // The crash path names its dump from its own copy, kept where a signal
    // handler can read it without allocating.
    CrashDumpHandler::setVersion(major, minor, patch, build);
}

QString PacsApplication::versionMajor() { return ApplicationIdentity::versionMajor(); }
QString PacsApplication::versionMinor() { return ApplicationIdentity::versionMinor(); }
QString PacsApplication::versionPatch() { return ApplicationIdentity::versionPatch(); }
QString PacsApplication::versionBuild() { return ApplicationIdentity::versionBuild(); }
int PacsApplication::uiLanguage() { return ApplicationIdentity::uiLanguage(); }
// Takes a QLocale::Language value. installTranslators reads it once during init, so it has to be
// set before that to choose the translations.
void PacsApplication::setUiLanguage(int language) { ApplicationIdentity::setUiLanguage(language); }

void PacsApplication::disableDesktopComposition()
{
}
