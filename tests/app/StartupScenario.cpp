// The viewer's whole start-up in a process of its own, as main runs it, with
// a hook that acts once the frames show. The scenario comes from the
// environment; what the hook sees goes to stdout as "key=value" lines.
#define Q_TEST_QPIXMAPCACHE // QPixmapCache::totalUsed()
#include "ApplicationMain.h"
#include "BaseFrame.h"
#include "CrashDumpHandler.h"
#include "FloatingFrame.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "PacsApplication.h"
#include "RenderConfigSelectPanel.h"
#include "SettingsStore.h"
#include "CreateRenderConfigFormAction.h"
#include "Series.h"
#include "SeriesListModel.h"
#include "Study.h"
#include "StudyListForm.h"
#include "log.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QApplication>
#include <QFile>
#include <QMap>
#include <QMenuBar>
#include <QMetaType>
#include <QPixmapCache>
#include <QPointer>
#include <QStringList>

#include <cstdio>
#include <thread>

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
    if (form) {
        report("sourcetype", form->sourceType());
        report("status", form->statusText());
    }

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

// Waits for the first study's tiles; the number of tiles with their thumbnail.
int filledTiles(StudyListForm *form)
{
    SeriesListModel *model = form->seriesModel();
    const auto filled = [model] {
        int count = 0;
        for (int row = 0; model->study() && row < model->study()->seriesCount(); ++row) {
            if (!model->study()->seriesAt(row)->thumbnail().isNull())
                ++count;
        }
        return count;
    };
    QElapsedTimer timer;
    timer.start();
    // The bound only guards a hang.
    while (timer.elapsed() < 60000 && (model->rowCount() == 0 || filled() < model->rowCount()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return filled();
}

// Opens the first series in an image viewer and its colour-table editor from
// the viewer's tool bar, as a user does; the tab count after.
int openViewerWithItsEditor(StudyListForm *form)
{
    form->onStudyItemDoubleClicked(QModelIndex());
    FormManager *tabs = FrameManager::instance()->frame(0)->formManager();
    Form *viewer = tabs->formAt(tabs->count() - 1);
    auto *panel = viewer ? viewer->findChild<RenderConfigSelectPanel *>() : nullptr;
    // The editor opens once the viewer has loaded what it previews.
    QElapsedTimer timer;
    timer.start();
    while (panel && !panel->editorForm() && timer.elapsed() < 60000) {
        panel->clutsAction()->trigger();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    report("editor", panel && panel->editorForm() ? 1 : 0);
    return tabs->count();
}

// Every object reachable from the application and its top-level widgets
// (parentless menus are top-level widgets too), by class.
QMap<QString, int> liveObjects()
{
    QMap<QString, int> counts;
    QList<QObject *> roots{qApp};
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (!widget->parent())
            roots.append(widget);
    }
    for (QObject *root : roots) {
        ++counts[QString::fromLatin1(root->metaObject()->className())];
        for (QObject *child : root->findChildren<QObject *>())
            ++counts[QString::fromLatin1(child->metaObject()->className())];
    }
    return counts;
}

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Round trips between the study list and a viewer, as a user clicks the
// tabs: the objects (by class) and the resident size after a warm-up and at the end.
void switchTabs(int roundTrips)
{
    FormManager *tabs = FrameManager::instance()->frame(0)->formManager();
    const auto trip = [tabs] {
        for (int index : {0, 1}) {
            tabs->setCurrentIndex(index);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    };
    for (int i = 0; i < 10; ++i)
        trip();
    const QMap<QString, int> before = liveObjects();
    report("rss.warm", int(residentKb()));
    report("pixmapcache.warm", QPixmapCache::totalUsed());
    for (int i = 0; i < roundTrips; ++i) {
        trip();
        if ((i + 1) % 50 == 0)
            report("rss", int(residentKb()));

    }
    report("pixmapcache", QPixmapCache::totalUsed());
    const QMap<QString, int> after = liveObjects();
    QStringList grown;
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (it.value() != before.value(it.key()))
            grown.append(QStringLiteral("%1:%2").arg(it.key()).arg(it.value() - before.value(it.key())));
    }
    report("grown", grown.join('|'));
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
        if (scenario == QLatin1String("viewers")) {
            report("tiles", filledTiles(studyListOfFrame0()));
            report("viewertabs", openViewerWithItsEditor(studyListOfFrame0()));
            if (pass == 1) {
                // As the monitor page writes its setting before the restart.
                SettingsStore::instance()->setValue(QStringLiteral("Scenario/WrittenBeforeRestart"), 1);
                frames->setRestart(true);
                frames->closeAll();
                return;
            }
        }
        if (scenario == QLatin1String("tabs")) {
            filledTiles(studyListOfFrame0());
            studyListOfFrame0()->onStudyItemDoubleClicked(QModelIndex());
            switchTabs(qEnvironmentVariableIntValue("ORBILUX_ROUND_TRIPS"));
        }
        if (scenario == QLatin1String("restart")) {
            report("firstformdeleted", firstForm.isNull() ? 1 : 0);
            report("freshform", studyListOfFrame0() ? 1 : 0);
        }
        if (scenario == QLatin1String("floating"))
            checkFloatingFrames();
        if (scenario == QLatin1String("geometry")) {
            // As the surface builders report, from a worker thread.
            std::thread worker([] {
                logProgress("%d triangles created\n", 178);
                logAlways("ERROR: unable open file: %s\n", "/nowhere");
            });
            worker.join();
        }
        reportFrames();
        report("dialogs", dialogs.shown);
        // Closing a frame closes every frame and ends the event loop.
        frames->frame(0)->close();
    };
    const int result = applicationMain(argc, argv, hooks);
    report("exit", result);
    return result;
}
