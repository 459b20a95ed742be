#include "ApplicationMain.h"

#include "BaseImageViewerModuleInfo.h"
#include "CpuBudget.h"
#include "CreateStudyListByFileTask.h"
#include "EcgColorSchema.h"
#include "EcgViewerModuleInfo.h"
#include "EndoscopyViewerModuleInfo.h"
#include "FrameManager.h"
#include "FusionViewerModuleInfo.h"
#include "HotkeySettings.h"
#include "log.h"
#include "MeshViewerModuleInfo.h"
#include "MessageHandler.h"
#include "ModuleRegistry.h"
#include "PacsApplication.h"
#include "RenderConfigManager.h"
#include "ResourceIcons.h"
#include "StartConfig.h"
#include "StartupStudyList.h"
#include "StudyCollection.h"
#include "StudyListForm.h"
#include "StudyListViewerModuleInfo.h"
#include "ThumbnailsLoadThread.h"
#include "ThumbnailsLoadThreadContext.h"
#include "VolumeViewerModuleInfo.h"

#include <dcmtk/oflog/oflog.h>

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QThreadPool>
#include <QTimer>

// Outside any namespace, as the resource initialisers require.
static void registerApplicationResources()
{
    Q_INIT_RESOURCE(Cindral);
    Q_INIT_RESOURCE(Common);
}

namespace {

QString mainTr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

} // namespace

void registerModules(ModuleRegistry *registry)
{
    registry->addModule(new BaseImageViewerModuleInfo());
    registry->addModule(new StudyListViewerModuleInfo());
    registry->addModule(new VolumeViewerModuleInfo());
    registry->addModule(new FusionViewerModuleInfo());
    registry->addModule(new EcgViewerModuleInfo());
    registry->addModule(new MeshViewerModuleInfo());
    registry->addModule(new EndoscopyViewerModuleInfo());
}

int applicationMain(int argc, char **argv, const StartupHooks &hooks)
{
    registerApplicationResources();
    // DCMTK warns on stderr about every oddity of every file it parses; a
    // folder of real-world files buries the console under them. Our own log
    // says what went wrong where it matters.
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);

    PacsApplication application(argc, argv);
    // Qt sizes its pool by the machine's cores, not by the CPUs this process
    // may use: under taskset or a container's quota the extra threads would
    // only take turns.
    QThreadPool::globalInstance()->setMaxThreadCount(CpuBudget::threads());
    if (hooks.applicationCreated)
        hooks.applicationCreated(&application);

    // Every relative path from here on (start file, translations, colour
    // schemas, a log without folder, crash dumps) is the application's.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    PacsApplication::setProductName(mainTr("Orbilux"));
    QApplication::setWindowIcon(ResourceIcons::icon(QStringLiteral(":/Cindral/images/cdr-folder")));
    QCoreApplication::setApplicationName(mainTr("Tarvelon Cindral"));
    PacsApplication::setVersion(QStringLiteral("1"), QStringLiteral("8"), QStringLiteral("3"), QStringLiteral("13145"));

    loadColorSchemas(QStringLiteral("ecg_color_schema.xml"));

    QString sourcePath;
    int sourceMode = StartConfig::NoSource;
    QString logoPath;
    const QString startFile = QStringLiteral("./startConfig.cfg");
    if (QFile::exists(startFile) && StartConfig::load(startFile)) {
        sourcePath = StartConfig::sourcePath();
        sourceMode = StartConfig::sourceMode();
        logoPath = StartConfig::logoPath();
        if (sourceMode == StartConfig::DicomDirSource)
            sourcePath = startupDicomDirFolder(sourcePath);
    }

    if (!application.init())
        return 1;

    qInstallMessageHandler(messageHandler);
    // Before any module can run the geometry library on a thread.
    setGeometryLogSink(geometryMessage, nullptr);

    ModuleRegistry *registry = ModuleRegistry::instance();
    registerModules(registry);
    application.installModuleTranslators();
    registry->initializeModules();
    HotkeySettings::instance()->loadHotkeys();

    int exitCode = 0;
    int pass = 0;
    for (;;) {
        ++pass;
        // The last pass's aboutToQuit() stopped the thumbnail loaders for good.
        ThumbnailsLoadThreadContext::allowLoadersAgain();
        application.loadSkin();
        application.appendModuleStyleSheets();
        RenderConfigManager::setSaveEnabled(false);

        QList<InitializationTask *> tasks;
        auto *collection = new StudyCollection();
        int skippedRecords = 0;
        if (!sourcePath.isEmpty() && sourceMode != StartConfig::NoSource)
            tasks.append(new CreateStudyListByFileTask(collection, sourcePath, sourceMode, &skippedRecords));
        // A failed task ends the task run, not the start-up.
        application.runInitializationTasks(tasks, logoPath);

        FrameManager *frames = FrameManager::instance();
        frames->initFrames();
        auto *studyList = new StudyListForm(0);
        FrameManager::addForm(studyList, 0);
        if (collection->count() > 0) {
            showStartupStudyList(studyList, sourcePath, collection, skippedRecords);
        } else {
            delete collection;
            // A start file that names a source is a request: "OK" over an
            // empty list would hide that it came to nothing.
            if (sourceMode != StartConfig::NoSource)
                studyList->showSourceProblem(startupSourceProblem(sourcePath, sourceMode));
        }

        if (hooks.framesShown)
            QTimer::singleShot(0, &application, [&hooks, pass] { hooks.framesShown(pass); });

        exitCode = QApplication::exec();
        if (!frames->isRestartRequested())
            break;
    }

    ModuleRegistry::destroyInstance();
    return exitCode;
}
