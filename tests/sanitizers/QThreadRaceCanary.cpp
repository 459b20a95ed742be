// A plain data race inside a QThread's run(). The ThreadSanitizer build must
// report it with the project's suppressions in force: an entry that matched
// every QThread (its start lies in Qt Core) once hid all such races.
#include <QThread>

#include <cstdio>

namespace {

int shared = 0;

class Racer : public QThread
{
protected:
    void run() override
    {
        for (int i = 0; i < 1000; ++i)
            ++shared;
    }
};

} // namespace

int main()
{
    Racer racer;
    racer.start();
    for (int i = 0; i < 1000; ++i)
        ++shared;
    racer.wait();
    std::printf("%d\n", shared);
    return 0;
}
