#include "SavedFileWork.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Holds the work thread in a request of its own until opened, so that the
// requests of a case all wait before any runs.
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only a guard against waiting for ever.
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

} // namespace

// Requests run one after another in the order asked, off the GUI thread; one
// of a file's key not begun yet is answered by the run already waiting; a
// form closed before its request ran hears nothing, and its `done`, which
// would reach into the form, is not called.
TEST(SavedFileWork, RequestsRunInOrderOffTheGuiThreadMergedByKeyAndHeardByLiveFormsOnly)
{
    struct Request
    {
        const char *name;
        const char *key;
        bool formClosed;
    };
    struct Case
    {
        const char *what;
        std::vector<Request> requests;
        QStringList runs;
        QStringList heard;
    };
    const Case cases[] = {
        {"in the order asked", {{"a", "", false}, {"b", "", false}, {"c", "", false}}, {"a", "b", "c"}, {"a", "b", "c"}},
        {"one file's requests run once",
         {{"a", "one", false}, {"b", "two", false}, {"c", "one", false}},
         {"a", "b"},
         {"a", "c", "b"}},
        {"a closed form hears nothing",
         {{"a", "", true}, {"b", "one", true}, {"c", "one", false}, {"d", "", false}},
         {"a", "b", "d"},
         {"c", "d"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SavedFileWork::waitForIdle();
        QCoreApplication::sendPostedEvents();
        QStringList runs;
        QStringList heard;
        bool onGuiThread = false;
        std::mutex runsMutex;
        auto gate = std::make_shared<Gate>();
        QObject gateForm;
        SavedFileWork::run(&gateForm, [gate] { gate->pass(); return true; }, [](bool) {});
        std::vector<std::unique_ptr<QObject>> forms;
        for (const Request &request : c.requests) {
            forms.push_back(std::make_unique<QObject>());
            QObject *form = forms.back().get();
            form->setObjectName(QString::fromLatin1(request.name));
            const QString name = QString::fromLatin1(request.name);
            SavedFileWork::run(
                form,
                [&, name] {
                    std::lock_guard<std::mutex> lock(runsMutex);
                    runs << name;
                    onGuiThread = onGuiThread || QThread::currentThread() == QCoreApplication::instance()->thread();
                    return true;
                },
                [&heard, form](bool ran) {
                    EXPECT_TRUE(ran);
                    heard << form->objectName();
                },
                QString::fromLatin1(request.key));
        }
        for (size_t i = 0; i < forms.size(); ++i) {
            if (c.requests[i].formClosed)
                forms[i].reset();
        }
        gate->open();
        SavedFileWork::waitForIdle();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(heard, c.heard);
        EXPECT_FALSE(onGuiThread);
    }
}
