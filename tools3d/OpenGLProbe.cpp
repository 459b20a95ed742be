#include "OpenGLProbe.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QString>

bool isOpenGLAvailable()
{
    if (!QGuiApplication::instance())
        return false;
    // The offscreen platform borrows a GLX context from whatever display the
    // environment names, yet has no window to show it in, and the minimal one
    // has none at all: the legacy OpenGL classes fail there.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    QOpenGLContext context;
    return context.create();
}
