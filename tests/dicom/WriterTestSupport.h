
#include "DicomWriter.h"
#pragma once

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <cstring>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// What the writer's tests share: reading back what a save left, and saving
// or opening as another user.
namespace WriterTestSupport {

constexpr uid_t kNobody = 65534;

// Every element of the dataset, long values included, as DCMTK prints it.
inline std::string printed(DcmFileFormat &fileFormat)
{
    DcmDataset *dataset = fileFormat.getDataset();
    dataset->loadAllDataIntoMemory();
    std::ostringstream out;
    dataset->print(out, DCMTypes::PF_showTreeStructure);
    return out.str();
}

inline QByteArray readAllOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

inline struct stat statusOf(const QString &path)
{
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Runs `body` in a child process, as `nobody` when asked; its result, 99
// when the child could not become nobody, -1 when it died.
template <typename Body>
int inChild(bool asNobody, const Body &body)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// What the checks run in a forked child (on a scratch disk, as another
// user) found, passed to the parent through memory they share: a failed
// check names its cause, not an exit status.
class ChildFindings
{
public:
    ChildFindings()
        : m_text(static_cast<char *>(
              ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)))
    {
        if (m_text == MAP_FAILED)
            m_text = nullptr;
        else
            m_text[0] = '\0';
    }
    ~ChildFindings()
    {
        if (m_text)
            ::munmap(m_text, kSize);
    }
    ChildFindings(const ChildFindings &) = delete;
    ChildFindings &operator=(const ChildFindings &) = delete;

    // In the child: keeps the first cause and gives the exit status of a
    // failed check.
    int fail(const std::string &cause)
    {
        if (m_text && m_text[0] == '\0')
            std::strncpy(m_text, cause.c_str(), kSize - 1);
        return 1;
    }

    // In the parent, from the child's exit status: empty where every check
    // passed, else what failed.
    std::string of(int exitStatus) const
    {
        if (exitStatus == 0)
            return std::string();
        if (m_text && m_text[0] != '\0')
            return std::string(m_text, ::strnlen(m_text, kSize));
        return exitStatus < 0 ? "the child died" : "the child ended with status " + std::to_string(exitStatus);
    }

private:
    static constexpr size_t kSize = 4096;
    char *m_text = nullptr;
};

// A refusal's text, or "saved".
inline std::string outcome(const OFCondition &status)
{
    return status.good() ? std::string("saved") : std::string(status.text());
}

// Saves in a child process, as `nobody` when asked: "saved", the refusal,
// or what went wrong.
inline std::string saveInChild(DcmFileFormat &fileFormat, const QString &target, bool asNobody)
{
    ChildFindings found;
    const int result = inChild(asNobody, [&] {
        const OFCondition status = DicomUtils::saveFile(&fileFormat, target, EXS_Unknown, EET_UndefinedLength);
        return status.good() ? 0 : found.fail(status.text());
    });
    switch (result) {
    case 0: return "saved";
    case 99: return "could not become nobody";
    default: return found.of(result);
    }
}

// Whether `nobody` may open the file for reading, for writing: "rw", "r-",
// "-w" or "--".
inline std::string accessOfNobody(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const auto opens = [&](int flags) {
        return inChild(true, [&] {
            const int fd = ::open(name.constData(), flags | O_CLOEXEC);
            return fd >= 0 ? 0 : 1;
        }) == 0;
    };
    return std::string(opens(O_RDONLY) ? "r" : "-") + (opens(O_WRONLY) ? "w" : "-");
}

// A dataset of about `pixelBytes` bytes whose pixel values are all `fill`.
inline void makeImage(DcmFileFormat &fileFormat, const char *patientName, Uint8 fill, unsigned long pixelBytes)
{
    DcmDataset *dataset = fileFormat.getDataset();
    dataset->clear();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1");
    dataset->putAndInsertString(DCM_PatientName, patientName);
    const std::string pixels(pixelBytes, char(fill));
    dataset->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8 *>(pixels.data()), pixelBytes);
}

// A command's standard output, or "<failed>".
inline QByteArray outputOf(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QByteArrayLiteral("<failed>");
    return process.readAllStandardOutput();
}

} // namespace WriterTestSupport
