#include "CrashDumpHandler.h"
#include "Logger.h"
#include "MessageHandler.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDateTime>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    // A crash message is this binary started again with a private argument.
    if (CrashDumpHandler::isMessageMode(argc, argv))
        return CrashDumpHandler::runMessageMode(argc, argv);
    CrashDumpHandler::install();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orbilux"));
    CrashDumpHandler::setVersion(QStringLiteral("1"), QStringLiteral("8"), QStringLiteral("3"), QStringLiteral("13145"));
    Logger::init();
    qInstallMessageHandler(messageHandler);
    Logger::info() << "**** Application started at " << QDateTime::currentDateTime().toString() << " ****";

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Orbilux"));
    window.resize(1024, 768);
    window.show();

    const int result = application.exec();
    qInstallMessageHandler(nullptr);
    Logger::destroy();
    return result;
}
