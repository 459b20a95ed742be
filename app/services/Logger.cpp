/*
 * Writes a process-wide log file one line at a time from many threads. A starter checks the level,
 * takes the lifetime lock shared and hands it to a LogLine, which locks the logger's mutex and
 * writes the header; streamed values follow, and the destructor ends the line, flushes it and
 * releases both locks. Creating or destroying the logger takes the lifetime lock exclusively and
 * so waits for open lines. The order is always lifetime lock first, then mutex.
 */
#include "Logger.h"

#include "SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <chrono>
#include <shared_mutex>

namespace {

// The logger may be replaced (reinit) while worker threads write lines. An open
// line holds this lock shared; replacing the logger holds it exclusively, so no
// line ever touches a deleted logger.
std::shared_timed_mutex s_lifetimeLock;
std::atomic<Logger *> s_instance{nullptr};

// Level of the current logger, readable without any lock so that a disabled
// line costs one comparison. Disabled when no logger exists.
std::atomic<int> s_level{Logger::Disabled};

// A line started while this thread already has a line open (a Qt message raised
// inside a << chain, for instance) would wait for its own lock forever.
thread_local bool t_lineOpen = false;

// Bounded wait for the log's locks on this thread; -1 waits without limit.
thread_local int t_lockTimeout = -1;

// Returns false only when the thread's time limit runs out, and then nothing is held. A limit of 0
// makes an attempt without waiting.
bool lockLifetimeShared()
{
    if (t_lockTimeout < 0) {
        s_lifetimeLock.lock_shared();
        return true;
    }
    return s_lifetimeLock.try_lock_shared_for(std::chrono::milliseconds(t_lockTimeout));
}

} // namespace

// Takes ownership of the device. The stream stays null when logging is disabled or the device does
// not open; lines then still lock and unlock but write nothing.
Logger::Logger(QIODevice *device, int level)
    : m_device(device), m_level(level), m_mutex(new QMutex)
{
    if (m_level != Disabled && m_device && m_device->open(QIODevice::Append))
        m_stream = new QTextStream(m_device);
}

Logger::~Logger()
{
    // The stream goes first, because its destructor may still flush text into the device.
    delete m_stream;
    if (m_device) {
        m_device->close();
        delete m_device;
    }
    delete m_mutex;
}

// An existing logger is kept and the settings are not read again; use reinit for that. True means
// that a logger exists, not that its file could be opened.
bool Logger::init()
{
    std::unique_lock<std::shared_timed_mutex> guard(s_lifetimeLock);
    if (s_instance)
        return true;

    SettingsStore *settings = SettingsStore::instance();
    QString folder = settings->value(QStringLiteral("General/Log_path")).toString();
    // With a folder that does not exist, the bare file name is used, which is relative to the
    // working directory.
    if (!QDir(folder).exists())
        folder.clear();
    const QString name = settings->value(QStringLiteral("General/Log_name")).toString();
    const QString fileName = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
    // Text that is not a number converts to 0, which is Failure and not Disabled.
    const int level = settings->value(QStringLiteral("General/Log_level")).toInt();

    s_instance = new Logger(new QFile(fileName), level);
    // Published last: until then the level is Disabled, so a line started while the settings are
    // read returns before it reaches the lock held here.
    s_level.store(level, std::memory_order_release);
    return true;
}

// Waits without limit for open lines, whatever the thread's timeout. Calling it while this thread
// has a line open would wait forever.
void Logger::destroy()
{
    std::unique_lock<std::shared_timed_mutex> guard(s_lifetimeLock);
    s_level.store(Disabled, std::memory_order_release);
    delete s_instance.exchange(nullptr);
}

// The lock is released between the two steps, so lines started in that gap are dropped.
void Logger::reinit()
{
    destroy();
    init();
}

void Logger::setThreadLockTimeout(int milliseconds)
{
    t_lockTimeout = milliseconds < 0 ? -1 : milliseconds;
}

// Takes no lock, so the pointer is valid only until the next destroy or reinit.
Logger *Logger::instance()
{
    return s_instance.load(std::memory_order_acquire);
}

QString Logger::levelName(int level)
{
    switch (level) {
    case Disabled: return QStringLiteral("Disabled");
    case Failure: return QStringLiteral("FAILURE");
    case Error: return QStringLiteral("ERROR");
    case Warn: return QStringLiteral("WARN");
    case Info: return QStringLiteral("INFO");
    case Debug: return QStringLiteral("DEBUG");
    default: return QString();
    }
}

void Logger::flush()
{
    if (m_stream)
        m_stream->flush();
}

LogLine Logger::failure() { return startLine(Failure); }
LogLine Logger::error() { return startLine(Error); }
LogLine Logger::warn() { return startLine(Warn); }
LogLine Logger::info() { return startLine(Info); }
LogLine Logger::debug() { return startLine(Debug); }

// Higher levels are more detailed: at Warn (2) an Info line (3) is dropped because 2 < 3, while an
// Error line (1) passes. A dropped line is a disabled LogLine that holds no lock and ignores what
// is streamed into it.
LogLine Logger::startLine(int level)
{
    if (s_level.load(std::memory_order_acquire) < level || t_lineOpen)
        return LogLine(nullptr, nullptr, level, false);

    // Held until the line ends (released in ~LogLine).
    if (!lockLifetimeShared())
        return LogLine(nullptr, nullptr, level, false);
    Logger *logger = s_instance.load(std::memory_order_acquire);
    // Checked again under the lock, since the logger may have been replaced or destroyed after the
    // first test.
    if (!logger || logger->m_level < level) {
        s_lifetimeLock.unlock_shared();
        return LogLine(nullptr, nullptr, level, false);
    }
    return LogLine(logger, logger->m_mutex, level, true);
}

// An enabled line expects the caller to hold the lifetime lock shared and takes over its release.
// If the mutex cannot be had in time, that lock is given back here, as the destructor skips
// disabled lines.
LogLine::LogLine(Logger *logger, QMutex *mutex, int level, bool enabled)
    : m_logger(logger), m_level(level), m_mutex(mutex), m_enabled(enabled && logger && mutex)
{
    if (!m_enabled)
        return;
    if (t_lockTimeout < 0) {
        m_mutex->lock();
    } else if (!m_mutex->tryLock(t_lockTimeout)) {
        m_enabled = false;
        s_lifetimeLock.unlock_shared();
        return;
    }
    t_lineOpen = true;
    if (m_logger->m_stream) {
        *m_logger->m_stream << QStringLiteral("[ %1 ] %2 : ")
                                   .arg(QDateTime::currentDateTime().toString(Qt::TextDate),
                                        Logger::levelName(m_level));
    }
}

LogLine::LogLine(LogLine &&other) noexcept
    : m_logger(other.m_logger), m_level(other.m_level), m_mutex(other.m_mutex), m_enabled(other.m_enabled)
{
    // Leaves the locks with the new object alone, so they are released once.
    other.m_enabled = false;
}

// Has to run on the thread that started the line, because the locks and the open-line mark belong
// to that thread.
LogLine::~LogLine()
{
    if (!m_enabled)
        return;
    if (QTextStream *stream = m_logger->m_stream) {
        *stream << '\n';
        stream->flush();
    }
    // The mutex belongs to the logger, so it is released before the lifetime lock; after that lock
    // is gone, the logger may be deleted.
    m_mutex->unlock();
    t_lineOpen = false;
    s_lifetimeLock.unlock_shared();
}

void LogLine::write(const QString &text)
{
    if (m_enabled && m_logger->m_stream)
        *m_logger->m_stream << text;
}

LogLine &LogLine::operator<<(const QString &value) { write(value); return *this; }
// These overloads test the flag before converting, so a disabled line does not pay for building
// strings.
LogLine &LogLine::operator<<(const char *value) { if (m_enabled) write(QString::fromUtf8(value)); return *this; }
LogLine &LogLine::operator<<(const QByteArray &value) { if (m_enabled) write(QString::fromUtf8(value)); return *this; }
LogLine &LogLine::operator<<(char value) { if (m_enabled) write(QString(QChar::fromLatin1(value))); return *this; }
LogLine &LogLine::operator<<(QChar value) { if (m_enabled) write(QString(value)); return *this; }
LogLine &LogLine::operator<<(short value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(unsigned short value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(int value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(unsigned int value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(long value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(unsigned long value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(long long value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(unsigned long long value) { if (m_enabled) write(QString::number(value)); return *this; }
LogLine &LogLine::operator<<(float value) { return *this << double(value); }
// Six significant digits: 0.1234567 is written as 0.123457 and 1234567.0 as 1.23457e+06.
LogLine &LogLine::operator<<(double value) { if (m_enabled) write(QString::number(value, 'g', 6)); return *this; }

LogLine &LogLine::operator<<(const QRect &value)
{
    if (m_enabled) {
        // QRect's right and bottom are the last pixels inside: a 10 by 20 rectangle at the origin
        // gives "( 0, 0 ; 9, 19 )".
        write(QStringLiteral("( %1, %2 ; %3, %4 )")
                  .arg(value.left()).arg(value.top()).arg(value.right()).arg(value.bottom()));
    }
    return *this;
}

LogLine &LogLine::operator<<(const QSize &value)
{
    if (m_enabled)
        write(QStringLiteral("( %1, %2 )").arg(value.width()).arg(value.height()));
    return *this;
}
