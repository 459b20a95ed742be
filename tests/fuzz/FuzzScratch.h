#pragma once

// The scratch folder of one fuzz or replay process: the readers take paths.

#include <QDir>
#include <QString>

#include <unistd.h>

namespace FuzzSupport {

// This process's folder, made at the first input and removed at exit: a
// static object's destructor runs on every ordinary end, the replay main's
// return and libFuzzer's own exit() alike. (A crash, timeout or out-of-memory
// end of libFuzzer leaves by _Exit, keeping it, as libFuzzer keeps the input.)
class ScratchFolder
{
public:
    ScratchFolder()
        : m_path(QDir::temp().filePath(QStringLiteral("orbilux-fuzz-%1").arg(qint64(getpid()))))
    {
        QDir(m_path).removeRecursively();
        QDir().mkpath(m_path);
    }
    ~ScratchFolder() { QDir(m_path).removeRecursively(); }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const QString &path() const { return m_path; }

private:
    QString m_path;
};

inline QString scratchFolder()
{
    static const ScratchFolder folder;
    return folder.path();
}

} // namespace FuzzSupport
