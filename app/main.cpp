#include "Logger.h"
#include "SettingsStore.h"

#include <QApplication>
#include <QDateTime>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orbilux"));
    Logger::init();
    Logger::info() << "**** Application started at " << QDateTime::currentDateTime().toString() << " ****";

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Orbilux"));
    window.resize(1024, 768);
    window.show();

    const int result = application.exec();
    Logger::destroy();
    return result;
}
