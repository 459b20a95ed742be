#pragma once

#include <QFileDevice>
#include <QString>

// What the system said of a write to `file` that failed, `error` being errno
// right after the failing call. Qt names no cause where a write was cut
// short (a full disk with a few blocks left, a file-size limit): its engine
// counts the bytes written and drops the errno of the call that stopped.
QString fileWriteCause(const QFileDevice &file, int error);
