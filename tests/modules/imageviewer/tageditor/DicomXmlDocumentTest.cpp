#include "TagEditorFixtures.h"

#include "DicomFileRead.h"
#include "ParseBoundedInputStream.h"
#include "DicomXmlDocument.h"
#include "DicomXmlEncodings.h"
#include "MethodController.h"
#include "SystemMemory.h"

#include "../../../dicom/BoundedReadFiles.h"
#include "../../../dicom/DeflatedDicom.h"
#include "../../../dicom/KilledSave.h"
#include "../../../dicom/MisreadMetaHeaders.h"
#include "../../../dicom/SyntheticDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <new>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime has it; GCC ships no header that declares it.
extern "C" void __sanitizer_purge_allocator(void);
#endif

namespace {

// The text after the declaration line, as the editor renders it.
QByteArray renderedBody(DicomXmlDocument &document)
{
    QByteArray text = renderDicomXmlText(document.fileFormat(), document.codec(), 0);
    return text.mid(text.indexOf('\n') + 1);
}

QByteArray withoutNul(QByteArray bytes)
{
    return bytes.replace('\0', QByteArray());
}

QByteArray dcm2xml(const QStringList &options, const QString &path)
{
    return withoutNul(toolOutput(QStringLiteral("dcm2xml"), options + QStringList{path}));
}

// Tag and text of every "element", in document order; the character set
// itself is left out, as a conversion to UTF-8 rewrites it.
QStringList elementTexts(const QDomDocument &dom)
{
    QStringList texts;
    const QDomNodeList elements = dom.elementsByTagName(QStringLiteral("element"));
    for (int i = 0; i < elements.count(); ++i) {
        const QDomElement element = elements.at(i).toElement();
        const QString tag = element.attribute(QStringLiteral("tag"));
        if (tag != QLatin1String("0008,0005"))
            texts << tag + QLatin1Char('=') + element.text();
    }
    return texts;
}

QStringList structureOf(const QDomDocument &dom)
{
    QStringList rows;
    QDomNodeList all = dom.elementsByTagName(QStringLiteral("*"));
    for (int i = 0; i < all.count(); ++i) {
        const QDomElement element = all.at(i).toElement();
        rows << element.tagName() + QLatin1Char(' ') + element.attribute(QStringLiteral("tag"))
                    + QLatin1Char(' ') + element.attribute(QStringLiteral("vr"));
    }
    return rows;
}

} // namespace

TEST(DicomXmlEncodings, TablesMapWholeNamesOnly)
{
    const QStringList names = tagEditorEncodingNames();
    ASSERT_EQ(names.size(), 11);
    EXPECT_EQ(names.first(), QStringLiteral("cp-1251"));
    EXPECT_EQ(names.last(), QStringLiteral("utf-8"));

    // Every name reaches a codec Qt knows, whose own name maps back to it.
    for (const QString &name : names) {
        const QString xmlEncoding = charsetTermToXmlEncoding(encodingNameToCharsetTerm(name));
        QTextCodec *codec = QTextCodec::codecForName(xmlEncoding.toUtf8());
        ASSERT_NE(codec, nullptr) << name.toStdString();
        EXPECT_EQ(codecNameToEncodingName(QString::fromLatin1(codec->name())), name);
    }
    EXPECT_EQ(charsetTermToXmlEncoding(QStringLiteral("ISO_IR 6")), QStringLiteral("UTF-8"));
    EXPECT_EQ(charsetTermToXmlEncoding(QStringLiteral("ISO_IR 192")), QStringLiteral("UTF-8"));
    EXPECT_EQ(codecNameToEncodingName(QStringLiteral("windows-1251")), QStringLiteral("cp-1251"));
    for (const char *unknown : {"iso_ir 100", "ISO 2022 IR 6\\ISO 2022 IR 87", "GB18030", ""})
        EXPECT_TRUE(charsetTermToXmlEncoding(QString::fromLatin1(unknown)).isEmpty()) << unknown;
    EXPECT_TRUE(encodingNameToCharsetTerm(QStringLiteral("Latin-1")).isEmpty());
    EXPECT_TRUE(codecNameToEncodingName(QStringLiteral("Windows-1251")).isEmpty());
}

// The editor's text is DCMTK's own XML writer behind its declaration.
TEST(DicomXmlDocument, RenderingEqualsDcm2xmlAfterTheDeclaration)
{
    for (const char *name : {"CT_small", "MR_small", "MR_small_RLE", "JPEG2000", "rtplan",
                             "waveform_ecg", "nested_priv_SQ", "MR_small_padded", "chrRuss"}) {
        SCOPED_TRACE(name);
        const QString path = sampleFile(QString::fromLatin1(name));
        DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        ASSERT_TRUE(document.ok());
        EXPECT_TRUE(document.parsedCompletely()) << document.parseErrorText().toStdString();
        EXPECT_TRUE(document.linksComplete());
        const QByteArray expected = dcm2xml({QStringLiteral("+M")}, path);
        EXPECT_EQ(renderedBody(document), expected.mid(expected.indexOf('\n') + 1));
    }
}

TEST(DicomXmlDocument, DeclarationNamesTheFilesCharacterSet)
{
    struct Case
    {
        const char *file;
        const char *panelName;
    };
    for (const Case &c : {Case{"CT_small", "latin-1"}, Case{"chrRuss", "cyrillic"},
                          Case{"chrGreek", "greek"}, Case{"chrArab", "arabic"},
                          Case{"chrHbrw", "hebrew"}, Case{"chrX1", "utf-8"}}) {
        SCOPED_TRACE(c.file);
        const QString path = sampleFile(QString::fromLatin1(c.file));
        DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        const QByteArray text = renderDicomXmlText(document.fileFormat(), document.codec(), 0);
        const QByteArray expected = dcm2xml({QStringLiteral("+M")}, path);
        EXPECT_EQ(text.left(text.indexOf('\n')).toLower(),
                  expected.left(expected.indexOf('\n')).toLower());
        EXPECT_EQ(documentEncodingName(document, true), QString::fromLatin1(c.panelName));
    }

    // Without a Specific Character Set the panel's choice decides.
    DicomXmlDocument plain = loadDicomXmlDocument(sampleFile(QStringLiteral("MR_small")),
                                                  QStringLiteral("cp-1251"));
    const QByteArray text = renderDicomXmlText(plain.fileFormat(), plain.codec(), 0);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"));
    EXPECT_EQ(documentEncodingName(plain, false), QStringLiteral("windows-1251"));
    EXPECT_EQ(documentEncodingName(plain, true), QStringLiteral("cp-1251"));
    EXPECT_TRUE(documentEncodingName(DicomXmlDocument(), true).isEmpty());
}

TEST(DicomXmlDocument, TextValuesDecodeAsDcm2xmlConvertsThemToUtf8)
{
    for (const char *name : {"chrArab", "chrFren", "chrFrenMulti", "chrGerm", "chrGreek", "chrHbrw",
                             "chrRuss", "chrX1", "CT_small"}) {
        SCOPED_TRACE(name);
        const QString path = sampleFile(QString::fromLatin1(name));
        const DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        QDomDocument reference;
        ASSERT_TRUE(reference.setContent(dcm2xml({QStringLiteral("+M"), QStringLiteral("+U8")}, path)));
        EXPECT_EQ(elementTexts(document.dom()), elementTexts(reference));
    }

    const QString greek = charsetFile(QStringLiteral("chrGreek"));
    const QString pydicomName = QString::fromUtf8(
        toolOutput(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sys,pydicom;sys.stdout.buffer.write(str(pydicom.dcmread(sys.argv[1]).PatientName).encode('utf-8'))"),
                 greek}));
    EXPECT_EQ(pydicomName, QStringLiteral("Διονυσιος"));
    const DicomXmlDocument document = loadDicomXmlDocument(greek, QStringLiteral("cp-1251"));
    QString shown;
    const QDomNodeList elements = document.dom().elementsByTagName(QStringLiteral("element"));
    for (int i = 0; i < elements.count(); ++i)
        if (elements.at(i).toElement().attribute(QStringLiteral("tag")) == QLatin1String("0010,0010"))
            shown = elements.at(i).toElement().text();
    EXPECT_EQ(shown, pydicomName);
}

// Sets the table lacks are shown with the chosen encoding; DCMTK's own
// conversion differs there, so only the structure is compared.
TEST(DicomXmlDocument, UnknownCharacterSetsKeepTheirStructure)
{
    for (const char *name : {"chrH31", "chrH32", "chrI2", "chrKoreanMulti", "chrJapMulti",
                             "chrJapMultiExplicitIR6", "chrX2", "chrSQEncoding", "chrSQEncoding1"}) {
        SCOPED_TRACE(name);
        const QString path = sampleFile(QString::fromLatin1(name));
        const DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("latin-1"));
        ASSERT_TRUE(document.ok());
        EXPECT_TRUE(document.parsedCompletely());
        QDomDocument reference;
        ASSERT_TRUE(reference.setContent(dcm2xml({QStringLiteral("+M")}, path)));
        EXPECT_EQ(structureOf(document.dom()), structureOf(reference));
    }
}

TEST(DicomXmlDocument, ReencodingUsesTheLoadedBytesWithoutTheFile)
{
    QTemporaryDir dir;
    const QString path = copyInto(dir, charsetFile(QStringLiteral("chrFren")), QStringLiteral("f.dcm"));
    DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(documentEncodingName(document, true), QStringLiteral("latin-1"));
    ASSERT_TRUE(QFile::remove(path));

    const char *raw = nullptr;
    ASSERT_TRUE(document.fileFormat().getDataset()->findAndGetString(DCM_PatientName, raw).good());
    reencodeDicomXmlDocument(document, QStringLiteral("cyrillic"));
    EXPECT_EQ(documentEncodingName(document, true), QStringLiteral("cyrillic"));
    ASSERT_TRUE(document.parsedCompletely());

    const QString expected = QTextCodec::codecForName("ISO-8859-5")->toUnicode(raw);
    QString shown;
    const QDomNodeList elements = document.dom().elementsByTagName(QStringLiteral("element"));
    for (int i = 0; i < elements.count(); ++i)
        if (elements.at(i).toElement().attribute(QStringLiteral("tag")) == QLatin1String("0010,0010"))
            shown = elements.at(i).toElement().text();
    EXPECT_EQ(shown, expected);
    EXPECT_NE(shown, QTextCodec::codecForName("ISO-8859-1")->toUnicode(raw));
}

TEST(DicomXmlDocument, UnreadableFilesGiveAnErrorAndAnEmptyTree)
{
    QTemporaryDir dir;
    const QString notDicom = dir.filePath(QStringLiteral("notes ü.txt"));
    ASSERT_TRUE(writeAllBytes(notDicom, QByteArray("just some words, not a DICOM file\n")));
    const QString truncated = pydicomTestFile(QStringLiteral("MR_truncated.dcm"));
    // DCMTK throws while reading this one.
    const QString throwing = dir.filePath(QStringLiteral("record type.dcm"));
    ASSERT_TRUE(writeAllBytes(throwing, overlongRecordTypeFile()));
    // Nesting sixty thousand items deep, which DCMTK's recursive parse
    // would follow until the stack overflowed.
    const QString nested = dir.filePath(QStringLiteral("nested.dcm"));
    ASSERT_TRUE(
        writeAllBytes(nested, SyntheticDicom::part10("1.2.840.10008.1.2.1", SyntheticDicom::nestedItems(60000))));
    for (const QString &path :
         {notDicom, truncated, dir.filePath(QStringLiteral("missing.dcm")), throwing, nested}) {
        SCOPED_TRACE(path.toStdString());
        const DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        EXPECT_FALSE(document.ok());
        EXPECT_TRUE(document.errorText().startsWith(QStringLiteral("Error (")));
        EXPECT_TRUE(document.errorText().endsWith(QStringLiteral(") reading file ") + path));
        EXPECT_TRUE(document.dom().isNull() || document.dom().documentElement().isNull());
    }

    // A path outside ASCII reaches the file.
    const QString accented = copyInto(dir, pydicomTestFile(QStringLiteral("CT_small.dcm")),
                                      QStringLiteral("Ärztebrief é.dcm"));
    EXPECT_TRUE(loadDicomXmlDocument(accented, QStringLiteral("cp-1251")).ok());
}

// A file a killed save left half new names the original the save kept
// beside it, so that the user can put it back: in its refusal where it does
// not read, beside the document where it reads with half its pixels wrong.
// Put back, the file reads as any other.
TEST(DicomXmlDocument, AFileLeftByAKilledSaveNamesTheOriginalKeptBesideIt)
{
    for (const bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "reads whole" : "does not read");
        QTemporaryDir dir;
        const KilledSave::Left left =
            KilledSave::leave(dir.path(), QStringLiteral("IM 1"), "2", QStringLiteral("Ab12Cz"), readable);
        ASSERT_FALSE(left.file.isEmpty());
        const QString note = QStringLiteral("an unfinished save kept its original in ") + left.original
                             + QStringLiteral("; the new content it wrote is in ") + left.newContent
                             + KilledSave::putBackHint();
        const DicomXmlDocument document = loadDicomXmlDocument(left.file, QStringLiteral("cp-1251"));
        EXPECT_EQ(document.ok(), readable);
        EXPECT_EQ(document.keptOriginalNote(), note);
        if (!readable) {
            EXPECT_TRUE(document.errorText().endsWith(QStringLiteral(") reading file ") + left.file
                                                      + QStringLiteral("; ") + note))
                << document.errorText().toStdString();
        }

        ASSERT_TRUE(QFile::remove(left.file));
        ASSERT_TRUE(QFile::rename(left.original, left.file));
        const DicomXmlDocument putBack = loadDicomXmlDocument(left.file, QStringLiteral("cp-1251"));
        EXPECT_TRUE(putBack.ok());
        EXPECT_EQ(putBack.keptOriginalNote(), QString());
    }
}

// Opened through another name of the file (a hard link in another folder),
// a file a killed save left half new names the original the save kept beside
// the name it saved.
TEST(DicomXmlDocument, AFileLeftByAKilledSaveIsNamedThroughItsOtherName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("saved")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("other")));
    const KilledSave::Left left = KilledSave::leave(dir.filePath(QStringLiteral("saved")), QStringLiteral("IM 1"), "2",
                                                    QStringLiteral("Ab12Cz"), true);
    ASSERT_FALSE(left.file.isEmpty());
    const QString other = dir.filePath(QStringLiteral("other/IM 1"));
    if (!KilledSave::markAndLink(left, other))
        GTEST_SKIP() << "the file system keeps no user attributes";
    const DicomXmlDocument document = loadDicomXmlDocument(other, QStringLiteral("cp-1251"));
    EXPECT_TRUE(document.ok());
    EXPECT_EQ(document.keptOriginalNote(), QStringLiteral("an unfinished save kept its original in ") + left.original
                                               + QStringLiteral("; the new content it wrote is in ") + left.newContent
                                               + KilledSave::putBackHint());
}

namespace {

// Peak resident memory of this process since the last reset, in bytes;
// -1 where the system does not tell.
qint64 residentPeakSinceReset(bool reset)
{
    if (reset) {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            return -1;
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

} // namespace

// A deflated dataset keeps no value in the file, so the editor inflated all
// of it: a 4 MB file of 65535 x 65535 zeros took a minute and gigabytes, a
// 1 MB one with a private value of 1 GiB of zeros took 20 s and 2 GB. Such a
// file is read under the budget of the viewer's header read and refused
// naming the cause, with no more inflated than that budget; a deflated file
// within it opens and shows as DCMTK renders it.
TEST(DicomXmlDocument, ADeflatedFileInflatesNoFurtherThanAHeaderReadMay)
{
    using namespace SyntheticDicom;
    QTemporaryDir dir;
    const quint32 side = 65535;
    struct Case
    {
        const char *name;
        QByteArray file;
    };
    const Case hostile[] = {
        {"65535 x 65535 zeros",
         DeflatedDicom::fileWithZeros(imageHeader(quint16(side), quint16(side), 1, 8), 0x7FE0, 0x0010, "OB",
                                      side * side + 1)},
        {"a private value of 1 GiB of zeros",
         DeflatedDicom::fileWithZeros(imageHeader(4, 4, 1, 8) + element(0x0029, 0x0010, "LO", "HOSTILE"), 0x0029,
                                      0x1010, "OB", 1u << 30, element(0x7FE0, 0x0010, "OB", QByteArray(16, '\0')))},
    };
    for (const Case &c : hostile) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeAllBytes(path, c.file));
        ASSERT_LT(c.file.size(), 5 << 20);

        const qint64 before = residentPeakSinceReset(true);
        const offile_off_t taken = StackBound::bytesTaken();
        const DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        EXPECT_LE(StackBound::bytesTaken() - taken, DicomFileRead::headerBudget(path));
        // What DCMTK reserves for a value of that length is never touched
        // past the budget; the sanitizer's own bookkeeping of the reserved
        // block stays well below the inflated size too.
        if (before > 0) {
            EXPECT_LT(residentPeakSinceReset(false) - before, qint64(768) << 20);
        }
        EXPECT_FALSE(document.ok());
        EXPECT_EQ(document.errorText(),
                  QStringLiteral("Error (Deflated dataset inflates past what may be read) reading file ") + path);
    }

    // pydicom's deflated image, and one holding a private value of 16 MiB.
    const QString ordinary = dir.filePath(QStringLiteral("ordinary.dcm"));
    ASSERT_TRUE(writeAllBytes(ordinary, DeflatedDicom::fileWithZeros(imageHeader(4, 4, 1, 8), 0x0029, 0x1010, "OB",
                                                                     16u << 20,
                                                                     element(0x7FE0, 0x0010, "OB", QByteArray(16, 'x')))));
    for (const QString &path : {pydicomTestFile(QStringLiteral("image_dfl.dcm")), ordinary}) {
        SCOPED_TRACE(path.toStdString());
        DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        ASSERT_TRUE(document.ok()) << document.errorText().toStdString();
        EXPECT_TRUE(document.parsedCompletely());
        EXPECT_TRUE(document.linksComplete());
        const QByteArray expected = dcm2xml({QStringLiteral("+M")}, path);
        EXPECT_EQ(renderedBody(document), expected.mid(expected.indexOf('\n') + 1));
    }
}

namespace {

// A megabyte of 16-bit samples as a smooth series gives them: a ramp with
// one noisy sample in 64, which deflate takes to about 47:1.
QByteArray rampChunk()
{
    QByteArray chunk(1 << 20, '\0');
    quint32 state = 12345;
    for (int k = 0; k < chunk.size() / 2; ++k) {
        state = state * 1103515245u + 12345u;
        chunk[2 * k] = char(k % 64 != 0 ? (k >> 9) & 0xFF : (state >> 16) & 0xFF);
        chunk[2 * k + 1] = char((k >> 12) & 0x0F);
    }
    return chunk;
}

} // namespace

// Real deflated files inflate far past their size, all of it pixels: a CT of
// a few megabytes opens with its hundreds of megabytes of frames. A file of a
// few kilobytes inflating to millions of empty elements is refused, after
// the elements a read may meet, with that cause.
TEST(DicomXmlDocument, DeflatedFilesOpenAsFarAsTheirPixelsAndNoFurther)
{
    using namespace SyntheticDicom;
    QTemporaryDir dir;
    const QByteArray chunk = DeflatedDicom::piece(rampChunk());
    struct Case
    {
        const char *name;
        int frames;
    };
    const Case cases[] = {
        {"CT of 200 frames of 512 x 512", 200},
        {"CT of 400 frames of 512 x 512", 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const quint32 length = quint32(c.frames) * 512 * 512 * 2;
        QByteArray head = imageHeader(512, 512, 1, 16, QByteArray::number(c.frames)) + tag(0x7FE0, 0x0010, 0);
        head.chop(4);
        head += QByteArray("OW\0\0", 4);
        appendLittle(head, length, 4);
        QByteArray compressed = DeflatedDicom::piece(head);
        for (quint32 megabyte = 0; megabyte < length >> 20; ++megabyte)
            compressed += chunk;
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeAllBytes(path, part10(DeflatedDicom::Syntax, compressed + DeflatedDicom::end())));
        ASSERT_GT(qint64(length), QFileInfo(path).size() + (qint64(64) << 20));

        DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        ASSERT_TRUE(document.ok()) << document.errorText().toStdString();
        DcmElement *pixels = nullptr;
        ASSERT_TRUE(document.fileFormat().getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
        EXPECT_EQ(pixels->getLength(), length);
        QFile::remove(path);
    }

    const QString flood = dir.filePath(QStringLiteral("flood"));
    ASSERT_TRUE(writeAllBytes(flood, part10(DeflatedDicom::Syntax, DeflatedDicom::piece(imageHeader(4, 4, 1, 8))
                                                                       + DeflatedDicom::zeros(32u << 20)
                                                                       + DeflatedDicom::end())));
    ASSERT_LT(QFileInfo(flood).size(), 64 << 10);
    std::packaged_task<QString()> task([&] { return loadDicomXmlDocument(flood, QStringLiteral("cp-1251")).errorText(); });
    std::future<QString> errorText = task.get_future();
    std::thread(std::move(task)).detach();
    if (errorText.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "the flood holds the read";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(errorText.get(),
              QStringLiteral("Error (Dataset holds more elements than may be read) reading file ") + flood);
}

// The tag editor reads the whole file under the readers' bounds: valid
// files at their edge open, and a flood of private creators, whose look-ups
// the parse would walk for seconds, is refused with its cause.
TEST(DicomXmlDocument, FilesAtTheEdgeOfTheReadBoundsOpenAndFloodsAreRefused)
{
    using namespace SyntheticDicom;
    QTemporaryDir dir;
    QByteArray comment;
    while (comment.size() < 5000)
        comment += "a comment.";
    // A binary segmentation's frames deflate to 1000:1: its declared pixels
    // are read whole however far they deflated.
    constexpr quint32 Frames = 2048;
    constexpr quint32 SegmentationBytes = Frames * 512 * 512 / 8;
    struct Case
    {
        const char *name;
        QByteArray file;
        QString error;
    };
    const Case cases[] = {
        {"deflated, with a comment (LT) of 5 000 bytes",
         DeflatedDicom::file(imageHeader(4, 4, 1, 8) + element(0x0020, 0x4000, "LT", comment)
                             + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'))),
         QString()},
        {"deflated segmentation of 2 048 frames of 512 x 512 at one bit",
         DeflatedDicom::fileWithZeros(imageHeader(512, 512, 1, 1, QByteArray::number(Frames)), 0x7FE0, 0x0010, "OB",
                                      SegmentationBytes),
         QString()},
        // The pixels a header declares are taken by its Pixel Data alone.
        {"deflated, 96 MiB of text after a small Pixel Data under a header declaring 2 GiB",
         DeflatedDicom::fileWithZeros(imageHeader(32768, 32768, 1, 16)
                                          + element(0x7FE0, 0x0010, "OW", QByteArray(64, '\0'))
                                          + element(0x7FE1, 0x0010, "LO", "HOSTILE"),
                                      0x7FE1, 0x1010, "UT", 96u << 20),
         QString::fromLatin1(StackBound::overBudgetCondition().text())},
        {"30 480 private creators before 45 045 private elements without one",
         BoundedReadFiles::creatorFlood(30480, 45045),
         QString::fromLatin1(StackBound::creatorLookupsCondition().text())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeAllBytes(path, c.file));
        std::packaged_task<DicomXmlDocument()> task([&] { return loadDicomXmlDocument(path, QStringLiteral("cp-1251")); });
        std::future<DicomXmlDocument> loaded = task.get_future();
        std::thread(std::move(task)).detach();
        if (loaded.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            ADD_FAILURE() << "the read hangs";
            std::fflush(nullptr);
            std::_Exit(1);
        }
        DicomXmlDocument document = loaded.get();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(document.errorText(), QStringLiteral("Error (") + c.error + QStringLiteral(") reading file ") + path);
            continue;
        }
        ASSERT_TRUE(document.ok()) << document.errorText().toStdString();
        if (QByteArray(c.name).startsWith("deflated segmentation")) {
            DcmElement *pixels = nullptr;
            ASSERT_TRUE(document.fileFormat().getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
            EXPECT_EQ(pixels->getLength(), SegmentationBytes);
            ASSERT_GT(qint64(SegmentationBytes), QFileInfo(path).size() * 256);
        } else {
            OFString value;
            ASSERT_TRUE(document.fileFormat().getDataset()->findAndGetOFStringArray(DCM_ImageComments, value).good());
            EXPECT_EQ(QByteArray(value.c_str()), comment);
        }
        QFile::remove(path);
    }
}

// The tag editor's read counts elements in the byte order DCMTK reads them:
// a big-endian file's sequence of VR UN, which DCMTK reads in little endian,
// and a big-endian file named by a transfer syntax UID padded with a space
// are refused with the cause out of tag order and open in it. Zeros ending
// the meta header stay where DCMTK's own read keeps them.
TEST(DicomXmlDocument, FilesReadInTheByteOrderAndMetaHeaderDcmtkReads)
{
    QTemporaryDir dir;
    constexpr int Count = 24000;
    const QByteArray paddedBig("1.2.840.10008.1.2.2 ");
    struct Case
    {
        const char *name;
        QByteArray file;
        bool opens;
    };
    const Case cases[] = {
        {"a sequence of VR UN, out of order", BoundedReadFiles::unknownSequenceInBigEndian(Count, false), false},
        {"a sequence of VR UN, in order", BoundedReadFiles::unknownSequenceInBigEndian(Count, true), true},
        {"a padded syntax UID, out of order", BoundedReadFiles::bigEndianOfSyntax(paddedBig, Count, false), false},
        {"a padded syntax UID, in order", BoundedReadFiles::bigEndianOfSyntax(paddedBig, Count, true), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeAllBytes(path, c.file));
        DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        if (c.opens) {
            EXPECT_TRUE(document.ok()) << document.errorText().toStdString();
        } else {
            EXPECT_EQ(document.errorText(), QStringLiteral("Error (")
                          + QString::fromLatin1(StackBound::outOfOrderCondition().text())
                          + QStringLiteral(") reading file ") + path);
        }
    }
    for (const char *name : {"CT_small.dcm", "MR_small_bigendian.dcm"}) {
        SCOPED_TRACE(name);
        QFile original(pydicomDataPath(QStringLiteral("test_files/") + QString::fromLatin1(name)));
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(writeAllBytes(path, BoundedReadFiles::withZerosEndingTheMetaHeader(original.readAll(), 16)));
        DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        ASSERT_TRUE(document.ok()) << document.errorText().toStdString();
        const QByteArray expected = dcm2xml({QStringLiteral("+M")}, path);
        EXPECT_EQ(renderedBody(document), expected.mid(expected.indexOf('\n') + 1));
    }
}

// A meta header that makes DCMTK misread the dataset to within a few zero
// bytes of the file's end fails DCMTK's read: the editor refuses the file
// with DCMTK's cause, and opens the dataset named soundly.
TEST(DicomXmlDocument, AMetaHeaderThatMisreadsTheDatasetToItsEndIsRefusedWithDcmtksCause)
{
    QTemporaryDir dir;
    for (const QByteArray &variant : MisreadMetaHeaders::variants()) {
        SCOPED_TRACE(variant.constData());
        const QString path = dir.filePath(QString::fromLatin1(variant));
        ASSERT_TRUE(writeAllBytes(path, MisreadMetaHeaders::file(variant)));
        const DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
        EXPECT_FALSE(document.ok());
        EXPECT_EQ(document.errorText(), QStringLiteral("Error (") + QString::fromLatin1(OFCondition(EC_StreamNotifyClient).text())
                                            + QStringLiteral(") reading file ") + path);
    }
    const QString path = dir.filePath(QStringLiteral("sound"));
    ASSERT_TRUE(writeAllBytes(path, MisreadMetaHeaders::file(QByteArray(), true)));
    const DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("cp-1251"));
    EXPECT_TRUE(document.ok()) << document.errorText().toStdString();
}

TEST(DicomXmlDocument, DtdAcceptsEveryUneditedRendering)
{
    QTemporaryDir dir;
    for (const char *name : {"CT_small", "MR_small", "MR_small_RLE", "JPEG2000", "rtplan",
                             "waveform_ecg", "nested_priv_SQ", "chrRuss", "chrGreek"}) {
        SCOPED_TRACE(name);
        const DicomXmlDocument document =
            loadDicomXmlDocument(sampleFile(QString::fromLatin1(name)), QStringLiteral("cp-1251"));
        const QString xml = dir.filePath(QStringLiteral("r.xml"));
        ASSERT_TRUE(writeAllBytes(xml, document.dom().toByteArray(1)));
        int exitCode = -1;
        toolOutput(QStringLiteral("xmllint"),
                {QStringLiteral("--noout"), QStringLiteral("--dtdvalid"),
                 QStringLiteral("/usr/share/dcmtk/dcm2xml.dtd"), xml},
                &exitCode);
        EXPECT_EQ(exitCode, 0);
    }
}

// A document handed on (returned, assigned) keeps its loaded file, where a
// copy of DCMTK's file format would hold every element twice for a while; a
// copy of the document has a file of its own, which its links resolve in.
TEST(DicomXmlDocument, AMoveHandsOverTheLoadedFileAndACopyCopiesIt)
{
    DicomXmlDocument loaded = loadDicomXmlDocument(sampleFile(QStringLiteral("CT_small")), QStringLiteral("cp-1251"));
    ASSERT_TRUE(loaded.ok());
    DcmDataset *dataSet = loaded.fileFormat().getDataset();

    DicomXmlDocument moved(std::move(loaded));
    EXPECT_EQ(moved.fileFormat().getDataset(), dataSet);
    DicomXmlDocument assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.fileFormat().getDataset(), dataSet);
    EXPECT_TRUE(assigned.ok());

    const DicomXmlDocument copy(assigned);
    EXPECT_NE(const_cast<DicomXmlDocument &>(copy).fileFormat().getDataset(), dataSet);
    const char *name = nullptr;
    ASSERT_TRUE(const_cast<DicomXmlDocument &>(copy).fileFormat().getDataset()
                    ->findAndGetString(DCM_PatientName, name).good());
    EXPECT_STREQ(name, "CompressedSamples^CT1");
}

TEST(DicomXmlDocument, CompressedPixelDataIsASequenceOfHiddenFragments)
{
    const DicomXmlDocument document = loadDicomXmlDocument(
        pydicomTestFile(QStringLiteral("JPEG2000.dcm")), QStringLiteral("cp-1251"));
    QDomElement pixelData;
    const QDomNodeList sequences = document.dom().elementsByTagName(QStringLiteral("sequence"));
    for (int i = 0; i < sequences.count(); ++i)
        if (sequences.at(i).toElement().attribute(QStringLiteral("tag")) == QLatin1String("7fe0,0010"))
            pixelData = sequences.at(i).toElement();
    ASSERT_FALSE(pixelData.isNull());
    int fragments = 0;
    for (QDomElement child = pixelData.firstChildElement(); !child.isNull();
         child = child.nextSiblingElement(), ++fragments) {
        EXPECT_EQ(child.tagName(), QStringLiteral("pixel-item"));
        EXPECT_EQ(child.attribute(QStringLiteral("binary")), QStringLiteral("hidden"));
    }
    EXPECT_EQ(fragments, 2);
}

// Each rendered node names the loaded object it came from, so that a save
// can copy what was not edited.
TEST(DicomXmlDocument, EveryRenderedNodeLinksToItsLoadedObject)
{
    for (const char *name : {"rtplan", "nested_priv_SQ", "JPEG2000"}) {
        SCOPED_TRACE(name);
        DicomXmlDocument document =
            loadDicomXmlDocument(sampleFile(QString::fromLatin1(name)), QStringLiteral("cp-1251"));
        ASSERT_TRUE(document.linksComplete());
        int checked = 0;
        for (const char *nodeName : {"element", "sequence"}) {
            const QDomNodeList nodes = document.dom().elementsByTagName(QString::fromLatin1(nodeName));
            for (int i = 0; i < nodes.count(); ++i) {
                const QDomElement node = nodes.at(i).toElement();
                auto *object = dynamic_cast<DcmElement *>(
                    resolveDicomXmlLink(document.fileFormat(), document.linkOf(node)));
                ASSERT_NE(object, nullptr);
                const DcmTagKey key = object->getTag();
                EXPECT_EQ(node.attribute(QStringLiteral("tag")),
                          QStringLiteral("%1,%2")
                              .arg(key.getGroup(), 4, 16, QLatin1Char('0'))
                              .arg(key.getElement(), 4, 16, QLatin1Char('0')));
                // The parent chain matches too: an item links to an item.
                const QDomElement parent = node.parentNode().toElement();
                if (parent.tagName() == QLatin1String("item")) {
                    EXPECT_NE(dynamic_cast<DcmItem *>(resolveDicomXmlLink(
                                  document.fileFormat(), document.linkOf(parent))),
                              nullptr);
                }
                ++checked;
            }
        }
        EXPECT_GT(checked, 10);
    }
}

// One resolver serves every link of a document, in any order, each to the
// object DCMTK's own lookup by position finds; a link past an end or through
// an object of the wrong kind names nothing.
TEST(DicomXmlDocument, AResolverFindsLinksInAnyOrder)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.dcm"));
    ASSERT_TRUE(SyntheticDicom::writeFile(path, longElementsFile(500, 50)));
    DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("utf-8"));
    ASSERT_TRUE(document.linksComplete());

    // DCMTK's lookup, one walk from the head per step.
    const auto lookedUp = [&document](const DicomXmlLink &link) -> DcmObject * {
        DcmItem *item = link[0] == 0 ? static_cast<DcmItem *>(document.fileFormat().getMetaInfo())
                                     : document.fileFormat().getDataset();
        DcmObject *object = item;
        for (int step = 1; step < link.size(); ++step) {
            if (step % 2 == 1)
                object = item->getElement(unsigned(link[step]));
            else
                object = item = static_cast<DcmSequenceOfItems *>(object)->getItem(unsigned(link[step]));
        }
        return object;
    };
    QVector<DicomXmlLink> links;
    for (const char *nodeName : {"element", "sequence", "item"}) {
        const QDomNodeList nodes = document.dom().elementsByTagName(QString::fromLatin1(nodeName));
        for (int i = 0; i < nodes.count(); ++i)
            links << document.linkOf(nodes.at(i));
    }
    ASSERT_GT(links.size(), 1000);
    std::shuffle(links.begin(), links.end(), std::mt19937(5));
    DicomXmlLinkResolver resolver(document.fileFormat());
    for (const DicomXmlLink &link : links) {
        ASSERT_FALSE(link.isEmpty());
        DcmObject *expected = lookedUp(link);
        ASSERT_NE(expected, nullptr);
        ASSERT_EQ(resolver.resolve(link), expected);
    }
    // The table's entries, shuffled, resolve to the same objects.
    QVector<int> entries;
    for (int entry = 0; entry < document.links().size(); ++entry)
        entries << entry;
    std::shuffle(entries.begin(), entries.end(), std::mt19937(7));
    DicomXmlLinkResolver byEntry(document.fileFormat());
    for (int entry : entries)
        ASSERT_EQ(byEntry.resolve(document.links(), entry), lookedUp(document.links().linkOf(entry))) << entry;
    EXPECT_EQ(byEntry.resolve(document.links(), -1), nullptr);
    EXPECT_EQ(byEntry.resolve(document.links(), document.links().size()), nullptr);

    // The data set holds the sequence (0) and Pixel Data (1); each item one UID.
    const QVector<DicomXmlLink> unnamed = {{},           {2},          {-1},         {1, 2},
                                           {1, -1},      {1, 0, 500},  {1, 0, -1},   {1, 0, 499, 1},
                                           {1, 1, 0},    {1, 0, 0, 0, 0}};
    for (const DicomXmlLink &link : unnamed) {
        EXPECT_EQ(resolver.resolve(link), nullptr) << link.size();
        EXPECT_EQ(resolveDicomXmlLink(document.fileFormat(), link), nullptr) << link.size();
    }
}

TEST(DicomXmlDocument, ATruncatedTextIsReportedIncomplete)
{
    DicomXmlDocument document = loadDicomXmlDocument(
        pydicomTestFile(QStringLiteral("CT_small.dcm")), QStringLiteral("cp-1251"));
    ASSERT_TRUE(document.parsedCompletely());
    QByteArray text = renderDicomXmlText(document.fileFormat(), document.codec(), 0);
    setDicomXmlText(document, text.left(text.size() / 2), document.fileFormat());
    EXPECT_FALSE(document.parsedCompletely());
    EXPECT_FALSE(document.linksComplete());
    EXPECT_GT(document.parseErrorLine(), 0);
    EXPECT_FALSE(document.parseErrorText().isEmpty());
}

// NUL padding and control bytes inside values never stop the parse.
TEST(DicomXmlDocument, PaddingAndControlBytesParse)
{
    struct Case
    {
        const char *label;
        QByteArray value;
        QString shown;
    };
    const QList<Case> cases = {
        {"NUL padding", QByteArray("Name\0\0\0", 7), QStringLiteral("Name")},
        {"ESC inside", QByteArray("A\x1b$B"), QString()},
        {"control bytes", QByteArray("x\x01y\x7f"), QString()},
        {"invalid in UTF-8", QByteArray("\xff\xfe"), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DcmFileFormat fileFormat;
        fileFormat.getDataset()->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        fileFormat.getDataset()->putAndInsertString(DCM_PatientName, c.value.constData(),
                                                    Uint32(c.value.size()));
        fileFormat.getDataset()->putAndInsertString(DCM_PatientID, "after");
        DicomXmlDocument document;
        DicomXmlOptions options;
        options.encoding = QStringLiteral("cp-1251");
        dicomToDomDocument(document, fileFormat, options, false);
        const QStringList texts = [&] {
            QStringList list;
            const QDomNodeList elements = document.dom().elementsByTagName(QStringLiteral("element"));
            for (int i = 0; i < elements.count(); ++i)
                list << elements.at(i).toElement().text();
            return list;
        }();
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_EQ(texts.last(), QStringLiteral("after"));
        if (!c.shown.isNull()) {
            EXPECT_TRUE(texts.contains(c.shown));
        }
    }
}

namespace {

// A data set of `items` items in one sequence, an element each, after two
// elements: 3 + 2 × items elements, sequences and items.
void fillWithItems(DcmFileFormat &fileFormat, int items)
{
    DcmDataset *dataSet = fileFormat.getDataset();
    dataSet->putAndInsertString(DCM_PatientName, "Items^Many");
    dataSet->putAndInsertString(DCM_PatientID, "1");
    for (int i = 0; i < items; ++i) {
        DcmItem *item = nullptr;
        ASSERT_TRUE(dataSet->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, QByteArray::number(i).prepend("1.2.").constData());
    }
}

int renderedNodes(const QDomDocument &dom)
{
    int count = 0;
    for (const char *name : {"element", "sequence", "item"})
        count += dom.elementsByTagName(QString::fromLatin1(name)).count();
    return count;
}

} // namespace

// A rendering that would take more memory than the machine can give is
// refused before it starts, naming the count of what it would show.
TEST(DicomXmlDocument, ARenderingPastTheMemoryLimitIsRefusedWithItsElementCount)
{
    DcmFileFormat fileFormat;
    fillWithItems(fileFormat, 2);
    const quint64 nodes = 7;
    for (const bool within : {true, false}) {
        SCOPED_TRACE(within ? "within the limit" : "past the limit");
        DicomXmlDocument document;
        DicomXmlOptions options;
        options.encoding = QStringLiteral("utf-8");
        options.memoryLimit = renderMemoryEstimate(nodes) - (within ? 0 : 1);
        const OFCondition status = dicomToDomDocument(document, fileFormat, options, false);
        EXPECT_EQ(status.good(), within);
        if (within) {
            EXPECT_EQ(renderedNodes(document.dom()), int(nodes));
        } else {
            EXPECT_TRUE(document.dom().documentElement().isNull());
            EXPECT_TRUE(document.errorText().startsWith(QStringLiteral("The file holds 7 elements and items: ")))
                << qPrintable(document.errorText());
        }
    }
}

// A rendering holds its estimate granted from its check to its end, so that
// another editor checking meanwhile counts it as taken.
TEST(DicomXmlDocument, ARenderingUnderWayCountsAsTakenForOthers)
{
    DcmFileFormat fileFormat;
    fillWithItems(fileFormat, 2);
    ASSERT_EQ(renderMemoryGranted(), 0u);
    MethodController controller;
    QList<quint64> granted;
    QObject::connect(&controller, &MethodController::reportTotalCount,
                     [&granted](int, const QString &) { granted << renderMemoryGranted(); });
    DicomXmlDocument document;
    DicomXmlOptions options;
    options.encoding = QStringLiteral("utf-8");
    options.controller = &controller;
    ASSERT_TRUE(dicomToDomDocument(document, fileFormat, options, false).good());
    EXPECT_EQ(granted, QList<quint64>({renderMemoryEstimate(7), renderMemoryEstimate(7)}));
    EXPECT_EQ(renderMemoryGranted(), 0u);
}

// Memory running out while the text or the tree is built ends the rendering
// with a refusal naming the count, never the process; the next rendering
// of the same file is whole.
TEST(DicomXmlDocument, MemoryRunningOutWhileRenderingIsARefusalWithTheCount)
{
    DcmFileFormat fileFormat;
    fillWithItems(fileFormat, 2);
    for (const char *phase : {"Rendering", "Building the tree"}) {
        SCOPED_TRACE(phase);
        MethodController controller;
        QObject::connect(&controller, &MethodController::reportTotalCount, [phase](int, const QString &message) {
            if (message.startsWith(QLatin1String(phase)))
                throw std::bad_alloc();
        });
        DicomXmlDocument document;
        DicomXmlOptions options;
        options.encoding = QStringLiteral("utf-8");
        options.controller = &controller;
        EXPECT_TRUE(dicomToDomDocument(document, fileFormat, options, false).bad());
        EXPECT_TRUE(document.errorText().startsWith(
            QStringLiteral("The file holds 7 elements and items: the memory ran out while showing them")))
            << qPrintable(document.errorText());
        EXPECT_TRUE(document.dom().documentElement().isNull());
        EXPECT_FALSE(document.linksComplete());
        EXPECT_EQ(renderMemoryGranted(), 0u);
    }
    DicomXmlDocument document;
    DicomXmlOptions options;
    options.encoding = QStringLiteral("utf-8");
    EXPECT_TRUE(dicomToDomDocument(document, fileFormat, options, false).good());
    EXPECT_EQ(renderedNodes(document.dom()), 7);
}

// A row takes one entry of the link table, one step from its parent's,
// however deep it lies: a whole path per row made nested files cost depth
// times rows. Every entry still resolves to its object.
TEST(DicomXmlDocument, ARowTakesOneLinkEntryAtAnyDepth)
{
    constexpr int Depth = 300;
    constexpr int Items = 200;
    DcmFileFormat fileFormat;
    DcmItem *item = fileFormat.getDataset();
    for (int level = 0; level < Depth; ++level) {
        DcmItem *inner = nullptr;
        ASSERT_TRUE(item->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, inner, -2).good());
        item = inner;
    }
    for (int i = 0; i < Items; ++i) {
        DcmItem *leaf = nullptr;
        ASSERT_TRUE(item->findOrCreateSequenceItem(DCM_ReferencedImageSequence, leaf, -2).good());
        leaf->putAndInsertString(DCM_ReferencedSOPInstanceUID, QByteArray::number(i).prepend("1.2.").constData());
    }
    DicomXmlDocument document;
    DicomXmlOptions options;
    options.encoding = QStringLiteral("utf-8");
    ASSERT_TRUE(dicomToDomDocument(document, fileFormat, options, false).good());
    ASSERT_TRUE(document.linksComplete());
    const int nodes = renderedNodes(document.dom());
    EXPECT_EQ(nodes, 2 * Depth + 1 + 2 * Items);
    EXPECT_EQ(document.links().size(), nodes + 2);

    const QDomNodeList uids = document.dom().elementsByTagName(QStringLiteral("element"));
    DicomXmlLinkResolver resolver(fileFormat);
    int leaves = 0;
    for (int i = 0; i < uids.count(); ++i) {
        const QDomElement node = uids.at(i).toElement();
        if (node.attribute(QStringLiteral("tag")) != QLatin1String("0008,1155"))
            continue;
        const int entry = document.linkEntryOf(node);
        ASSERT_GE(entry, 0);
        EXPECT_EQ(document.links().parentOf(entry), document.linkEntryOf(node.parentNode()));
        EXPECT_EQ(document.links().linkOf(entry).size(), 2 * (Depth + 1) + 2);
        auto *element = dynamic_cast<DcmElement *>(resolver.resolve(document.links(), entry));
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->getTag(), DCM_ReferencedSOPInstanceUID);
        ++leaves;
    }
    EXPECT_EQ(leaves, Items);
}

// A stop while the tree is built ends the parse where it is, not at the end
// of the text, and leaves nothing half built.
TEST(DicomXmlDocument, AStopWhileTheTreeIsBuiltEndsTheParseThere)
{
    DcmFileFormat fileFormat;
    fillWithItems(fileFormat, 3000);
    MethodController controller;
    int lastStep = -1;
    QObject::connect(&controller, &MethodController::reportCurrentStep, [&](int step) {
        lastStep = step;
        controller.stopMethod();
    });
    DicomXmlDocument document;
    DicomXmlOptions options;
    options.encoding = QStringLiteral("utf-8");
    options.controller = &controller;
    EXPECT_TRUE(dicomToDomDocument(document, fileFormat, options, false).bad());
    EXPECT_TRUE(document.stopped());
    EXPECT_TRUE(document.dom().documentElement().isNull());
    EXPECT_GE(lastStep, 0);
    EXPECT_LT(lastStep, 50);
}

namespace {

// Forks; in the child, lowers the address-space limit to what is mapped
// plus `room` and returns the child's exit status of `check`.
int exitStatusUnderAddressSpaceRoom(quint64 room, const std::function<bool()> &check)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's allocator hands back memory an earlier test freed
        // when its quarantine fills, and what is mapped would shrink by as
        // much under the limit: it is handed back before it is measured.
        __sanitizer_purge_allocator();
#endif
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            ::_exit(2);
        const quint64 mapped = SystemMemory::mappedBytes(status.readAll());
        struct rlimit limit = {};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(mapped + room);
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// What can still be had is the address space left, not the machine's
// memory: under a limit a few dozen megabytes above what is mapped, the
// rendering of a file its estimate puts above that is refused before it
// starts, and the limit names about the room.
TEST(DicomXmlDocument, TheRenderingIsWeighedAgainstTheAddressSpaceLeft)
{
    constexpr quint64 Room = quint64(96) << 20;
    DcmFileFormat fileFormat;
    fillWithItems(fileFormat, 40000);
    ASSERT_GT(renderMemoryEstimate(3 + 2 * 40000), 2 * Room);
    const int status = exitStatusUnderAddressSpaceRoom(Room, [&fileFormat] {
        // What is mapped moves a little after it was read.
        if (SystemMemory::availableMemory() > 2 * Room || renderMemoryLimit() > 2 * Room)
            return false;
        DicomXmlDocument document;
        DicomXmlOptions options;
        options.encoding = QStringLiteral("utf-8");
        return dicomToDomDocument(document, fileFormat, options, false) == EC_MemoryExhausted
               && document.errorText().contains(QStringLiteral("more than the"))
               && document.dom().documentElement().isNull();
    });
    EXPECT_EQ(status, 0);
}

// A stop during DCMTK's read ends the parse within the next thousand or so
// elements, not at the file's end.
TEST(DicomXmlDocument, AStopEndsTheReadWithinItsNextElements)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.dcm"));
    ASSERT_TRUE(SyntheticDicom::writeFile(path, longElementsFile(20000, 0)));
    MethodController controller;
    QObject::connect(&controller, &MethodController::reportTotalCount, [&controller](int, const QString &message) {
        if (message.startsWith(QLatin1String("Reading the file")))
            controller.stopMethod();
    });
    const qint64 before = StackBound::elementsTaken();
    const DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("utf-8"), &controller);
    EXPECT_TRUE(document.stopped());
    EXPECT_LT(StackBound::elementsTaken() - before, 4096);
}
