#pragma once

#include <QtGlobal>

class QMessageLogContext;
class QString;

// Qt's messages, whatever their type, become DEBUG lines of the log; messages
// about libpng are dropped. Installed with qInstallMessageHandler.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// The geometry library's messages become DEBUG lines of the log, without
// their closing newline. Installed with setGeometryLogSink.
void geometryMessage(const char *message, void *context);
