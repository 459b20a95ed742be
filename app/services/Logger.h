#pragma once

#include <QByteArray>
#include <QChar>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>

class QIODevice;
class QMutex;
class QTextStream;
class LogLine;

// The process-wide log file. Lines are started with one of the static line
// starters and ended when the returned LogLine goes out of scope.
class Logger
{
public:
    enum Level { Disabled = -1, Failure = 0, Error = 1, Warn = 2, Info = 3, Debug = 4 };

    Logger(QIODevice *device, int level);
    ~Logger();

    static bool init();
    static void destroy();
    static void reinit();
    static Logger *instance();

    static QString levelName(int level);

    static LogLine failure();
    static LogLine error();
    static LogLine warn();
    static LogLine info();
    static LogLine debug();

    void flush();
    int level() const { return m_level; }

    // Lines of the calling thread wait at most this many milliseconds for the
    // log's locks and write nothing when the time runs out; -1 (the default)
    // waits without limit. For the crash path, where the crashed thread may
    // still hold the lock of a line it never finished.
    static void setThreadLockTimeout(int milliseconds);

private:
    friend class LogLine;
    static LogLine startLine(int level);

    QIODevice *m_device = nullptr;
    int m_level = Disabled;
    QMutex *m_mutex = nullptr;
    QTextStream *m_stream = nullptr;
};

// One line of the log. Holds the logger's lock from the header to the line end,
// so lines of different threads never interleave.
class LogLine
{
public:
    LogLine(Logger *logger, QMutex *mutex, int level, bool enabled);
    LogLine(LogLine &&other) noexcept;
    ~LogLine();

    LogLine(const LogLine &) = delete;
    LogLine &operator=(const LogLine &) = delete;
    LogLine &operator=(LogLine &&) = delete;

    LogLine &operator<<(const QString &value);
    LogLine &operator<<(const char *value);
    LogLine &operator<<(const QByteArray &value);
    LogLine &operator<<(char value);
    LogLine &operator<<(QChar value);
    LogLine &operator<<(short value);
    LogLine &operator<<(unsigned short value);
    LogLine &operator<<(int value);
    LogLine &operator<<(unsigned int value);
    LogLine &operator<<(long value);
    LogLine &operator<<(unsigned long value);
    LogLine &operator<<(long long value);
    LogLine &operator<<(unsigned long long value);
    LogLine &operator<<(float value);
    LogLine &operator<<(double value);
    LogLine &operator<<(const QRect &value);
    LogLine &operator<<(const QSize &value);

    bool isEnabled() const { return m_enabled; }

private:
    void write(const QString &text);

    Logger *m_logger = nullptr;
    int m_level = Logger::Disabled;
    QMutex *m_mutex = nullptr;
    bool m_enabled = false;
};
