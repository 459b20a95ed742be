// The viewer's whole start-up in a process of its own, as main runs it, with
// a hook that acts once the frames show. The scenario comes from the
// environment; what the hook sees goes to stdout as "key=value" lines.
#include "ApplicationMain.h"
#include "BaseFrame.h"
#include "CrashDumpHandler.h"
#include "FloatingFrame.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "PacsApplication.h"
#include "StudyListForm.h"

#include <QEvent>
#include <QFile>
#include <QMenuBar>
#include <QMetaType>
#include <QPointer>
#include <QStringList>

#include <cstdio>

namespace {

void report(const QString &key, const QString &value)
{
    std::printf("%s=%s\n", qPrintable(key), qPrintable(value));
    std::fflush(stdout);
}

void report(const QString &key, int value)
{
    report(key, QString::number(value));
}

// Counts the initialisation dialogs shown: one per pass that had a task.
class DialogCounter : public QObject
{
public:
    int shown = 0;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("InitializationDialog"))
            ++shown;
        return false;
    }
};

StudyListForm *studyListOfFrame0()
{
    FrameManager *frames = FrameManager::instance();
    BaseFrame *frame = frames ? frames->frame(0) : nullptr;
    return frame ? qobject_cast<StudyListForm *>(frame->formManager()->formAt(0)) : nullptr;
}

void reportFrames()
{
    FrameManager *frames = FrameManager::instance();
    report("frames", frames->frameCount());
    BaseFrame *frame = frames->frame(0);
    report("title", frame->windowTitle());
    report("maximized", frame->isMaximized() ? 1 : 0);
    QStringList menus;
    for (QAction *action : frame->menuBar()->actions())
        menus.append(action->text());
    report("menus", menus.join('|'));
    report("tabs", frame->formManager()->count());
    report("tab", frame->formManager()->tabText(0));
    StudyListForm *form = studyListOfFrame0();
    report("studylist", form ? 1 : 0);
    if (form)
        report("sourcetype", form->sourceType());

    QFile classic(QStringLiteral(":/Common/skins/ui-classic"));
    classic.open(QIODevice::ReadOnly);
    report("classicskin", qApp->styleSheet().startsWith(QString::fromUtf8(classic.readAll())) ? 1 : 0);
    report("stylesheet", qApp->styleSheet().isEmpty() ? 0 : 1);
    report("version", QCoreApplication::applicationVersion());
    report("product", PacsApplication::productName());
    QStringList metaTypes;
    for (const char *name : {"QSharedPointer<Series>", "QSharedPointer<StudyFormObject>", "QSharedPointer<BaseFormObject>"}) {
        if (QMetaType::type(name) != QMetaType::UnknownType)
            metaTypes.append(QString::fromLatin1(name));
    }
    report("metatypes", metaTypes.join('|'));
    report("crashversion", CrashDumpHandler::versionMajor() + CrashDumpHandler::versionMinor()
                               + CrashDumpHandler::versionPatch() + CrashDumpHandler::versionBuild());
}

void checkFloatingFrames()
{
    FrameManager *frames = FrameManager::instance();
    FloatingFrame *floating = frames->floatingFrame(frames->createFloatingFrame(QPoint(10, 10)));
    floating->show();
    QEvent deactivate(QEvent::ApplicationDeactivate);
    QCoreApplication::sendEvent(qApp, &deactivate);
    report("deactivated.floating", floating->isVisible() ? 1 : 0);
    report("deactivated.frame", frames->frame(0)->isVisible() ? 1 : 0);
    QEvent activate(QEvent::ApplicationActivate);
    QCoreApplication::sendEvent(qApp, &activate);
    report("activated.floating", floating->isVisible() ? 1 : 0);
    report("activated.frame", frames->frame(0)->isVisible() ? 1 : 0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (CrashDumpHandler::isMessageMode(argc, argv))
        return CrashDumpHandler::runMessageMode(argc, argv);
    CrashDumpHandler::install();

    const QString scenario = QString::fromLocal8Bit(qgetenv("ORBILUX_SCENARIO"));
    DialogCounter dialogs;
    QPointer<StudyListForm> firstForm;

    StartupHooks hooks;
    hooks.applicationCreated = [&dialogs](PacsApplication *application) {
        application->installEventFilter(&dialogs);
    };
    hooks.framesShown = [&](int pass) {
        report("pass", pass);
        FrameManager *frames = FrameManager::instance();
        if (scenario == QLatin1String("restart") && pass == 1) {
            firstForm = studyListOfFrame0();
            frames->setRestart(true);
            frames->closeAll();
            return;
        }
        if (scenario == QLatin1String("restart")) {
            report("firstformdeleted", firstForm.isNull() ? 1 : 0);
            report("freshform", studyListOfFrame0() ? 1 : 0);
        }
        if (scenario == QLatin1String("floating"))
            checkFloatingFrames();
        reportFrames();
        report("dialogs", dialogs.shown);
        // Closing a frame closes every frame and ends the event loop.
        frames->frame(0)->close();
    };
    const int result = applicationMain(argc, argv, hooks);
    report("exit", result);
    return result;
}
