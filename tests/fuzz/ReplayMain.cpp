// Replays committed inputs through a fuzz target without libFuzzer, so the
// ordinary sanitizer build runs every seed and regression input as a test.
// Arguments: files or folders (read one level deep, in name order).

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replay(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return false;
    }
    const QByteArray bytes = file.readAll();
    std::fprintf(stderr, "replaying %s (%lld bytes)\n", qPrintable(path),
                 static_cast<long long>(bytes.size()));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()),
                           size_t(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const QFileInfo argument(QString::fromLocal8Bit(argv[i]));
        if (argument.isDir()) {
            const QFileInfoList files =
                QDir(argument.filePath()).entryInfoList(QDir::Files, QDir::Name);
            for (const QFileInfo &file : files) {
                ok = replay(file.filePath()) && ok;
                ++replayed;
            }
        } else {
            ok = replay(argument.filePath()) && ok;
            ++replayed;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", replayed);
    // No input at all means the corpus went missing: that is a failure too.
    return ok && replayed > 0 ? 0 : 1;
}
