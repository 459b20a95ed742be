/*
 * Feeds messages from Qt and from the geometry library into the application's own log.
 */
#include "MessageHandler.h"

#include "Logger.h"

#include <QString>

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    Q_UNUSED(type)
    Q_UNUSED(context)
    // libpng's warnings about harmless colour profiles would flood the log.
    if (message.contains(QLatin1String("libpng")))
        return;
    Logger::debug() << message;
}

void geometryMessage(const char *message, void *context)
{
    Q_UNUSED(context)
    QString text = QString::fromLocal8Bit(message);
    // One newline goes, not all trailing ones: "a\n\n" is logged as "a\n".
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    Logger::debug() << text;
}
