/*
 * Validates a document's bytes against a schema file, either on the caller's thread or, when a
 * stop function is given, on a thread of its own. The caller then waits on a SharedCheck, asking
 * the stop function between short waits. A finished check leaves its result there and is joined; a
 * stopped one is marked abandoned and its thread handed to AbandonedChecks, which joins it later.
 * The shared pointer keeps the texts, the mutex and the flags alive for whichever side ends last.
 */
#include "TagEditorSchema.h"

#include <QAbstractMessageHandler>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QXmlSchema>
#include <QXmlSchemaValidator>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The validator's own messages would go to the console; the caller reports
// the outcome itself.
class SilentHandler : public QAbstractMessageHandler
{
protected:
    void handleMessage(QtMsgType, const QString &, const QUrl &, const QSourceLocation &) override {}
};

// The check without a stop function does not run it.
std::function<void()> &hold()
{
    static std::function<void()> held;
    return held;
}

// What a check on its own thread and the thread waiting for it share.
struct SharedCheck {
    // Both texts are filled before the thread starts and left unchanged after, so they are read
    // without the mutex.
    QByteArray schemaText;
    QByteArray document;
    // Atomic, as the validator's reads look at it without taking the mutex.
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by the mutex, as is the result.
    bool done = false;
    TagEditorSchema::Result result = TagEditorSchema::Result::DocumentInvalid;
};

// The document as the validator reads it: an abandoned check's reading
// ends, which ends its parse.
class AbandonableText : public QBuffer
{
public:
    explicit AbandonableText(const std::shared_ptr<SharedCheck> &check) : m_check(check)
    {
        setData(check->document);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_check->abandoned.load(std::memory_order_acquire))
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    std::shared_ptr<SharedCheck> m_check;
};

TagEditorSchema::Result validate(const QByteArray &schemaText, QIODevice *document)
{
    // Declared before the schema and the validator, which point at it, so that it outlives both.
    SilentHandler handler;
    QXmlSchema schema;
    schema.setMessageHandler(&handler);
    if (!schema.load(schemaText) || !schema.isValid())
        return TagEditorSchema::Result::SchemaInvalid;
    QXmlSchemaValidator validator(schema);
    validator.setMessageHandler(&handler);
    return validator.validate(document) ? TagEditorSchema::Result::Valid : TagEditorSchema::Result::DocumentInvalid;
}

// The checks a stop left running, joined before the application's objects
// go (Qt's schema classes keep state of their own) or at the latest when
// the process exits.
class AbandonedChecks
{
public:
    static AbandonedChecks &instance()
    {
        static AbandonedChecks checks;
        return checks;
    }
    ~AbandonedChecks() { joinAll(); }

    void add(std::thread thread)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.push_back(std::move(thread));
        // Registered once, by the first add that finds an application object; without one the
        // joining is left to the destructor or an explicit wait.
        if (!m_postRoutineAdded && QCoreApplication::instance()) {
            m_postRoutineAdded = true;
            qAddPostRoutine([] { AbandonedChecks::instance().joinAll(); });
        }
    }

    void joinAll()
    {
        // Swapped out under the lock but joined outside it, so that add() need not wait for a long
        // check to end.
        std::list<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            threads.swap(m_threads);
        }
        for (std::thread &thread : threads)
            thread.join();
    }

private:
    std::mutex m_mutex;
    std::list<std::thread> m_threads;
    bool m_postRoutineAdded = false;
};

bool readSchema(const QString &schemaPath, QByteArray &text)
{
    QFile file(schemaPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    text = file.readAll();
    return true;
}

} // namespace

TagEditorSchema::Result TagEditorSchema::check(const QString &schemaPath, const QByteArray &document)
{
    QByteArray schemaText;
    if (!readSchema(schemaPath, schemaText))
        return Result::SchemaUnreadable;
    QBuffer text;
    text.setData(document);
    text.open(QIODevice::ReadOnly);
    return validate(schemaText, &text);
}

TagEditorSchema::Result TagEditorSchema::check(const QString &schemaPath, const QByteArray &document,
                                               const std::function<bool()> &stopped)
{
    if (!stopped)
        return check(schemaPath, document);
    auto shared = std::make_shared<SharedCheck>();
    if (!readSchema(schemaPath, shared->schemaText))
        return Result::SchemaUnreadable;
    shared->document = document;
    // The hold is copied here on the caller's thread, so the new thread does not touch the static
    // one.
    std::thread thread([shared, held = hold()] {
        if (held)
            held();
        Result result = Result::Stopped;
        // A check abandoned during the hold skips validation altogether.
        if (!shared->abandoned.load(std::memory_order_acquire)) {
            AbandonableText text(shared);
            text.open(QIODevice::ReadOnly);
            result = validate(shared->schemaText, &text);
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = result;
        shared->done = true;
        shared->ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->done) {
        // Asked before each wait, so a stop is noticed after roughly 20 ms although nothing
        // signals it. A check already done wins over a stop, because the loop tests that first.
        if (stopped()) {
            shared->abandoned.store(true, std::memory_order_release);
            lock.unlock();
            // Destroying a std::thread that is still joinable would terminate the process, so its
            // ownership moves on before the return.
            AbandonedChecks::instance().add(std::move(thread));
            return Result::Stopped;
        }
        shared->ended.wait_for(lock, std::chrono::milliseconds(20));
    }
    const Result result = shared->result;
    lock.unlock();
    // The result is stored as the thread's last work, so this join is brief.
    thread.join();
    return result;
}

void TagEditorSchema::waitForAbandonedChecks()
{
    AbandonedChecks::instance().joinAll();
}

void TagEditorSchema::setHold(std::function<void()> held)
{
    hold() = std::move(held);
}
