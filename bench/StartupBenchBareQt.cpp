// The yardstick: a bare Qt program that shows one main window.
#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.showMaximized();
    QTimer::singleShot(0, &window, [&window] {
        std::puts("shown");
        std::fflush(stdout);
        window.close();
    });
    return application.exec();
}
