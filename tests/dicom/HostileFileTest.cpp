// Tiny synthetic files that once crashed, stalled or flooded the readers.
// Crashes are provoked in a child process so a regression fails one test,
// not the whole program.
#include "BoundedReadFiles.h"
#include "DecoderTestSupport.h"
#include "DeflatedDicom.h"
#include "DicomAttributes.h"
#include "DicomDirReader.h"
#include "DicomFileRead.h"
#include "DicomFolderScan.h"
#include "DicomFrameCapacity.h"
#include "DicomFrameDecoder.h"
#include "DicomObjectLoad.h"
#include "DicomOverlayRender.h"
#include "FolderFile.h"
#include "HeldFileReads.h"
#include "EncapsulatedFrames.h"
#include "ImagePixelInfo.h"
#include "J2kCodestreamHeader.h"
#include "PerFrameFile.h"
#include "RleFrameHeader.h"
#include "ParseBoundedInputStream.h"
#include "PixelDataCache.h"
#include "StudyCollection.h"
#include "StudyListFixtures.h"
#include "SyntheticDicom.h"

#include "../renderconfig/LogCapture.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <vector>

using namespace SyntheticDicom;

namespace {

::testing::Environment *const s_hostileFileTestEnvironment =
    ::testing::AddGlobalTestEnvironment(new DecoderEnvironment);

const QByteArray ExplicitLittle("1.2.840.10008.1.2.1");
const QByteArray Rle("1.2.840.10008.1.2.5");
const QByteArray J2kLossless("1.2.840.10008.1.2.4.90");

void useThreadsafeDeathTests()
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
}

// A DICOMDIR-like file whose record has a 34-byte Directory Record Type: DCMTK
// throws std::out_of_range while reading it.
QByteArray overlongRecordType()
{
    return part10("1.2.840.10008.1.2.1",
                  sequence(0x0004, 0x1220,
                           {element(0x0004, 0x1430, "CS", QByteArray(34, 'A'))}));
}

const QByteArray DeflatedExplicitLittle("1.2.840.10008.1.2.1.99");

// Raw deflate, as the deflated transfer syntax stores the dataset: zlib's
// stream without its two-byte header and four-byte checksum.
QByteArray deflated(const QByteArray &dataset)
{
    const QByteArray compressed = qCompress(dataset, 9).mid(4);
    return compressed.mid(2, compressed.size() - 6);
}

int nestingDepth(DcmItem *item)
{
    int depth = 0;
    DcmSequenceOfItems *sequence = nullptr;
    while (item && item->findAndGetSequence(depth == 0 ? DCM_DirectoryRecordSequence : DCM_ReferencedSeriesSequence,
                                            sequence)
                       .good()
           && sequence && sequence->card() > 0) {
        item = sequence->getItem(0);
        ++depth;
    }
    return depth;
}

std::atomic<int> s_decodes{0};

void countDecodes(const PixelDataCacheKey &, bool finished)
{
    if (!finished)
        ++s_decodes;
}

} // namespace

TEST(HostileFiles, DcmtkExceptionFailsTheReadInsteadOfEndingTheProcess)
{
    useThreadsafeDeathTests();
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("DICOMDIR")), overlongRecordType()));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("scan")));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("scan/IM1")), overlongRecordType()));

    // Each reader that meets such a file: a file read, the DICOMDIR at
    // start-up and a folder scan.
    EXPECT_EXIT(
        {
            DcmFileFormat fileFormat;
            const bool loaded = DicomUtils::loadFile(&fileFormat, dir.filePath(QStringLiteral("DICOMDIR")),
                                                     EXS_Unknown)
                                    .good();
            StudyCollection fromDicomDir;
            const bool listed = DicomUtils::createStudyListByDicomDir(dir.path(), &fromDicomDir, nullptr);
            StudyCollection fromFolder;
            DicomUtils::createStudyListByFolder(dir.filePath(QStringLiteral("scan")), &fromFolder,
                                                nullptr);
            std::_Exit(!loaded && !listed && fromFolder.count() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    if (!HasFailure()) {
        LogCapture log;
        DcmFileFormat fileFormat;
        EXPECT_TRUE(DicomUtils::loadFile(&fileFormat, dir.filePath(QStringLiteral("DICOMDIR")),
                                         EXS_Unknown)
                        .bad());
        EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR DicomUtils::loadFile() - ")).size(), 1)
            << qPrintable(log.lines().join('\n'));
    }
}

// DCMTK parses nested sequences by recursion: a file of a few megabytes
// nesting items tens of thousands deep once overflowed the reading thread's
// stack. Such files fail their read; the files beside them are still listed.
TEST(HostileFiles, DeeplyNestedSequencesFailTheReadInsteadOfTheProcess)
{
    useThreadsafeDeathTests();
    QTemporaryDir dir;
    const QByteArray deep = nestedItems(60000);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("medium")));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("medium/DICOMDIR")), part10(ExplicitLittle, deep)));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("scan")));
    const QString deepFile = dir.filePath(QStringLiteral("scan/deep"));
    const QString deflatedFile = dir.filePath(QStringLiteral("scan/deflated"));
    ASSERT_TRUE(writeFile(deepFile, part10(ExplicitLittle, deep)));
    ASSERT_TRUE(writeFile(deflatedFile, part10(DeflatedExplicitLittle, deflated(deep))));
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), dir.filePath(QStringLiteral("scan/ct"))));

    EXPECT_EXIT(
        {
            DcmFileFormat fileFormat;
            const bool refused = DicomUtils::loadFile(&fileFormat, deepFile, EXS_Unknown).bad()
                && DicomUtils::loadFileHeader(&fileFormat, deepFile).bad()
                && DicomUtils::loadFile(&fileFormat, deflatedFile, EXS_Unknown).bad();
            StudyCollection fromDicomDir;
            const bool listed =
                DicomUtils::createStudyListByDicomDir(dir.filePath(QStringLiteral("medium")), &fromDicomDir, nullptr);
            StudyCollection fromFolder;
            DicomUtils::createStudyListByFolder(dir.filePath(QStringLiteral("scan")), &fromFolder, nullptr);
            std::_Exit(refused && !listed && fromFolder.objectCount() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Nesting as deep as any real file's is read whole, deflated or not.
    for (const QByteArray &syntax : {ExplicitLittle, DeflatedExplicitLittle}) {
        const QString path = dir.filePath(QStringLiteral("modest"));
        const QByteArray modest = nestedItems(100);
        ASSERT_TRUE(writeFile(path, part10(syntax, syntax == ExplicitLittle ? modest : deflated(modest))));
        DcmFileFormat fileFormat;
        ASSERT_TRUE(DicomUtils::loadFile(&fileFormat, path, EXS_Unknown).good()) << syntax.constData();
        EXPECT_EQ(nestingDepth(fileFormat.getDataset()), 100) << syntax.constData();
    }
}

// A deflated dataset inflates as it is read, and DCMTK reads or skips a
// value of whatever length it declares: a file of a few megabytes declaring
// gigabytes of zeros before its pixels took seconds and that much memory for
// a header read. The read gives up past its budget; the files beside it are
// still listed, and an ordinary deflated header still reads.
TEST(HostileFiles, AHeaderThatInflatesPastItsBudgetFailsItsRead)
{
    QTemporaryDir dir;
    const auto header = [](const QByteArray &privateValue) {
        return element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
            + element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.999.1") + element(0x0008, 0x0060, "CS", "OT")
            + element(0x0009, 0x1010, "OB", privateValue)
            + element(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.10.999.2")
            + element(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.10.999.3");
    };
    const QString bomb = dir.filePath(QStringLiteral("bomb"));
    ASSERT_TRUE(writeFile(bomb, part10(DeflatedExplicitLittle, deflated(header(QByteArray(96 << 20, '\0'))))));
    ASSERT_LT(QFileInfo(bomb).size(), 1 << 20);
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), dir.filePath(QStringLiteral("ct"))));

    DcmFileFormat fileFormat;
    EXPECT_TRUE(DicomUtils::loadFileHeader(&fileFormat, bomb).bad());
    StudyCollection fromFolder;
    DicomUtils::createStudyListByFolder(dir.path(), &fromFolder, nullptr);
    EXPECT_EQ(fromFolder.objectCount(), 1);

    const QString modest = dir.filePath(QStringLiteral("modest"));
    ASSERT_TRUE(writeFile(modest, part10(DeflatedExplicitLittle, deflated(header(QByteArray(1 << 20, '\x5a'))))));
    EXPECT_TRUE(DicomUtils::loadFileHeader(&fileFormat, modest).good());

    // A deflated DICOMDIR is read under the same budget: pydicom's medium,
    // deflated, lists as it is, and with a private value of 96 MiB of zeros
    // ahead of its records is refused.
    for (const bool blob : {false, true}) {
        SCOPED_TRACE(blob ? "with the blob" : "deflated only");
        const QString medium = dir.filePath(blob ? QStringLiteral("blob") : QStringLiteral("plain"));
        ASSERT_TRUE(copyTree(dicomDirTests(), medium));
        DcmFileFormat directory;
        ASSERT_TRUE(DicomUtils::loadFile(&directory, medium + QStringLiteral("/DICOMDIR"), EXS_Unknown).good());
        ASSERT_TRUE(directory.loadAllDataIntoMemory().good());
        if (blob) {
            DcmDataset *dataset = directory.getDataset();
            ASSERT_TRUE(dataset->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "HOSTILE").good());
            const QByteArray zeros(96 << 20, '\0');
            ASSERT_TRUE(dataset->putAndInsertUint8Array(DcmTag(0x0009, 0x1010, EVR_OB),
                                                        reinterpret_cast<const Uint8 *>(zeros.constData()),
                                                        unsigned(zeros.size())).good());
        }
        ASSERT_TRUE(directory.saveFile(QFile::encodeName(medium + QStringLiteral("/DICOMDIR")).constData(),
                                       EXS_DeflatedLittleEndianExplicit).good());
        StudyCollection listed;
        const bool read = DicomUtils::createStudyListByDicomDir(medium, &listed, nullptr);
        EXPECT_EQ(read, !blob);
        EXPECT_EQ(listed.count(), blob ? 0 : 6);
    }
}

// A read's byte budget holds a deflated dataset that takes exactly that many
// bytes, and refuses one that takes one byte more, read whole or up to its
// Pixel Data: bytes the parse puts back and reads again are not taken twice,
// and a stall in the last bytes a header read asks for fails it too.
TEST(HostileFiles, AByteBudgetHoldsExactlyItsBytes)
{
    QTemporaryDir dir;
    const QByteArray pixelValue(16, '\x5a');
    const QByteArray dataset = element(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
        + element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.999.1") + element(0x0008, 0x0060, "CS", "OT")
        + element(0x0009, 0x1010, "OB", QByteArray(8192, '\0')) + element(0x7FE0, 0x0010, "OB", pixelValue);
    const QByteArray compressed = deflated(dataset);
    const QString path = dir.filePath(QStringLiteral("deflated.dcm"));
    const QByteArray file = part10(DeflatedExplicitLittle, compressed);
    ASSERT_TRUE(writeFile(path, file));
    // The meta header is read as it is in the file, the dataset inflated.
    const qint64 whole = file.size() - compressed.size() + dataset.size();
    const qint64 header = whole - pixelValue.size();
    struct Case
    {
        const char *name;
        DcmTagKey stopAt;
        qint64 budget;
        bool read;
    };
    const Case cases[] = {
        {"whole, its bytes", DCM_UndefinedTagKey, whole, true},
        {"whole, one byte short", DCM_UndefinedTagKey, whole - 1, false},
        {"header, its bytes", DCM_PixelData, header, true},
        {"header, one byte short", DCM_PixelData, header - 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DcmFileFormat fileFormat;
        const OFCondition status = StackBound::readFile(fileFormat, OFFilename(QFile::encodeName(path).constData()),
                                                        EXS_Unknown, DicomFileRead::MaxReadLength, c.stopAt,
                                                        ERM_autoDetect, offile_off_t(c.budget));
        if (c.read)
            EXPECT_TRUE(status.good()) << status.text();
        else
            EXPECT_EQ(status, StackBound::overBudgetCondition()) << status.text();
    }
}

// A deflated dataset is never decoded, yet a frame's read once inflated all
// of it, pixels included, and did so again for every frame: 65535 x 65535
// zeros took two minutes and 4 GB. The frame is refused after no more than a
// header read inflates, and the refusal holds for the object's other frames,
// read or preloaded, which then read nothing. The volume loader's Pixel Data
// check reads no more either.
TEST(HostileFiles, DeflatedFramesAreRefusedWithoutInflatingTheirPixels)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        quint16 size;
        int frames;
    };
    // What a header read may take; the pixels inflate to 16 MiB.
    const qint64 bound = 1 << 20;
    const Case cases[] = {
        {"4096 x 4096 zeros", 4096, 1},
        {"16 frames of 1024 x 1024 zeros", 1024, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray dataset = imageHeader(c.size, c.size, 1, 8, c.frames > 1 ? QByteArray::number(c.frames) : "")
            + element(0x7FE0, 0x0010, "OB", QByteArray(int(c.size) * c.size * c.frames, '\0'));
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, part10(DeflatedExplicitLittle, deflated(dataset))));
        ASSERT_LT(QFileInfo(path).size(), bound);

        LogCapture log;
        auto object = recordFor(path);
        offile_off_t before = StackBound::bytesTaken();
        EXPECT_EQ(object->lockFramePixelData(0).entry(), nullptr);
        EXPECT_LT(StackBound::bytesTaken() - before, bound);
        // A record of the same file that has read none of it yet.
        auto other = recordFor(path);
        before = StackBound::bytesTaken();
        EXPECT_FALSE(DicomUtils::loadObjectData(other.get(), true, true, nullptr, nullptr, nullptr));
        EXPECT_LT(StackBound::bytesTaken() - before, bound);
        before = StackBound::bytesTaken();
        EXPECT_EQ(DicomFrameCapacity::nativePixelData(path).held, -1);
        EXPECT_LT(StackBound::bytesTaken() - before, bound);

        before = StackBound::bytesTaken();
        for (int frame = 1; frame < c.frames; ++frame)
            EXPECT_EQ(object->lockFramePixelData(frame).entry(), nullptr) << frame;
        EXPECT_FALSE(DicomUtils::loadObjectData(other.get(), true, true, nullptr, nullptr, nullptr));
        EXPECT_EQ(StackBound::bytesTaken() - before, 0);
        EXPECT_EQ(object->imagePixelInfo().numberOfFrames, c.frames);
        EXPECT_EQ(log.linesContaining(QStringLiteral("transfer syntax 1.2.840.10008.1.2.1.99")).size(), 2)
            << qPrintable(log.lines().join('\n'));
    }
}

// A deflated header that inflates past what a header read may take fails
// each read at that budget; its frames and paints must not pay it again and
// again while the file stays as it is.
TEST(HostileFiles, ADeflatedHeaderPastTheBudgetIsReadOnceWhileUnchanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("inflating.dcm"));
    // 80 MiB of zeros in a private value before the pixels: past the file's
    // size plus 64 MiB once inflated.
    const QByteArray dataset = imageHeader(4, 4, 1, 8) + element(0x0029, 0x1010, "OB", QByteArray(80 << 20, '\0'))
        + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\0'));
    ASSERT_TRUE(writeFile(path, part10(DeflatedExplicitLittle, deflated(dataset))));

    // Refused at the length its value declares, before inflating it.
    auto object = recordFor(path);
    offile_off_t before = StackBound::bytesTaken();
    EXPECT_EQ(object->lockFramePixelData(0).entry(), nullptr);
    EXPECT_LT(StackBound::bytesTaken() - before, qint64(1) << 20);
    before = StackBound::bytesTaken();
    for (int paint = 0; paint < 3; ++paint)
        EXPECT_EQ(object->lockFramePixelData(0).entry(), nullptr);
    EXPECT_EQ(StackBound::bytesTaken() - before, 0);
}

// A multi-frame file's header is read once for all its frames, not once a
// frame (an enhanced object's per-frame items took seconds a read), whichever
// record of the file asks; a file rewritten since is read again. A syntax no
// decoder takes is refused as the header is read, before any frame reads
// the file again only to find it.
TEST(HostileFiles, AMultiFrameHeaderIsReadOnceForAllItsFrames)
{
    QTemporaryDir dir;
    QVector<double> z(200);
    for (int i = 0; i < z.size(); ++i)
        z[i] = i * 0.5;
    const QString path = dir.filePath(QStringLiteral("enhanced.dcm"));
    ASSERT_TRUE(writeFile(path, perFrameFile(z)));

    auto object = recordFor(path);
    offile_off_t before = StackBound::bytesTaken();
    ASSERT_NE(object->lockFramePixelData(0).data(), nullptr);
    EXPECT_GT(StackBound::bytesTaken() - before, z.size() * 40);
    before = StackBound::bytesTaken();
    for (int frame = 1; frame < z.size(); ++frame) {
        const PixelDataHandle handle = object->lockFramePixelData(frame);
        ASSERT_NE(handle.data(), nullptr) << frame;
        // Frame f holds the words 4f..4f+3, each its index modulo 200.
        EXPECT_EQ(static_cast<const quint16 *>(handle.constData())[0], (4 * frame) % 200) << frame;
    }
    EXPECT_EQ(StackBound::bytesTaken() - before, 0);
    auto other = recordFor(path);
    ASSERT_NE(other->lockFramePixelData(0).data(), nullptr);
    EXPECT_EQ(StackBound::bytesTaken() - before, 0);

    // Rewritten (another size): read again.
    for (double &position : z)
        position *= 3;
    ASSERT_TRUE(writeFile(path, perFrameFile(z)));
    before = StackBound::bytesTaken();
    ASSERT_NE(other->lockFramePixelData(1).data(), nullptr);
    EXPECT_GT(StackBound::bytesTaken() - before, z.size() * 40);

    QByteArray pixels(32, '\x11');
    const QString deflatedPath = dir.filePath(QStringLiteral("deflated.dcm"));
    ASSERT_TRUE(writeFile(deflatedPath, DeflatedDicom::file(imageHeader(4, 4, 1, 8, "2")
                                                            + element(0x7FE0, 0x0010, "OB", pixels))));
    LogCapture log;
    auto refused = recordFor(deflatedPath);
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadObjectHeader(refused.get(), &fileFormat, true, nullptr));
    before = StackBound::bytesTaken();
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_EQ(refused->lockFramePixelData(frame).entry(), nullptr);
    EXPECT_EQ(StackBound::bytesTaken() - before, 0);
    EXPECT_EQ(log.linesContaining(QStringLiteral("transfer syntax 1.2.840.10008.1.2.1.99")).size(), 1)
        << qPrintable(log.lines().join('\n'));
}

// A kept read holds its parsed header, DCMTK's objects for every per-frame
// item, beside the frames' cache: four of an enhanced header of 26 000
// frames took 623 MB outside its budget. What a kept read takes counts in
// the budget until it is given up; a read the budget has no room for is not
// kept, and its frames still decode.
TEST(HostileFiles, AKeptReadCountsInTheFrameCacheBudget)
{
    QTemporaryDir dir;
    QVector<double> z(200);
    for (int i = 0; i < z.size(); ++i)
        z[i] = i;
    const QString path = dir.filePath(QStringLiteral("enhanced.dcm"));
    ASSERT_TRUE(writeFile(path, perFrameFile(z)));
    // Four objects a per-frame item: the item, its sequence, that one's item
    // and the position.
    const quint32 headerObjects = quint32(z.size()) * 4;
    PixelDataCache *cache = PixelDataCache::instance();
    const quint32 budget = cache->poolBudget(0);
    const quint32 capacity = cache->poolCapacity(0);
    struct Case
    {
        const char *name;
        quint32 budget;
        bool kept;
    };
    const Case cases[] = {
        {"room for it", 64u << 20, true},
        {"no room for it", 64u << 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reads earlier tests kept, one of which could be given
        // up as this one is kept.
        HeldFileReads::forgetAll();
        cache->setPoolBudget(0, 0, capacity);
        const quint32 before = cache->poolUsed(0);
        cache->setPoolBudget(0, before + c.budget, before + c.budget);
        auto object = recordFor(path);
        for (int frame = 0; frame < 4; ++frame) {
            const PixelDataHandle handle = object->lockFramePixelData(frame);
            ASSERT_NE(handle.data(), nullptr) << frame;
            EXPECT_EQ(static_cast<const quint16 *>(handle.constData())[0], (4 * frame) % 200) << frame;
        }
        EXPECT_EQ(bool(HeldFileReads::take(path, object->recordId())), c.kept);
        const quint32 kept = cache->poolUsed(0);
        HeldFileReads::forget(path);
        if (c.kept) {
            EXPECT_GE(kept - cache->poolUsed(0), headerObjects * 256);
        }
        EXPECT_LE(cache->poolUsed(0), before + 4 * 8);
    }
    cache->setPoolBudget(0, budget, capacity);
}

// A read of a file that changed since its last one was kept replaces it:
// the stale read was given up only after the new one found room beside it,
// so with room for one the new read was not kept and the stale one kept
// its share of the budget.
TEST(HostileFiles, AKeptReadOfAChangedFileTakesTheRoomOfTheStaleOne)
{
    QTemporaryDir dir;
    QVector<double> z(200);
    for (int i = 0; i < z.size(); ++i)
        z[i] = i;
    const QString path = dir.filePath(QStringLiteral("enhanced.dcm"));
    ASSERT_TRUE(writeFile(path, perFrameFile(z)));
    const auto parsed = [&] {
        auto file = std::make_unique<DcmFileFormat>();
        EXPECT_TRUE(file->loadFile(QFile::encodeName(path).constData()).good());
        return file;
    };
    PixelDataCache *cache = PixelDataCache::instance();
    const quint32 budget = cache->poolBudget(0);
    const quint32 capacity = cache->poolCapacity(0);
    // Reads earlier tests kept hold room of their own, and one may be given
    // up as this one is kept.
    HeldFileReads::forgetAll();
    cache->setPoolBudget(0, 0, capacity);
    const quint32 before = cache->poolUsed(0);
    cache->setPoolBudget(0, before + (64u << 20), capacity);
    auto first = parsed();
    ASSERT_TRUE(bool(HeldFileReads::keep(path, 0, FileIdentity::of(path), &first)));
    const quint32 share = cache->poolUsed(0) - before;
    ASSERT_GT(share, 0u);
    // Room for one read and a half.
    cache->setPoolBudget(0, before + share + share / 2, before + share + share / 2);
    auto second = parsed();
    EXPECT_TRUE(bool(HeldFileReads::keep(path, 0, FileIdentity::of(path), &second)));
    EXPECT_EQ(cache->poolUsed(0) - before, share);
    HeldFileReads::forget(path);
    EXPECT_EQ(cache->poolUsed(0), before);
    cache->setPoolBudget(0, budget, capacity);
}

// A deflated dataset of a few kilobytes inflates to millions of empty
// elements (eight zero bytes each, read as (0000,0000) and dropped as
// duplicates): every read parsed them all, a minute for 66 KB. Each reader
// refuses it after the elements a read may meet and logs the cause; the
// files beside it are listed. Undeflated files carry such runs after their
// pixels, and the largest headers hold hundreds of thousands of items: both
// still read.
TEST(HostileFiles, AFloodOfEmptyElementsIsRefusedWithItsCause)
{
    QTemporaryDir dir;
    const qint64 floodBytes = qint64(32) << 20;
    const QByteArray pixels = element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'));
    const QByteArray flood = SyntheticDicom::part10(
        DeflatedDicom::Syntax, DeflatedDicom::piece(imageHeader(4, 4, 1, 8)) + DeflatedDicom::zeros(quint64(floodBytes))
                                   + DeflatedDicom::piece(pixels) + DeflatedDicom::end());
    ASSERT_LT(flood.size(), 64 << 10);
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("scan")));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("medium")));
    const QString path = dir.filePath(QStringLiteral("scan/flood"));
    ASSERT_TRUE(writeFile(path, flood));
    ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("medium/DICOMDIR")), flood));
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("CT_small.dcm")), dir.filePath(QStringLiteral("scan/ct"))));

    struct Reader
    {
        const char *name;
        std::function<bool()> read;
    };
    const Reader readers[] = {
        {"header",
         [&] {
             DcmFileFormat fileFormat;
             return DicomUtils::loadFileHeader(&fileFormat, path).good();
         }},
        {"frames and waveforms",
         [&] {
             DcmFileFormat fileFormat;
             return DicomUtils::loadFileForDecoding(&fileFormat, path).good();
         }},
        {"whole file",
         [&] {
             DcmFileFormat fileFormat;
             return DicomUtils::loadFile(&fileFormat, path, EXS_Unknown).good();
         }},
        {"record",
         [&] {
             auto object = recordFor(path);
             return DicomUtils::loadObjectData(object.get(), true, true, nullptr, nullptr, nullptr);
         }},
        {"DICOMDIR",
         [&] {
             StudyCollection listed;
             return DicomUtils::createStudyListByDicomDir(dir.filePath(QStringLiteral("medium")), &listed, nullptr);
         }},
    };
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        LogCapture log;
        EXPECT_FALSE(withinSeconds<bool>(120, reader.read));
        EXPECT_GE(log.linesContaining(QStringLiteral(": Dataset holds more elements than may be read")).size(), 1)
            << qPrintable(log.lines().join('\n'));
    }
    {
        LogCapture log;
        StudyCollection fromFolder;
        withinSeconds<bool>(120, [&] {
            return DicomUtils::createStudyListByFolder(dir.filePath(QStringLiteral("scan")), &fromFolder, nullptr);
        });
        EXPECT_EQ(fromFolder.objectCount(), 1);
        EXPECT_EQ(log.linesContaining(QStringLiteral("Refused ") + path
                                      + QStringLiteral(": Dataset holds more elements than may be read"))
                      .size(),
                  1)
            << qPrintable(log.lines().join('\n'));
    }

    // Elements of another tag, each as costly to parse, are as many as the
    // bytes they inflate to allow a deflated dataset; a million of them
    // take DCMTK a quarter of a gigabyte, which a few kilobytes on disk do
    // not buy.
    const QString repeated = dir.filePath(QStringLiteral("repeated"));
    ASSERT_TRUE(writeFile(repeated, DeflatedDicom::file(imageHeader(4, 4, 1, 8) + element(0x0009, 0x0010, "LO", "HOSTILE")
                                                        + element(0x0009, 0x1001, "OB", "").repeated(1 << 20)
                                                        + pixels)));
    {
        DcmFileFormat fileFormat;
        EXPECT_EQ(withinSeconds<OFCondition>(120, [&] { return DicomUtils::loadFileHeader(&fileFormat, repeated); }),
                  StackBound::memoryCondition());
    }

    // 2.5 MB of zeros after the Pixel Data, as a real MR slice ends.
    const QString padded = dir.filePath(QStringLiteral("padded"));
    ASSERT_TRUE(writeFile(padded, part10(ExplicitLittle, imageHeader(4, 4, 1, 8) + pixels) + QByteArray(2500000, '\0')));
    auto object = recordFor(padded);
    const PixelDataHandle handle = object->lockFramePixelData(0);
    ASSERT_NE(handle.data(), nullptr);
    EXPECT_EQ(QByteArray(static_cast<const char *>(handle.data()), 16), QByteArray(16, '\x40'));

    // 60 000 per-frame items, deflated: 240 000 items and elements.
    QVector<double> z(60000);
    for (int i = 0; i < z.size(); ++i)
        z[i] = i * 0.5;
    const QString perFrame = dir.filePath(QStringLiteral("per-frame"));
    ASSERT_TRUE(writeFile(perFrame, perFrameFile(z)));
    {
        DcmFileFormat fileFormat;
        ASSERT_TRUE(fileFormat.loadFile(QFile::encodeName(perFrame).constData()).good());
        ASSERT_TRUE(fileFormat.saveFile(QFile::encodeName(perFrame).constData(), EXS_DeflatedLittleEndianExplicit)
                        .good());
    }
    DcmFileFormat header;
    EXPECT_TRUE(DicomUtils::loadFileHeader(&header, perFrame).good());
    DcmFileFormat whole;
    EXPECT_TRUE(DicomUtils::loadFile(&whole, perFrame, EXS_Unknown).good());
}

namespace {

// The largest block allocated since the last reset, where the sanitizer
// reports them; 0 otherwise.
std::atomic<size_t> s_largestBlock{0};

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
void noteBlock(const volatile void *, size_t size)
{
    size_t largest = s_largestBlock.load();
    while (size > largest && !s_largestBlock.compare_exchange_weak(largest, size)) {
    }
}
void noteFree(const volatile void *) {}
[[maybe_unused]] const bool s_hooked = __sanitizer_install_malloc_and_free_hooks(noteBlock, noteFree) != 0;
#endif

} // namespace

// A deflated dataset of a few dozen bytes declaring an element of 4 GiB had
// DCMTK reserve all of it before reading a byte of the value: a machine that
// does not overcommit fails there, and a sanitizer's allocation limit stops
// the process. An element longer than what is left of the read's budget is
// refused before anything is reserved for it.
TEST(HostileFiles, AnElementLongerThanTheBudgetLeftIsRefusedBeforeItIsReserved)
{
    QTemporaryDir dir;
    const auto declaring = [](quint16 group, quint16 number) {
        QByteArray head = imageHeader(4, 4, 1, 8);
        if (group == 0x0009)
            head += element(0x0009, 0x0010, "LO", "HOSTILE");
        head += tag(group, number, 0);
        head.chop(4);
        head += QByteArray("OB\0\0", 4);
        appendLittle(head, 0xFFFFFFF0u, 4);
        return DeflatedDicom::file(head + QByteArray(64, '\0'));
    };
    // A header read stops at the Pixel Data and reads none of its value.
    struct Case
    {
        const char *name;
        QByteArray file;
        bool headerRefused;
    };
    const Case cases[] = {
        {"private value", declaring(0x0009, 0x1010), true},
        {"pixel data", declaring(0x7FE0, 0x0010), false},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, c.file));
        ASSERT_LT(c.file.size(), 1024);
        struct Reader
        {
            const char *name;
            bool whole;
            std::function<bool()> read;
        };
        const Reader readers[] = {
            {"header", false,
             [&] {
                 DcmFileFormat fileFormat;
                 return DicomUtils::loadFileHeader(&fileFormat, path).good();
             }},
            {"frames", false,
             [&] {
                 DcmFileFormat fileFormat;
                 return DicomUtils::loadFileForDecoding(&fileFormat, path).good();
             }},
            {"whole file", true,
             [&] {
                 DcmFileFormat fileFormat;
                 return DicomUtils::loadFile(&fileFormat, path, EXS_Unknown).good();
             }},
            {"scan", false,
             [&] {
                 StudyCollection listed;
                 DicomUtils::createStudyListByFolder(dir.path(), &listed, nullptr);
                 return listed.objectCount() > 0;
             }},
        };
        for (const Reader &reader : readers) {
            SCOPED_TRACE(std::string(c.name) + ", " + reader.name);
            s_largestBlock = 0;
            EXPECT_EQ(reader.read(), !c.headerRefused && !reader.whole);
            EXPECT_LT(s_largestBlock.load(), size_t(256) << 20);
        }
        ASSERT_TRUE(QFile::remove(path));
    }
}

namespace {

// What the machine is taken to have left, for one test.
quint64 s_available = 0;
struct AvailableMemory
{
    explicit AvailableMemory(quint64 bytes)
    {
        s_available = bytes;
        ReadMemory::setAvailableMemory([] { return s_available; });
    }
    ~AvailableMemory() { ReadMemory::setAvailableMemory(nullptr); }
};

} // namespace

// DCMTK takes the memory of a deflated value as soon as it has read its
// length: the value is counted then, and one past what the file's bytes
// allow (a small file's floor), beside the items before it, is refused
// before DCMTK reserves it. The items alone read.
TEST(HostileFiles, ADeflatedValueIsCountedBeforeItsMemoryIsTaken)
{
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large"));
    const QString alone = dir.filePath(QStringLiteral("alone"));
    constexpr quint32 Value = 6u << 20;
    QByteArray value = element(0x0029, 0x0010, "LO", "ACME");
    value += QByteArray("\x29\x00\x10\x10UT\0\0", 8);
    appendLittle(value, Value, 4);
    ASSERT_TRUE(writeFile(large, BoundedReadFiles::itemFlood(256, 250000,
                                                             DeflatedDicom::piece(value) + DeflatedDicom::zeros(Value))));
    ASSERT_TRUE(writeFile(alone, BoundedReadFiles::itemFlood(256, 250000)));
    ASSERT_LT(QFileInfo(large).size() * StackBound::MemoryPerDiskByte, StackBound::MemoryFloor);
    for (const bool header : {true, false}) {
        SCOPED_TRACE(header ? "header" : "whole file");
        const auto read = [&](const QString &path) {
            DcmFileFormat fileFormat;
            return header ? DicomUtils::loadFileHeader(&fileFormat, path)
                          : DicomUtils::loadFile(&fileFormat, path, EXS_Unknown);
        };
        s_largestBlock = 0;
        EXPECT_EQ(read(large), StackBound::memoryCondition());
        EXPECT_LT(s_largestBlock.load(), size_t(Value));
        const OFCondition status = read(alone);
        EXPECT_TRUE(status.good()) << status.text();
    }
}

// A deflated image's pixels are what its header declares: 256 MiB of
// pixels from 260 KB, with elements after them, read whole. They take
// memory the machine has left, beside what the other reads in progress hold:
// where it cannot give them, the read is refused with that cause before
// they are taken.
TEST(HostileFiles, ThePixelsTakeOnlyWhatTheMachineCanGive)
{
    QTemporaryDir dir;
    QByteArray after = element(0x7FE1, 0x0010, "LO", "ACME");
    for (int i = 0; i < 300; ++i)
        after += element(0x7FE1, quint16(0x1000 + i), "LO", "VALUE");
    const QString path = dir.filePath(QStringLiteral("file"));
    constexpr quint32 Pixels = 256u << 20;
    ASSERT_TRUE(writeFile(path, DeflatedDicom::fileWithZeros(imageHeader(8192, 8192, 1, 16, "2"), 0x7FE0, 0x0010, "OW",
                                                             Pixels, after)));
    const auto read = [&] {
        DcmFileFormat whole;
        return DicomUtils::loadFile(&whole, path, EXS_Unknown);
    };
    {
        const AvailableMemory machine(quint64(Pixels) * 2);
        const OFCondition status = read();
        EXPECT_TRUE(status.good()) << status.text();
        // Another read holds most of it.
        ReadMemory::Grant other;
        ASSERT_TRUE(other.cover(quint64(Pixels) * 3 / 2));
        s_largestBlock = 0;
        EXPECT_EQ(read(), StackBound::machineMemoryCondition());
        EXPECT_LT(s_largestBlock.load(), size_t(Pixels));
    }
    EXPECT_EQ(ReadMemory::heldByReads(), 0u);
}

namespace {

// A machine of a stated memory, less what the reads took.
std::atomic<quint64> s_machine{0};
std::atomic<quint64> s_takenByReads{0};
struct MachineOfReads
{
    explicit MachineOfReads(quint64 bytes)
    {
        s_machine = bytes;
        s_takenByReads = 0;
        ReadMemory::setAvailableMemory([] {
            const quint64 machine = s_machine;
            return machine - std::min(machine, s_takenByReads.load());
        });
    }
    ~MachineOfReads() { ReadMemory::setAvailableMemory(nullptr); }
};

} // namespace

// What a read has taken already shows in what the machine has left: of the
// other reads' grants only what they have not taken yet may still come off
// it. Reads side by side, each taking what it was granted before it asks
// for more, all read where the machine holds them together; two of 1.5 GB
// on 4 GB were refused at 1.3 GB each, four of 900 MB at 580 MB.
TEST(HostileFiles, ReadsSideBySideCountWhatTheyTookOnce)
{
    constexpr quint64 MiB = quint64(1) << 20;
    constexpr quint64 Step = 4 * MiB;
    struct Case
    {
        const char *name;
        int reads;
        quint64 each;
        bool covered;
    };
    const Case cases[] = {
        {"two reads", 2, 1500 * MiB, true},
        {"four reads", 4, 900 * MiB, true},
        {"three reads past the machine", 3, 1500 * MiB, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            const MachineOfReads machine(4000 * MiB);
            const std::unique_ptr<ReadMemory::Grant[]> grants(new ReadMemory::Grant[size_t(c.reads)]);
            std::vector<quint64> counted(size_t(c.reads), 0);
            bool covered = true;
            for (quint64 at = 0; covered && at < c.each; at += Step) {
                for (int read = 0; covered && read < c.reads; ++read) {
                    counted[size_t(read)] += Step;
                    covered = grants[size_t(read)].cover(counted[size_t(read)]);
                    if (covered)
                        s_takenByReads += Step;
                }
            }
            EXPECT_EQ(covered, c.covered);
        }
        EXPECT_EQ(ReadMemory::heldByReads(), 0u);
    }
}

namespace {

std::atomic<int> s_readsSeen{0};
std::atomic<int> s_readsBeforeMemory{0};

} // namespace

// The parallel reads of a scan may hold what one of them lacked: a file
// refused for the machine's memory is read again on its own once they are
// done, so the scan lists what one on one thread lists; one the machine
// still cannot hold is named with that cause.
TEST(HostileFiles, AScanReadsAgainAloneWhatTheMachineHadNoMemoryForBesideOtherReads)
{
    QTemporaryDir dir;
    constexpr int Files = 4;
    // Each with a value past what a read takes without asking the machine.
    for (int i = 0; i < Files; ++i) {
        const QByteArray uid = "1.2.826.0.1.3680043.10.999.1" + QByteArray::number(i);
        const QByteArray header = imageHeader(4, 4, 1, 8).replace(
            element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.999.1"), element(0x0008, 0x0018, "UI", uid));
        ASSERT_TRUE(writeFile(dir.filePath(QStringLiteral("file%1").arg(i)),
                              DeflatedDicom::fileWithZeros(header + element(0x0029, 0x0010, "LO", "ACME"), 0x0029,
                                                           0x1010, "OB", quint32(ReadMemory::FreeBytes) + (4u << 20),
                                                           element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40')))));
    }
    struct Case
    {
        const char *name;
        bool givenBack;
        int listed;
    };
    const Case cases[] = {
        {"memory given back", true, Files},
        {"memory still short", false, 0},
    };
    const QString cause = QStringLiteral("takes more memory to read than the machine has left: ");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The machine has none to spare until every file was read once.
        s_readsSeen = 0;
        s_readsBeforeMemory = c.givenBack ? Files : std::numeric_limits<int>::max();
        const MachineOfReads machine(0);
        DicomFileRead::setReadObserver([](const QString &) {
            if (++s_readsSeen >= s_readsBeforeMemory)
                s_machine = quint64(64) << 30;
        });
        LogCapture log;
        StudyCollection listed;
        int skipped = 0;
        withinSeconds<bool>(120, [&] { return DicomUtils::createStudyListByFolder(dir.path(), &listed, nullptr, &skipped); });
        DicomFileRead::setReadObserver(nullptr);
        EXPECT_EQ(listed.objectCount(), c.listed);
        EXPECT_EQ(skipped, Files - c.listed);
        EXPECT_EQ(log.linesContaining(QStringLiteral("Reading on its own")).size(), Files);
        EXPECT_EQ(log.linesContaining(cause).size(), Files - c.listed) << qPrintable(log.lines().join('\n'));
    }
}

// What a deflated file's header declares for its pixels is taken only by the
// value of its Pixel Data, and only by one that fits in it: a header
// declaring 32768 x 32768 pixels let a few hundred kilobytes after a small
// Pixel Data inflate to hundreds of megabytes of text, and a Pixel Data
// declaring more than its header had DCMTK reserve gigabytes for a file of a
// few hundred bytes. A segmentation past what a header alone may take reads.
TEST(HostileFiles, TheDeclaredPixelsAreTakenOnlyByThePixelData)
{
    QTemporaryDir dir;
    const QByteArray declaringTwoGiB = imageHeader(32768, 32768, 1, 16);
    constexpr quint32 SegmentationBytes = 4096 * 512 * 512 / 8;
    QByteArray overlong = tag(0x7FE0, 0x0010, 0);
    overlong.chop(4);
    overlong += QByteArray("OW\0\0", 4);
    appendLittle(overlong, 0x82000000u, 4);
    struct Case
    {
        const char *name;
        QByteArray file;
        bool read;
    };
    const Case cases[] = {
        {"segmentation of 4 096 frames of 512 x 512 at one bit",
         DeflatedDicom::fileWithZeros(imageHeader(512, 512, 1, 1, "4096"), 0x7FE0, 0x0010, "OB", SegmentationBytes),
         true},
        {"text after a small Pixel Data",
         DeflatedDicom::fileWithZeros(declaringTwoGiB + element(0x7FE0, 0x0010, "OW", QByteArray(64, '\0'))
                                          + element(0x7FE1, 0x0010, "LO", "HOSTILE"),
                                      0x7FE1, 0x1010, "UT", 96u << 20),
         false},
        {"Pixel Data declaring 32 MiB past its header's 2 GiB",
         DeflatedDicom::file(declaringTwoGiB + overlong + QByteArray(64, '\0')), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("deflated.dcm"));
        ASSERT_TRUE(writeFile(path, c.file));
        ASSERT_LT(QFileInfo(path).size(), 1 << 20);
        DcmFileFormat fileFormat;
        s_largestBlock = 0;
        const offile_off_t before = StackBound::bytesTaken();
        const OFCondition status = DicomFileRead::loadUntil(&fileFormat, path, EXS_Unknown, DCM_UndefinedTagKey);
        const offile_off_t taken = StackBound::bytesTaken() - before;
        if (c.read) {
            ASSERT_TRUE(status.good()) << status.text();
            DcmElement *pixels = nullptr;
            ASSERT_TRUE(fileFormat.getDataset()->findAndGetElement(DCM_PixelData, pixels).good());
            EXPECT_EQ(pixels->getLength(), SegmentationBytes);
            continue;
        }
        EXPECT_EQ(status, StackBound::overBudgetCondition()) << status.text();
        EXPECT_LT(taken, offile_off_t(1) << 20);
        EXPECT_LT(s_largestBlock.load(), size_t(256) << 20);
    }
}

// A small deflated file's header is parsed from its bytes read at once; a
// value longer than a header read keeps in memory was left to be read later
// from the file, at its place in the inflated dataset, which is not the
// file's: the value could not be read.
TEST(HostileFiles, ALongValueOfASmallDeflatedHeaderIsRead)
{
    QTemporaryDir dir;
    QByteArray value(5120, '\0');
    for (int i = 0; i < value.size(); ++i)
        value[i] = char(i % 251);
    const QString path = dir.filePath(QStringLiteral("deflated.dcm"));
    ASSERT_TRUE(writeFile(path, DeflatedDicom::file(imageHeader(4, 4, 1, 8) + element(0x0009, 0x0010, "LO", "PRIVATE")
                                                    + element(0x0009, 0x1010, "OB", value)
                                                    + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40')))));
    DcmFileFormat fileFormat;
    ASSERT_TRUE(DicomUtils::loadFileHeader(&fileFormat, path).good());
    const Uint8 *read = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(fileFormat.getDataset()->findAndGetUint8Array(DcmTagKey(0x0009, 0x1010), read, &count).good());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(read), int(count)), value);
}

// A refusal holds for the file refused: one rewritten in a syntax the
// decoder takes while the viewer runs loads its frames, through a record
// that refused every frame of it before, and the refusal's cause goes with
// it.
TEST(HostileFiles, ARefusedFileRewrittenReadableLoadsItsFrames)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rewritten.dcm"));
    QByteArray pixels;
    for (int i = 0; i < 16; ++i)
        pixels += char(i * 3);
    const QByteArray dataset = imageHeader(4, 4, 1, 8, "2") + element(0x7FE0, 0x0010, "OB", pixels + pixels);
    ASSERT_TRUE(writeFile(path, DeflatedDicom::file(dataset)));

    LogCapture log;
    auto object = recordFor(path);
    EXPECT_EQ(object->lockFramePixelData(0).entry(), nullptr);
    EXPECT_EQ(object->lockFramePixelData(1).entry(), nullptr);
    EXPECT_FALSE(object->loadRefusal().isEmpty());

    ASSERT_TRUE(writeFile(path, part10(ExplicitLittle, dataset)));
    for (int frame = 0; frame < 2; ++frame) {
        const PixelDataHandle handle = object->lockFramePixelData(frame);
        ASSERT_NE(handle.data(), nullptr) << frame;
        EXPECT_EQ(QByteArray(static_cast<const char *>(handle.data()), 16), pixels) << frame;
    }
    EXPECT_TRUE(object->loadRefusal().isEmpty());
    EXPECT_EQ(log.linesContaining(QStringLiteral("transfer syntax 1.2.840.10008.1.2.1.99")).size(), 1)
        << qPrintable(log.lines().join('\n'));

    // The same through the loader of all frames, for a record of its own.
    auto other = recordFor(dir.filePath(QStringLiteral("other.dcm")));
    ASSERT_TRUE(writeFile(other->filePath(), DeflatedDicom::file(dataset)));
    EXPECT_FALSE(DicomUtils::loadObjectData(other.get(), true, true, nullptr, nullptr, nullptr));
    ASSERT_TRUE(writeFile(other->filePath(), part10(ExplicitLittle, dataset)));
    EXPECT_TRUE(DicomUtils::loadObjectData(other.get(), true, true, nullptr, nullptr, nullptr));
}

TEST(HostileFiles, RleSegmentOffsetOutsideTheFragmentFailsThatFrameOnly)
{
    useThreadsafeDeathTests();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rle.dcm"));
    // 2x2 8-bit, one segment that claims to start 1 GiB into a 72-byte fragment.
    QByteArray header(64, '\0');
    header[0] = 1;
    header[7] = 0x40;
    const QByteArray fragment = header + QByteArray("\x03\x01\x02\x03\x04\x00\x00\x00", 8);
    ASSERT_TRUE(writeFile(path, part10(Rle, imageHeader(2, 2, 1, 8)
                                                + encapsulatedPixelData({fragment}))));

    EXPECT_EXIT(
        {
            auto object = recordFor(path);
            std::_Exit(object->lockFramePixelData(0).data() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    if (!HasFailure()) {
        LogCapture log;
        auto object = recordFor(path);
        EXPECT_FALSE(object->lockFramePixelData(0).data());
        EXPECT_EQ(log.linesContaining(QStringLiteral("invalid RLE header")).size(), 1);
    }
}

// A file that ends with its last fragment, the sequence delimiter left out,
// holds every frame whole and loads; one cut inside a fragment does not.
TEST(HostileFiles, FragmentsEndingTheFileWithoutTheirDelimiterLoad)
{
    QTemporaryDir dir;
    // 2x2 8-bit, one segment of one literal run.
    QByteArray header(64, '\0');
    header[0] = 1;
    header[4] = 64;
    const QByteArray fragment = header + QByteArray("\x03\x01\x02\x03\x04\x00", 6);
    struct Case
    {
        const char *name;
        int frames;
        int cut; // bytes cut off the file's end
        bool loads;
    };
    const Case cases[] = {
        {"delimited", 1, 0, true},
        {"no delimiter", 1, 8, true},
        {"two frames, no delimiter", 2, 8, true},
        {"cut inside the last fragment", 2, 8 + 3, false},
        {"cut inside the delimiter", 1, 4, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        const QByteArray pixels = c.frames == 1 ? encapsulatedPixelData({fragment})
                                                : encapsulatedPixelData({fragment, fragment});
        const QByteArray file = part10(Rle, imageHeader(2, 2, 1, 8, QByteArray::number(c.frames)) + pixels);
        ASSERT_TRUE(writeFile(path, file.left(file.size() - c.cut)));
        auto object = recordFor(path);
        for (int frame = 0; frame < c.frames; ++frame)
            EXPECT_EQ(object->lockFramePixelData(frame).data() != nullptr, c.loads) << "frame " << frame;
    }
}

TEST(HostileFiles, RleHeaderChecks)
{
    const auto header = [](quint32 count, std::initializer_list<quint32> offsets) {
        QByteArray bytes;
        appendLittle(bytes, count, 4);
        for (quint32 offset : offsets)
            appendLittle(bytes, offset, 4);
        bytes.append(QByteArray(64 - bytes.size(), '\0'));
        return bytes + QByteArray(64, '\x7f');
    };
    struct Case
    {
        const char *name;
        QByteArray fragment;
        int segments;
        bool sound;
    };
    const Case cases[] = {
        {"one segment", header(1, {64}), 1, true},
        {"three segments", header(3, {64, 80, 100}), 3, true},
        {"count differs from the samples", header(2, {64, 80}), 3, false},
        {"offset inside the header", header(1, {32}), 1, false},
        {"offset past the fragment", header(1, {0x40000000}), 1, false},
        {"offsets not ascending", header(2, {100, 80}), 2, false},
        {"sixteen segments", header(16, {64}), 16, false},
        {"fragment shorter than a header", QByteArray("\x01\x00\x00\x00", 4), 1, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RleFrameHeader::isSound(reinterpret_cast<const quint8 *>(c.fragment.constData()),
                                          quint64(c.fragment.size()), c.segments),
                  c.sound)
            << c.name;
    }
}

TEST(HostileFiles, FrameCountBeyondThePixelDataIsRefusedBeforeAnyLoop)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        quint16 rows;
        quint16 columns;
        QByteArray frames;
        int pixelBytes;
        bool loads;
        bool deflate = false;
    };
    const Case cases[] = {
        // Frames of no pixels once had the series loader walk all of them.
        {"zero rows", 0, 2, "2000000000", 8, false},
        {"more frames than bytes", 1, 2, "2000000000", 8, false},
        {"one frame more than held", 1, 2, "3", 8, false},
        {"every frame held", 1, 2, "2", 8, true},
        // Read no further than the Pixel Data's length, which still counts.
        {"deflated, more frames than bytes", 1, 2, "2000000000", 8, false, true},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        const QByteArray dataset = imageHeader(c.rows, c.columns, 1, 16, c.frames)
            + element(0x7FE0, 0x0010, "OW", QByteArray(c.pixelBytes, '\x01'));
        ASSERT_TRUE(writeFile(path, c.deflate ? part10(DeflatedExplicitLittle, deflated(dataset))
                                              : part10(ExplicitLittle, dataset)));
        LogCapture log;
        auto object = recordFor(path);
        const bool loaded = withinSeconds<bool>(60, [&] {
            return DicomUtils::loadObjectData(object.get(), true, true, nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(loaded, c.loads) << c.name;
        EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR DicomUtils::loadObject() - Invalid frame count"))
                      .size(),
                  c.loads ? 0 : 1)
            << c.name;
    }
}

TEST(HostileFiles, SamplesPerPixelOutsideOneToFourAreRefused)
{
    QTemporaryDir dir;
    const struct
    {
        quint16 samples;
        bool loads;
    } cases[] = {{0, false}, {1, true}, {3, true}, {5, false}, {32769, false}};
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::number(c.samples));
        const int pixelBytes = 2 * 2 * std::max<int>(c.samples, 1);
        ASSERT_TRUE(writeFile(path, part10(ExplicitLittle,
                                           imageHeader(1, 2, c.samples, 16)
                                               + element(0x7FE0, 0x0010, "OW", QByteArray(pixelBytes, '\x01')))));
        LogCapture log;
        auto object = recordFor(path);
        EXPECT_EQ(DicomUtils::loadObjectData(object.get(), true, true, nullptr, nullptr, nullptr), c.loads)
            << c.samples;
        EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR DicomUtils::loadObject() - Invalid samples per pixel"))
                      .size(),
                  c.loads ? 0 : 1)
            << c.samples;
    }
}

// A folder scan reads headers only up to the pixels, yet a declared frame
// count is still checked against them, and a UID stored after the pixels
// (out of order) still lists its file.
TEST(HostileFiles, FolderScanChecksFrameCountsAndFindsLateUids)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QByteArray frames;
        bool uidsAfterPixels;
        bool listed;
        bool loaded;
    };
    const Case cases[] = {
        {"more frames than bytes", "2000000000", false, true, false},
        {"one frame more than held", "3", false, true, false},
        {"every frame held", "2", false, true, true},
        {"single frame", "", false, true, true},
        {"uids after the pixels", "", true, true, true},
    };
    int instance = 0;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QByteArray header = imageHeader(1, 2, 1, 16, c.frames);
        const QByteArray uid = "1.2.826.0.1.3680043.10.999.50." + QByteArray::number(++instance);
        header.replace(element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.999.1"),
                       element(0x0008, 0x0018, "UI", uid));
        QByteArray trailer;
        if (c.uidsAfterPixels) {
            // The study and series UIDs move behind the pixel data.
            const QByteArray study = element(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.10.999.2");
            const QByteArray series = element(0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.10.999.3");
            header.replace(study, QByteArray());
            header.replace(series, QByteArray());
            trailer = element(0x7FE1, 0x0010, "LO", "late") + study + series;
        }
        const QByteArray pixels = element(0x7FE0, 0x0010, "OW", QByteArray(8, '\x01'));
        ASSERT_TRUE(writeFile(path, part10(ExplicitLittle, header + pixels + trailer, uid)));
        LogCapture log;
        StudyCollection collection;
        EXPECT_EQ(DicomUtils::addFolderFileToCollection(path, &collection), c.listed) << c.name;
        EXPECT_EQ(collection.objectCount(), c.listed ? 1 : 0) << c.name;
        const QHash<QString, DicomObject *> objects = objectsByUid(collection);
        if (!objects.isEmpty()) {
            EXPECT_EQ(objects.begin().value()->isLoaded(), c.loaded) << c.name;
        }
        EXPECT_EQ(log.linesContaining(QStringLiteral("Invalid frame count")).size(), c.loaded ? 0 : 1) << c.name;
    }
}

// Tens of thousands of empty fragments once cost time quadratic in their
// number; beyond the bound a file is refused with its line, below it the
// frame still reaches its decoder.
TEST(HostileFiles, FragmentsBeyondTheBoundAreRefused)
{
    QTemporaryDir dir;
    const int bound = int(EncapsulatedFrameMap::MaxFragmentsPerFrame);
    const QByteArray jpeg("1.2.840.10008.1.2.4.50");
    struct Case
    {
        const char *name;
        QByteArray syntax;
        int frames;
        QByteArray firstFragment;   // ahead of the empty ones, when not empty
        int emptyFragments;
        bool refused;
    };
    const QByteArray endMarker("\xFF\xD9", 2);
    const Case cases[] = {
        {"jpeg, one frame past the bound", jpeg, 1, {}, bound + 1, true},
        {"j2k, one frame past the bound", J2kLossless, 1, {}, bound + 1, true},
        {"jpeg, more fragments than two frames may have", jpeg, 2, {}, 2 * bound + 1, true},
        {"j2k, second frame past the bound", J2kLossless, 2, endMarker, bound + 1, true},
        {"jpeg, one frame at the bound", jpeg, 1, {}, bound, false},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QByteArray fragments = c.firstFragment.isEmpty() ? QByteArray() : item(c.firstFragment);
        fragments += item(QByteArray()).repeated(c.emptyFragments);
        QByteArray pixels = encapsulatedPixelData({});
        pixels.insert(pixels.size() - 8, fragments);
        ASSERT_TRUE(writeFile(path, part10(c.syntax, imageHeader(4, 4, 1, 8,
                                                                 QByteArray::number(c.frames))
                                                         + pixels)));
        LogCapture log;
        auto object = recordFor(path);
        const bool decoded = withinSeconds<bool>(60, [&] {
            return object->lockFramePixelData(c.frames - 1).data() != nullptr;
        });
        EXPECT_FALSE(decoded) << c.name;
        EXPECT_EQ(log.linesContaining(QStringLiteral("more than %1").arg(bound)).size(),
                  c.refused ? 1 : 0)
            << c.name << "\n" << qPrintable(log.lines().join('\n'));
    }
}

// An overlay is believed as far as its Overlay Data reaches: a
// header of 65535 x 65535 over 10 KB once cost seconds, half a gigabyte and
// a signed overflow on the thumbnail path.
TEST(HostileFiles, OverlayBoundedByItsDataAndFrame)
{
    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        quint16 rows;
        quint16 columns;
        QByteArray frames;   // Number of Frames in Overlay, when given
        int dataBytes;
        bool kept;
    };
    const Case cases[] = {
        {"65535 x 65535 over 10 KB", 0xFFFF, 0xFFFF, {}, 10000, false},
        {"65535 x 65535 in no frame", 0xFFFF, 0xFFFF, "0", 10000, false},
        {"the frame's size, data held", 16, 16, {}, 32, true},
        {"data one word short", 16, 16, {}, 30, false},
        {"two frames over one frame's data", 16, 16, "2", 32, false},
        // An overlay's size may differ from its image's.
        {"wider than the frame, data held", 16, 32, {}, 64, true},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QByteArray origin;
        appendLittle(origin, 1, 2);
        appendLittle(origin, 1, 2);
        QByteArray overlay = us(0x6000, 0x0010, c.rows) + us(0x6000, 0x0011, c.columns);
        if (!c.frames.isEmpty())
            overlay += element(0x6000, 0x0015, "IS", c.frames);
        overlay += element(0x6000, 0x0040, "CS", "G") + element(0x6000, 0x0050, "SS", origin)
            + us(0x6000, 0x0100, 1) + us(0x6000, 0x0102, 0)
            + element(0x6000, 0x3000, "OW", QByteArray(c.dataBytes, '\x55'));
        // A UID of its own: the thumbnail's cache entry is keyed by it.
        const QByteArray uid = "1.2.826.0.1.3680043.10.999.60." + QByteArray::number(int(&c - cases));
        QByteArray header = imageHeader(16, 16, 1, 8);
        header.replace(element(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.10.999.1"),
                       element(0x0008, 0x0018, "UI", uid));
        ASSERT_TRUE(writeFile(path, part10(ExplicitLittle,
                                           header + overlay
                                               + element(0x7FE0, 0x0010, "OB",
                                                         QByteArray(256, '\x40')),
                                           uid)));
        LogCapture log;
        auto object = recordFor(path);
        ASSERT_TRUE(DicomUtils::loadObjectData(object.get(), true, true, nullptr, nullptr, nullptr))
            << c.name;
        const ImagePixelInfo &info = object->imagePixelInfo();
        EXPECT_EQ(info.overlayRows != 0 && info.overlayColumns != 0, c.kept) << c.name;
        EXPECT_EQ(log.linesContaining(QStringLiteral("WARN DicomUtils::loadObject() - overlay of"))
                      .size(),
                  c.kept ? 0 : 1)
            << c.name << "\n" << qPrintable(log.lines().join('\n'));

        // The thumbnail path reads the header again on its own.
        DcmFileFormat file;
        ASSERT_TRUE(file.loadFile(QFile::encodeName(path).constData()).good());
        QImage thumbnail;
        bool drawn = false;
        DicomUtils::renderFrameWithOverlay(&thumbnail, &file, 0, 32, 32, &drawn);
        EXPECT_TRUE(drawn) << c.name;
    }
}

TEST(HostileFiles, ZeroSizedFrameDoesNotDecode)
{
    // No Number of Frames: the one frame is left to the decoder, which must
    // not take a frame of no bytes for a decoded one.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.dcm"));
    ASSERT_TRUE(writeFile(path, part10(ExplicitLittle, imageHeader(0, 2, 1, 16)
                                                           + element(0x7FE0, 0x0010, "OW",
                                                                     QByteArray(8, '\x01')))));
    auto object = recordFor(path);
    EXPECT_FALSE(object->lockFramePixelData(0).data());
}

namespace {

QByteArray big16(quint32 value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xFF);
}

QByteArray big32(quint32 value)
{
    return big16(value >> 16) + big16(value & 0xFFFF);
}

struct Siz
{
    quint32 width = 2;
    quint32 height = 2;
    quint32 left = 0;
    quint32 top = 0;
    quint32 tileWidth = 2;
    quint32 tileHeight = 2;
    quint32 components = 1;
    quint8 precisionByte = 7;   // 8 bits, unsigned
    quint8 subsampling = 1;
};

// SOC, SIZ, a plain COD and QCD, and EOC: a header OpenJPEG reads, with no
// tile data behind it.
QByteArray codestream(const Siz &siz)
{
    QByteArray out = big16(0xFF4F) + big16(0xFF51) + big16(38 + 3 * siz.components) + big16(0)
        + big32(siz.width + siz.left) + big32(siz.height + siz.top) + big32(siz.left)
        + big32(siz.top) + big32(siz.tileWidth) + big32(siz.tileHeight) + big32(0) + big32(0)
        + big16(siz.components);
    for (quint32 c = 0; c < siz.components; ++c)
        out += QByteArray(1, char(siz.precisionByte)) + char(siz.subsampling) + char(siz.subsampling);
    out += big16(0xFF52) + big16(12) + QByteArray("\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01", 10);
    out += big16(0xFF5C) + big16(4) + QByteArray("\x40\x40", 2);
    return out + big16(0xFFD9);
}

} // namespace

TEST(HostileFiles, J2kSizChecks)
{
    using Verdict = J2kCodestreamHeader::Verdict;
    J2kCodestreamHeader::Expected grey;
    grey.columns = 2;
    grey.rows = 2;
    grey.components = 1;
    grey.maximumPrecision = 8;
    struct Case
    {
        const char *name;
        Siz siz;
        Verdict verdict;
    };
    Siz huge;
    huge.width = huge.height = 10000;
    huge.tileWidth = huge.tileHeight = 100;
    Siz offset;
    offset.left = offset.top = 5;
    offset.tileWidth = offset.tileHeight = 10;
    Siz smaller;
    smaller.width = 1;
    Siz tooPrecise;
    tooPrecise.precisionByte = 15;
    Siz signedByte;
    signedByte.precisionByte = 0x87;
    Siz threeComponents;
    threeComponents.components = 3;
    Siz subsampled;
    subsampled.subsampling = 2;
    Siz noSampling;
    noSampling.subsampling = 0;
    Siz noTile;
    noTile.tileWidth = 0;
    Siz tileAfterOrigin;
    tileAfterOrigin.left = 1;
    tileAfterOrigin.tileWidth = 1;
    const Case cases[] = {
        {"as the frame", Siz(), Verdict::Bounded},
        {"image offset inside a tile", offset, Verdict::Bounded},
        {"signed 8-bit", signedByte, Verdict::Bounded},
        // Smaller images cost less; the decoded image is compared afterwards.
        {"narrower than the frame", smaller, Verdict::Bounded},
        {"subsampled component", subsampled, Verdict::Bounded},
        {"10000x10000 in 100x100 tiles", huge, Verdict::Malformed},
        {"more components than samples", threeComponents, Verdict::Malformed},
        {"component of no sampling", noSampling, Verdict::Malformed},
        {"tile of no width", noTile, Verdict::Malformed},
        {"first tile misses the image origin", tileAfterOrigin, Verdict::Malformed},
        {"precision beyond the bits allocated", tooPrecise, Verdict::Unsupported},
    };
    for (const Case &c : cases) {
        const QByteArray bytes = codestream(c.siz);
        EXPECT_EQ(J2kCodestreamHeader::check(reinterpret_cast<const quint8 *>(bytes.constData()),
                                             quint64(bytes.size()), grey),
                  c.verdict)
            << c.name;
    }

    Siz tinyTiles;
    tinyTiles.width = tinyTiles.height = 0xFFFF;
    tinyTiles.tileWidth = tinyTiles.tileHeight = 1;
    J2kCodestreamHeader::Expected large = grey;
    large.columns = large.rows = 0xFFFF;
    const QByteArray tiles = codestream(tinyTiles);
    EXPECT_EQ(J2kCodestreamHeader::check(reinterpret_cast<const quint8 *>(tiles.constData()),
                                         quint64(tiles.size()), large),
              Verdict::Malformed)
        << "four billion tiles";
    // Cut before the SIZ ends (it ends at byte 45 with one component).
    const QByteArray whole = codestream(Siz());
    for (int cut : {0, 4, 20, 44})
        EXPECT_EQ(J2kCodestreamHeader::check(reinterpret_cast<const quint8 *>(whole.constData()),
                                             quint64(cut), grey),
                  Verdict::Malformed)
            << "cut at " << cut;
    EXPECT_EQ(J2kCodestreamHeader::check(reinterpret_cast<const quint8 *>(whole.constData()), 45,
                                         grey),
              Verdict::Bounded);
}

TEST(HostileFiles, J2kFrameOfAnotherSizeIsRefusedOnceAndNotDecodedAgain)
{
    Siz huge;
    huge.width = huge.height = 10000;
    huge.tileWidth = huge.tileHeight = 100;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("j2k.dcm"));
    ASSERT_TRUE(writeFile(path, part10(J2kLossless, imageHeader(2, 2, 1, 8)
                                                        + encapsulatedPixelData({codestream(huge)}))));

    LogCapture log;
    s_decodes = 0;
    DicomUtils::setFrameDecodeObserver(&countDecodes);
    auto object = recordFor(path);
    for (int view = 0; view < 3; ++view)
        EXPECT_FALSE(object->lockFramePixelData(0).data());
    DicomUtils::setFrameDecodeObserver(nullptr);
    EXPECT_EQ(s_decodes.load(), 1);
    EXPECT_EQ(log.linesContaining(QStringLiteral("ERROR DicomUtils::loadObject() j2k_to_image: failed to "
                                                 "read the header: image larger than the frame"))
                  .size(),
              1)
        << qPrintable(log.lines().join('\n'));
    QString problem;
    EXPECT_TRUE(PixelDataCache::instance()->checkInvariants(&problem)) << qPrintable(problem);
}

TEST(HostileFiles, FrameLargerThanTheFileCanGiveIsRefusedBeforeAllocation)
{
    // A pool of 1 MB: a frame allocated at the size its header promises
    // would fail as "out of memory" instead of being refused for what it is.
    PixelDataCache *cache = PixelDataCache::instance();
    const quint32 budget = cache->poolBudget(0);
    const quint32 capacity = cache->poolCapacity(0);
    ASSERT_TRUE(cache->setPoolBudget(0, 1u << 20, 1u << 20));

    QTemporaryDir dir;
    struct Case
    {
        const char *name;
        QByteArray file;
        const char *line;
    };
    const Case cases[] = {
        {"native 4000x4000 in 8 bytes",
         part10(ExplicitLittle, imageHeader(4000, 4000, 1, 16)
                                    + element(0x7FE0, 0x0010, "OW", QByteArray(8, '\x01'))),
         "WARN DicomUtils::loadObject() - Invalid frame size"},
        {"JPEG 2000 of 31248-bit samples",
         part10(J2kLossless, imageHeader(1024, 256, 1, 31248)
                                 + encapsulatedPixelData({QByteArray(64, '\x01')})),
         "WARN DicomUtils::loadObject() - format not supported"},
    };
    for (const Case &c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, c.file));
        LogCapture log;
        auto object = recordFor(path);
        EXPECT_FALSE(object->lockFramePixelData(0).data()) << c.name;
        EXPECT_EQ(log.linesContaining(QString::fromLatin1(c.line)).size(), 1)
            << c.name << "\n" << qPrintable(log.lines().join('\n'));
    }
    cache->setPoolBudget(0, budget, capacity);
}

namespace {

// A real compressed file with its Rows, Columns and the frame header's height
// and width all set to `size`, its compressed data unchanged.
QByteArray withDeclaredSize(const QByteArray &file, const QByteArray &frameMarker, quint16 size)
{
    QByteArray patched = file;
    for (const QByteArray &tag : {QByteArray("\x28\x00\x10\x00US\x02\x00", 8),
                                 QByteArray("\x28\x00\x11\x00US\x02\x00", 8)}) {
        const int at = patched.indexOf(tag);
        if (at < 0 || patched.indexOf(tag, at + 1) >= 0)
            return {};
        patched[at + 8] = char(size & 0xFF);
        patched[at + 9] = char(size >> 8);
    }
    // Marker, length, precision, then height and width, big endian.
    const int frameHeader = patched.indexOf(frameMarker);
    if (frameHeader < 0)
        return {};
    for (int field : {5, 7}) {
        patched[frameHeader + field] = char(size >> 8);
        patched[frameHeader + field + 1] = char(size & 0xFF);
    }
    return patched;
}

} // namespace

// A JPEG or JPEG-LS frame declaring far more than its bytes can hold took
// about 10 bytes a declared pixel (3.9 GB at 20 000 x 20 000 in 6 830 bytes)
// and then showed a valid image; the same files as stored still decode.
TEST(HostileFiles, CompressedFrameDeclaringMoreThanItsBytesHoldIsRefusedBeforeAllocation)
{
    // A pool of 4 MB: a frame allocated at its declared size would fail as
    // "out of memory" instead of being refused for what it is.
    const FramePoolBudget pool(4u << 20);
    const QByteArray sof12("\xFF\xC1", 2);
    const QByteArray sof55("\xFF\xF7", 2);
    struct Case
    {
        const char *name;
        const char *source;
        QByteArray marker;
        quint16 size;   // 0: as stored
        const char *line;
    };
    const Case cases[] = {
        {"JPEG extended as stored", "JPEG-lossy.dcm", sof12, 0, nullptr},
        {"JPEG-LS lossless as stored", "MR_small_jpeg_ls_lossless.dcm", sof55, 0, nullptr},
        {"JPEG 20000 x 20000", "JPEG-lossy.dcm", sof12, 20000,
         "WARN DicomUtils::loadObject() - frame #0 declares 800000000 bytes, more than its 6830 "
         "compressed bytes can hold (27975680 at most): refused"},
        {"JPEG-LS 20000 x 20000", "MR_small_jpeg_ls_lossless.dcm", sof55, 20000,
         "WARN DicomUtils::loadObject() - frame #0 declares 800000000 bytes, more than its 4430 "
         "compressed bytes can hold (16777216 at most): refused"},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray original = readAll(pydicomTestFile(QString::fromLatin1(c.source)));
        ASSERT_FALSE(original.isEmpty());
        const QByteArray file = c.size ? withDeclaredSize(original, c.marker, c.size) : original;
        ASSERT_FALSE(file.isEmpty());
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(writeFile(path, file));

        LogCapture log;
        auto object = recordFor(path);
        EXPECT_EQ(bool(object->lockFramePixelData(0).data()), c.line == nullptr)
            << qPrintable(log.lines().join('\n'));
        if (c.line) {
            EXPECT_EQ(log.linesContaining(QString::fromLatin1(c.line)).size(), 1)
                << qPrintable(log.lines().join('\n'));
            EXPECT_TRUE(log.linesContaining(QStringLiteral("out of memory")).isEmpty());
        }
    }
}

namespace {

// Elements written in one transfer syntax, each empty.
struct ElementWriter
{
    bool explicitVr;
    bool bigEndian;

    void append(QByteArray &out, quint32 value, int bytes) const
    {
        for (int i = 0; i < bytes; ++i)
            out += char(value >> (8 * (bigEndian ? bytes - 1 - i : i)));
    }
    QByteArray tagAndLength(quint16 group, quint16 number, const char *vr, quint32 length) const
    {
        QByteArray out;
        append(out, group, 2);
        append(out, number, 2);
        if (explicitVr && group != 0xFFFE) {
            out += vr;
            if (hasLongLength(vr)) {
                out += QByteArray(2, '\0');
                append(out, length, 4);
            } else {
                append(out, length, 2);
            }
        } else {
            append(out, length, 4);
        }
        return out;
    }
    QByteArray empty(quint16 group, quint16 number) const { return tagAndLength(group, number, "LO", 0); }
    QByteArray delimiter(quint16 number) const { return tagAndLength(0xFFFE, number, "", 0); }
    // In a sequence and its one item, both of undefined length.
    QByteArray inItem(const QByteArray &content) const
    {
        return tagAndLength(0x0008, 0x1115, "SQ", 0xFFFFFFFFu) + tagAndLength(0xFFFE, 0xE000, "", 0xFFFFFFFFu)
            + content + delimiter(0xE00D) + delimiter(0xE0DD);
    }
    // A sequence whose item declares a length up to the file's end but
    // ends at once with its delimiter: DCMTK goes back to the dataset.
    QByteArray itemEndedEarly(const QByteArray &after) const
    {
        return tagAndLength(0x0040, 0x0275, "SQ", 0xFFFFFFFFu)
            + tagAndLength(0xFFFE, 0xE000, "", quint32(16 + after.size())) + delimiter(0xE00D)
            + delimiter(0xE0DD) + after;
    }
};

} // namespace

TEST(HostileFiles, ElementsOutOfOrderAreRefusedBeforeTheParseTurnsQuadratic)
{
    QTemporaryDir dir;
    // Each of the low repeats walks back past every element before it:
    // 24 000 x 24 000 steps, some seconds, from 400 KB.
    constexpr int Count = 24000;
    struct Syntax
    {
        const char *name;
        QByteArray uid;
        ElementWriter writer;
        bool deflate;
    };
    const Syntax syntaxes[] = {
        {"explicit little", ExplicitLittle, {true, false}, false},
        {"implicit little", "1.2.840.10008.1.2", {false, false}, false},
        {"explicit big", "1.2.840.10008.1.2.2", {true, true}, false},
        {"deflated", DeflatedExplicitLittle, {true, false}, true},
    };
    for (const Syntax &syntax : syntaxes) {
        QByteArray ascending;
        for (int i = 0; i < Count; ++i)
            ascending += syntax.writer.empty(quint16(0x0009 + 2 * (i / 0xF000)), quint16(0x1000 + i % 0xF000));
        const QByteArray repeats = syntax.writer.empty(0x0008, 0x0018).repeated(Count);
        // In order, the same elements cost a step each.
        const QByteArray inOrder = syntax.writer.empty(0x0008, 0x0018) + ascending;
        enum Place { Top, InItem, AfterItemEndedEarly };
        const char *const placeNames[] = {"at the top", "in an item", "after an item ended before its length"};
        for (Place place : {Top, InItem, AfterItemEndedEarly}) {
            const bool nested = place != Top;
            SCOPED_TRACE(std::string(syntax.name) + " " + placeNames[place]);
            // After a sequence, `after` is read at the top again.
            const auto write = [&](const QString &name, const QByteArray &before, const QByteArray &after) {
                const QByteArray dataset = place == InItem ? syntax.writer.inItem(before + after)
                    : place == Top                         ? before + after
                                                           : before + syntax.writer.itemEndedEarly(after);
                const QString path = dir.filePath(name);
                EXPECT_TRUE(writeFile(path, syntax.deflate ? DeflatedDicom::file(dataset) : part10(syntax.uid, dataset)));
                return path;
            };
            const QString hostile = write(QStringLiteral("hostile"), ascending, repeats);
            const QString ordered = write(QStringLiteral("ordered"), inOrder, QByteArray());
            LogCapture log;
            DcmFileFormat fileFormat;
            EXPECT_EQ(withinSeconds<OFCondition>(120, [&] { return DicomUtils::loadFileHeader(&fileFormat, hostile); }),
                      StackBound::outOfOrderCondition());
            EXPECT_EQ(log.linesContaining(QStringLiteral("Refused ") + hostile
                                          + QStringLiteral(": Dataset holds more elements out of order than may be read"))
                          .size(),
                      1)
                << qPrintable(log.lines().join('\n'));
            if (!nested) {
                DcmFileFormat whole;
                EXPECT_EQ(withinSeconds<OFCondition>(
                              120, [&] { return DicomUtils::loadFileForDecoding(&whole, hostile); }),
                          StackBound::outOfOrderCondition());
            }
            DcmFileFormat readable;
            EXPECT_TRUE(DicomUtils::loadFileHeader(&readable, ordered).good());
        }
    }
}

TEST(HostileFiles, AMetaHeaderOutOfOrderIsBoundedWhereItIsReadAlone)
{
    // The meta header is read alone to learn whether a file is a DICOMDIR
    // (in a folder scan) and whether its dataset is deflated (before a
    // whole read): its elements, out of order, would cost the same steps.
    QTemporaryDir dir;
    constexpr int Count = 24000;
    QByteArray meta = element(0x0002, 0x0001, "OB", QByteArray("\x00\x01", 2))
        + element(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7")
        + element(0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.10.999.1") + element(0x0002, 0x0010, "UI", ExplicitLittle);
    for (int i = 0; i < Count; ++i)
        meta += element(0x0002, quint16(0x1000 + i), "LO", "");
    meta += element(0x0002, 0x0012, "LO", "").repeated(8 * Count);
    QByteArray length;
    appendLittle(length, quint32(meta.size()), 4);
    const QByteArray file = QByteArray(128, '\0') + "DICM" + element(0x0002, 0x0000, "UL", length) + meta
        + imageHeader(4, 4, 1, 8) + element(0x7FE0, 0x0010, "OB", QByteArray(16, '\x40'));
    const QString path = dir.filePath(QStringLiteral("DICOMDIR"));
    ASSERT_TRUE(writeFile(path, file));

    struct Reader
    {
        const char *name;
        std::function<void()> read;
    };
    const Reader readers[] = {
        {"whole budget",
         [&] {
             StackBound::ByteBudget budget;
             DicomFileRead::wholeBudget(path, &budget);
         }},
        {"folder scan", [&] { DicomUtils::readFolderFile(path); }},
    };
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.name);
        // Counted by the thread that reads.
        const offile_off_t taken = withinSeconds<offile_off_t>(120, [&] {
            const offile_off_t before = StackBound::bytesTaken();
            reader.read();
            return StackBound::bytesTaken() - before;
        });
        // The budget's steps are met a little past the first repeats, by the
        // scan's meta read and by its header read after it.
        EXPECT_LT(taken, offile_off_t(file.size() / 2));
    }
}
