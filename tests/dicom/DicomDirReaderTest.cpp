#include "StudyListFixtures.h"

#include "DicomDirReader.h"
#include "DicomDirWriter.h"
#include "DicomFolderScan.h"
#include "DicomObjectLoad.h"
#include "EcgMedium.h"
#include "MediaFileLocator.h"
#include "TestFiles.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdirrec.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrobow.h>

#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <initializer_list>
#include <iterator>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// A copy of pydicom's DICOMDIR tree (without TINY_ALPHA) with the named
// variant as its DICOMDIR.
QString mediumWith(const QTemporaryDir &dir, const QString &variant, bool lowerCase = false)
{
    const QString root = dir.filePath(QStringLiteral("medium"));
    for (const char *patient : {"77654033", "98892001", "98892003"}) {
        const QString name = QString::fromLatin1(patient);
        EXPECT_TRUE(copyTree(dicomDirTests(name), root + QLatin1Char('/') + name, lowerCase));
    }
    const QString target = root + (lowerCase ? QStringLiteral("/dicomdir") : QStringLiteral("/DICOMDIR"));
    EXPECT_TRUE(QFile::copy(dicomDirTests(variant), target));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return root;
}

using Values = std::initializer_list<std::pair<DcmTagKey, const char *>>;
struct Record
{
    const char *type;
    Values values;
};

// A synthetic DICOMDIR in explicit little endian, its records in the given
// order; DCMTK reads items of this sequence back as directory records.
void writeDicomDir(const QString &folder, std::initializer_list<Record> records,
                   const char *characterSet = nullptr)
{
    DcmFileFormat fileFormat;
    DcmDataset *dataset = fileFormat.getDataset();
    fileFormat.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID,
                                                 UID_MediaStorageDirectoryStorage);
    fileFormat.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID, "1.2.3.99");
    dataset->putAndInsertString(DCM_FileSetID, "SYNTHETIC");
    if (characterSet)
        dataset->putAndInsertString(DCM_SpecificCharacterSet, characterSet);
    DcmSequenceOfItems *sequence = new DcmSequenceOfItems(DCM_DirectoryRecordSequence);
    for (const Record &record : records) {
        DcmItem *item = new DcmItem();
        item->putAndInsertString(DCM_DirectoryRecordType, record.type);
        for (const auto &value : record.values)
            item->putAndInsertString(value.first, value.second);
        sequence->append(item);
    }
    dataset->insert(sequence);
    ASSERT_TRUE(fileFormat
                    .saveFile(QFile::encodeName(folder + QStringLiteral("/DICOMDIR")).constData(),
                              EXS_LittleEndianExplicit)
                    .good());
}

QString relativeTo(const QString &root, const QString &path)
{
    return QDir(root).relativeFilePath(path);
}

QString fileSopInstanceUid(const QString &path)
{
    DcmFileFormat fileFormat;
    OFString uid;
    if (DicomUtils::loadFile(&fileFormat, path, EXS_Unknown).bad()
        || fileFormat.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).bad()) {
        return QString();
    }
    return QString::fromLatin1(uid.c_str());
}

// Every record of the collection agrees with pydicom's reading of the same
// DICOMDIR, and every stored path leads to the file of that instance, whose
// image header loads when the files are images (TINY_ALPHA's carry no pixels).
void expectAgreesWithPydicom(const StudyCollection &collection, const QString &root,
                             const FileSetOracle &oracle, const QString &oracleRoot,
                             bool headersLoad = true)
{
    ASSERT_TRUE(oracle.valid);
    EXPECT_EQ(collection.count(), oracle.studies);
    EXPECT_EQ(seriesTotal(collection), oracle.series);
    EXPECT_EQ(collection.objectCount(), oracle.instancePaths.size());

    const QHash<QString, DicomObject *> objects = objectsByUid(collection);
    EXPECT_EQ(QSet<QString>(objects.keyBegin(), objects.keyEnd()),
              QSet<QString>(oracle.instancePaths.keyBegin(), oracle.instancePaths.keyEnd()));
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        DicomObject *object = it.value();
        const QString expected = relativeTo(oracleRoot, oracle.instancePaths.value(it.key()));
        EXPECT_EQ(relativeTo(root, object->filePath()).toUpper(), expected.toUpper());
        EXPECT_EQ(fileSopInstanceUid(object->filePath()), it.key());
        DcmFileFormat fileFormat;
        if (headersLoad) {
            EXPECT_TRUE(DicomUtils::loadObjectHeader(object, &fileFormat, true, nullptr))
                << qPrintable(object->filePath());
        }
        EXPECT_EQ(object->kind(), 1);
    }
    for (int s = 0; s < collection.count(); ++s) {
        const QSharedPointer<Study> study = collection.studyAt(s);
        EXPECT_EQ(study->patientName(), oracle.patientNames.value(study->studyInstanceUid()));
        for (int i = 0; i < study->seriesCount(); ++i)
            EXPECT_EQ(study->seriesAt(i)->sourceKind(), 2);
    }
}

// File IDs resolved against the folder listings alone: exact names first,
// then names that differ in case (the first in name order among several),
// the rest of an ID as written once a component is missing, and IDs that
// would leave the medium refused, by their components or by where a link
// leads; only regular files are named. The medium is also reached through a
// link to its folder, which must not make its own links look like leaving.
TEST(MediaFileLocator, ResolvesFileIdsByTheFolderListings)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("medium"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    for (const char *folder : { "SE1", "se2", "Dup", "DUP" })
        ASSERT_TRUE(QDir(root).mkpath(QString::fromLatin1(folder)));
    ASSERT_TRUE(QDir().mkpath(outside));
    for (const QString &file : { root + "/SE1/IM1", root + "/SE1/im2", root + "/se2/IM3", root + "/Dup/a",
                                 root + "/DUP/b", root + "/FILE", outside + "/IM1" }) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(mkfifo(QFile::encodeName(root + "/SE1/FIFO").constData(), 0600), 0);
    const std::pair<QString, QString> links[] = {
        { root + "/SE1", "LINKED" },                 // a folder inside, by its absolute path
        { "LINKED/IM1", "CHAIN" },                   // a link to a link inside
        { "SE1/FIFO", "TOFIFO" },
        { outside, "OUTDIR" },
        { outside + "/IM1", "OUTFILE" },
        { "../../outside/IM1", "SE1/UP" },           // relative, leaving
        { "/dev/zero", "ZERO" },
        { "LOOP2", "LOOP1" },
        { "LOOP1", "LOOP2" },
        { "NOWHERE", "DANGLING" },
    };
    for (const auto &link : links)
        ASSERT_TRUE(QFile::link(link.first, root + QLatin1Char('/') + link.second)) << qPrintable(link.second);
    const QString viaLink = dir.filePath(QStringLiteral("via"));
    ASSERT_TRUE(QFile::link(root, viaLink));

    struct Case { const char *id; const char *expected; };   // null: refused
    const Case cases[] = {
        { "SE1\\IM1", "SE1/IM1" },
        { "SE1/IM1", "SE1/IM1" },
        { "se1\\Im2", "SE1/im2" },
        { "SE2\\im3", "se2/IM3" },
        { "dup\\A", "DUP/A" },            // DUP sorts before Dup; its listing has no a
        { "Dup\\a", "Dup/a" },
        { "LINKED\\IM1", "LINKED/IM1" },
        { "chain", "CHAIN" },
        { "SE1\\MISSING\\X", "SE1/MISSING/X" },
        { "NONE\\im1", "NONE/im1" },
        { "FILE\\IM1", "FILE/IM1" },
        { ".\\SE1\\.\\IM1\\", "SE1/IM1" },
        { "..\\SE1", nullptr },
        { "SE1\\..\\..\\x", nullptr },
        { "\\SE1\\IM1", nullptr },
        { "/etc/passwd", nullptr },
        { "C:\\x", nullptr },
        { "SE1", nullptr },                 // a folder
        { "SE1\\FIFO", nullptr },
        { "TOFIFO", nullptr },
        { "OUTDIR\\IM1", nullptr },
        { "OUTDIR\\MISSING", nullptr },
        { "OUTFILE", nullptr },
        { "SE1\\UP", nullptr },
        { "LINKED\\UP", nullptr },
        { "ZERO", nullptr },
        { "LOOP1", nullptr },
        { "DANGLING", nullptr },
        { "DANGLING\\X", nullptr },
    };
    for (const QString &base : { root, viaLink }) {
        SCOPED_TRACE(qPrintable(base));
        MediaFileLocator locator(base);
        for (const Case &c : cases) {
            QString path = QStringLiteral("untouched");
            const bool resolved = locator.resolve(QString::fromLatin1(c.id), &path);
            if (!c.expected) {
                EXPECT_FALSE(resolved) << c.id;
                EXPECT_EQ(path, QStringLiteral("untouched")) << c.id;
            } else {
                EXPECT_TRUE(resolved) << c.id;
                EXPECT_EQ(path, base + QLatin1Char('/') + QString::fromLatin1(c.expected)) << c.id;
            }
        }
        EXPECT_EQ(locator.findInRoot(QStringLiteral("file")), QStringLiteral("FILE"));
        EXPECT_TRUE(locator.findInRoot(QStringLiteral("nothing")).isEmpty());
        EXPECT_TRUE(locator.findInRoot(QStringLiteral("outfile")).isEmpty());
        EXPECT_TRUE(locator.findInRoot(QStringLiteral("se1")).isEmpty());
    }
}

} // namespace

// The stored DICOMDIR and its re-encodings give the same records.
TEST(DicomDirReader, RealDicomDirVariantsAgreeWithPydicom)
{
    for (const char *variant :
         {"DICOMDIR", "DICOMDIR-bigEnd", "DICOMDIR-implicit", "DICOMDIR-nooffset"}) {
        SCOPED_TRACE(variant);
        QTemporaryDir dir;
        const QString root = mediumWith(dir, QString::fromLatin1(variant));
        StudyCollection collection;
        MethodController controller;
        controller.setStepOffset(5);
        ProgressRecorder progress(&controller);
        ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, &controller));
        EXPECT_EQ(collection.count(), 6);
        EXPECT_EQ(seriesTotal(collection), 13);
        EXPECT_EQ(collection.objectCount(), 31);
        const FileSetOracle oracle = readWithPydicom(dicomDirTests(QString::fromLatin1(variant)));
        expectAgreesWithPydicom(collection, root, oracle, dicomDirTests());

        const int records = oracle.recordTypes.size();
        ASSERT_EQ(progress.totals.size(), 2);
        EXPECT_EQ(progress.totals.at(0), qMakePair(0, QStringLiteral("Opening DICOMDIR...")));
        EXPECT_EQ(progress.totals.at(1), qMakePair(records, QStringLiteral("Processing records...")));
        ASSERT_EQ(progress.steps.size(), records);
        EXPECT_EQ(progress.steps.first(), 6);
        EXPECT_EQ(progress.steps.last(), 5 + records);
    }
}

TEST(DicomDirReader, TinyAlphaIsOneSeriesOfFifty)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("TINY_ALPHA"));
    ASSERT_TRUE(copyTree(dicomDirTests(QStringLiteral("TINY_ALPHA")), root));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, nullptr));
    EXPECT_EQ(collection.count(), 1);
    EXPECT_EQ(seriesTotal(collection), 1);
    EXPECT_EQ(collection.objectCount(), 50);
    expectAgreesWithPydicom(collection, root,
                            readWithPydicom(dicomDirTests(QStringLiteral("TINY_ALPHA/DICOMDIR"))),
                            dicomDirTests(QStringLiteral("TINY_ALPHA")), false);
}

// A medium mounted with lower-case names: "dicomdir", "77654033/cr1/6154".
TEST(DicomDirReader, LowerCaseMediumResolvesEveryFile)
{
    QTemporaryDir dir;
    const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"), true);
    ASSERT_FALSE(QFileInfo::exists(root + QStringLiteral("/DICOMDIR")));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, nullptr));
    EXPECT_EQ(collection.count(), 6);
    EXPECT_EQ(seriesTotal(collection), 13);
    EXPECT_EQ(collection.objectCount(), 31);
    expectAgreesWithPydicom(collection, root,
                            readWithPydicom(dicomDirTests(QStringLiteral("DICOMDIR"))),
                            dicomDirTests());
    for (DicomObject *object : objectsByUid(collection)) {
        const QString relative = relativeTo(root, object->filePath());
        EXPECT_EQ(relative, relative.toLower());
    }
}

// Records linked by their offsets, stored in another order (an image before
// its series, a study before its patient), and patient records of a type
// DCMTK does not know: the links give the same studies as the plain DICOMDIR.
TEST(DicomDirReader, ReorderedAndPatientlessVariantsFollowTheLinks)
{
    for (const char *variant : {"DICOMDIR-reordered", "DICOMDIR-nopatient"}) {
        SCOPED_TRACE(variant);
        QTemporaryDir dir;
        const QString root = mediumWith(dir, QString::fromLatin1(variant));
        StudyCollection collection;
        MethodController controller;
        ProgressRecorder progress(&controller);
        EXPECT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, &controller));
        expectAgreesWithPydicom(collection, root,
                                readWithPydicom(dicomDirTests(QStringLiteral("DICOMDIR"))),
                                dicomDirTests());
        ASSERT_FALSE(progress.steps.isEmpty());
        EXPECT_EQ(progress.steps.last(), progress.totals.last().first);
    }
}

// Links that lead back up (to the record itself or to one above it) end the
// walk over each record once, and make no record of the ring disappear: the
// medium reads as pydicom reads the intact file. Offsets of this file:
// patient 396, its study 510, series 724 with image 856, series 1090 with
// image 1220.
TEST(DicomDirReader, LinkLoopsEnd)
{
    struct Patch
    {
        int record;
        quint16 element;
        quint32 value;
    };
    const quint16 next = 0x1400;
    const quint16 lower = 0x1420;
    const quint16 root = 0x1200;
    // Where a patched link was the only one to a patient's studies, they stand
    // on their own and lose the patient's name; every record still counts.
    struct Case
    {
        const char *name;
        std::vector<Patch> patches;
        bool patientKept;
    };
    const std::vector<Case> cases = {
        {"patient next to itself", {{396, next, 396}}, true},
        {"patient next and lower to itself", {{396, next, 396}, {396, lower, 396}}, false},
        {"image lower to its patient", {{856, lower, 396}}, true},
        {"root at an image whose next is the patient", {{0, root, 856}, {856, next, 396}}, true},
        {"root at a study whose next is its patient", {{0, root, 510}, {510, next, 396}}, false},
        {"image next to itself", {{1220, next, 1220}}, true},
    };
    const FileSetOracle oracle = readWithPydicom(dicomDirTests(QStringLiteral("DICOMDIR")));
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        QTemporaryDir dir;
        const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"));
        QFile file(root + QStringLiteral("/DICOMDIR"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        for (const Patch &patch : entry.patches)
            patchDicomDirOffset(&bytes, patch.record, patch.element, patch.value);
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();

        StudyCollection collection;
        MethodController controller;
        ProgressRecorder progress(&controller);
        const bool result = withinSeconds<bool>(60, [&] {
            return DicomUtils::createStudyListByDicomDir(root, &collection, &controller);
        });
        EXPECT_TRUE(result);
        if (entry.patientKept) {
            expectAgreesWithPydicom(collection, root, oracle, dicomDirTests(), false);
        } else {
            EXPECT_EQ(collection.count(), oracle.studies);
            EXPECT_EQ(seriesTotal(collection), oracle.series);
            EXPECT_EQ(collection.objectCount(), oracle.instancePaths.size());
        }
        ASSERT_FALSE(progress.totals.isEmpty());
        const int records = progress.totals.last().first;
        QList<int> everyStep;
        for (int step = 1; step <= records; ++step)
            everyStep << step;
        EXPECT_EQ(progress.steps, everyStep);
    }
}

// A link patched to a later record of the medium skips the records between:
// they stand outside the hierarchy and their images are not listed. The
// reading still succeeds, and counts every record it could not place, so a
// medium that lists fewer images than it holds never looks complete. Offsets
// as in the test above.
TEST(DicomDirReader, RecordsThatLinksSkipAreCounted)
{
    const quint16 next = 0x1400;
    const quint16 lower = 0x1420;
    const QString sample = dicomDirTests(QStringLiteral("DICOMDIR"));
    QFile intactFile(sample);
    ASSERT_TRUE(intactFile.open(QIODevice::ReadOnly));
    const QByteArray intact = intactFile.readAll();
    QTemporaryDir dir;
    const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"));
    struct Read
    {
        int images = -1;
        int skipped = -1;
    };
    const auto readPatched = [&](int record, quint16 element, quint32 value) {
        QByteArray bytes = intact;
        if (element != 0)
            patchDicomDirOffset(&bytes, record, element, value);
        writeTestFile(root + QStringLiteral("/DICOMDIR"), bytes);
        StudyCollection collection;
        Read read;
        EXPECT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, nullptr, &read.skipped));
        read.images = collection.objectCount();
        return read;
    };

    struct Case
    {
        const char *name;
        int record;
        quint16 element;
        quint32 value;
        int images;
        int skipped;
    };
    const Case cases[] = {
        {"intact", 0, 0, 0, 31, 0},
        // The skipped record's chain stands on its own up to its end: the
        // image skipped and the two after it.
        {"an image's next past its neighbour", 2160, next, 2642, 28, 3},
        {"a series' lower past its first image", 3424, lower, 3800, 29, 2},
        // Both series of the study with their 7 images.
        {"a study's lower past its first series", 3236, lower, 4044, 24, 9},
        // No record there: the stored order places every record.
        {"a link to no record", 2160, next, 99999, 31, 0},
    };
    for (const Case &c : cases) {
        const Read read = readPatched(c.record, c.element, c.value);
        EXPECT_EQ(read.images, c.images) << c.name;
        EXPECT_EQ(read.skipped, c.skipped) << c.name;
    }

    // Every record's links in turn pointed two records further in stored
    // order: each image that goes unlisted is among the counted records.
    DcmFileFormat fileFormat;
    ASSERT_TRUE(fileFormat.loadFile(QFile::encodeName(sample).constData()).good());
    DcmSequenceOfItems *sequence = nullptr;
    ASSERT_TRUE(fileFormat.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, sequence).good());
    QVector<quint32> offsets;
    for (unsigned long i = 0; i < sequence->card(); ++i)
        offsets.append(quint32(static_cast<DcmDirectoryRecord *>(sequence->getItem(i))->getFileOffset()));
    ASSERT_EQ(offsets.size(), 52);
    int shortened = 0;
    for (int i = 0; i + 2 < offsets.size(); ++i) {
        for (quint16 element : {next, lower}) {
            const Read read = readPatched(int(offsets[i]), element, offsets[i + 2]);
            EXPECT_GE(read.skipped, 31 - read.images) << offsets[i] << " " << std::hex << element;
            shortened += read.images < 31;
        }
    }
    // The sweep does reach media that list fewer images.
    EXPECT_GT(shortened, 10);
}

TEST(DicomDirReader, EmptyRecordSequence)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(dicomDirTests(QStringLiteral("DICOMDIR-empty.dcm")),
                            dir.filePath(QStringLiteral("DICOMDIR"))));
    CapturedLog log;
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    EXPECT_TRUE(DicomUtils::createStudyListByDicomDir(dir.path(), &collection, &controller));
    EXPECT_EQ(collection.count(), 0);
    // Nothing listed is said, not left to an empty table.
    const QStringList warnings = log.lines(QStringLiteral("lists no study"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("WARN")));
    const QList<QPair<int, QString>> expected = {
        {0, QStringLiteral("Opening DICOMDIR...")}, {0, QStringLiteral("Processing records...")}};
    EXPECT_EQ(progress.totals, expected);
    EXPECT_TRUE(progress.steps.isEmpty());
}

// Each case: false, nothing added, and the call returns (a FIFO opened for
// reading would block it for good).
TEST(DicomDirReader, UnreadableDicomDirsAreRefused)
{
    using Maker = std::function<void(const QString &)>;
    const QString real = dicomDirTests(QStringLiteral("DICOMDIR"));
    const std::vector<std::pair<const char *, Maker>> cases = {
        {"missing", [](const QString &) {}},
        {"text file",
         [](const QString &path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("This is not a DICOMDIR.\n");
         }},
        {"truncated",
         [&real](const QString &path) {
             QFile source(real);
             ASSERT_TRUE(source.open(QIODevice::ReadOnly));
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(source.read(5000));
         }},
        {"no record sequence",
         [](const QString &path) {
             ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("MR_small.dcm")), path));
         }},
        {"record sequence not a sequence",
         [](const QString &path) {
             DcmFileFormat fileFormat;
             fileFormat.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPClassUID,
                                                          UID_MediaStorageDirectoryStorage);
             fileFormat.getMetaInfo()->putAndInsertString(DCM_MediaStorageSOPInstanceUID,
                                                          "1.2.3.98");
             DcmOtherByteOtherWord *bytes =
                 new DcmOtherByteOtherWord(DcmTag(DCM_DirectoryRecordSequence, EVR_OB));
             const Uint8 data[4] = {1, 2, 3, 4};
             bytes->putUint8Array(data, 4);
             fileFormat.getDataset()->insert(bytes);
             ASSERT_TRUE(fileFormat
                             .saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit)
                             .good());
         }},
        {"folder", [](const QString &path) { ASSERT_TRUE(QDir().mkpath(path)); }},
        {"FIFO",
         [](const QString &path) {
             ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.first);
        QTemporaryDir dir;
        entry.second(dir.filePath(QStringLiteral("DICOMDIR")));
        StudyCollection collection;
        const QString folder = dir.path();
        const bool result = withinSeconds<bool>(60, [&] {
            return DicomUtils::createStudyListByDicomDir(folder, &collection, nullptr);
        });
        EXPECT_FALSE(result);
        EXPECT_EQ(collection.count(), 0);
    }

    // No collection: the opening phase is still announced.
    MethodController controller;
    ProgressRecorder progress(&controller);
    EXPECT_FALSE(DicomUtils::createStudyListByDicomDir(dicomDirTests(), nullptr, &controller));
    EXPECT_EQ(progress.totals.size(), 1);
}

// Derived from the real DICOMDIR with dcmodify: two image records point out
// of the medium, by ".." and by an absolute ID.
TEST(DicomDirReader, FileIdsLeavingTheMediumAreNeverRead)
{
    QTemporaryDir dir;
    const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"));
    const QString outside = dir.filePath(QStringLiteral("OUT"));
    ASSERT_TRUE(QFile::copy(pydicomTestFile(QStringLiteral("MR_small.dcm")), outside));

    const QString absoluteId = QString(outside).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QStringList ids = {QStringLiteral("..\\OUT"), absoluteId};
    // Records 3 and 5 of the stored order are images.
    const QStringList types = readWithPydicom(dicomDirTests(QStringLiteral("DICOMDIR"))).recordTypes;
    ASSERT_GE(types.size(), 8);
    QStringList arguments = {QStringLiteral("-nb")};
    const int recordIndex[2] = {3, 5};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(types.at(recordIndex[i]), QStringLiteral("IMAGE"));
        arguments << QStringLiteral("-m")
                  << QStringLiteral("(0004,1220)[%1].(0004,1500)=%2").arg(recordIndex[i]).arg(ids.at(i));
    }
    arguments << root + QStringLiteral("/DICOMDIR");
    ASSERT_EQ(QProcess::execute(QStringLiteral("dcmodify"), arguments), 0);

    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(outside).constData(), IN_OPEN | IN_ACCESS),
              0);

    CapturedLog log;
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, nullptr));
    EXPECT_EQ(collection.count(), 6);
    EXPECT_EQ(collection.objectCount(), 31);

    // The records stay, known by their UIDs, without a file; the rest load.
    int withoutFile = 0;
    for (DicomObject *object : objectsByUid(collection)) {
        DcmFileFormat fileFormat;
        if (object->filePath().isEmpty()) {
            ++withoutFile;
            EXPECT_FALSE(DicomUtils::loadObjectHeader(object, &fileFormat, true, nullptr));
        } else {
            EXPECT_TRUE(DicomUtils::loadObjectHeader(object, &fileFormat, true, nullptr));
        }
    }
    EXPECT_EQ(withoutFile, 2);

    const QStringList warnings = log.lines(QStringLiteral("Referenced File ID"));
    EXPECT_EQ(warnings.size(), 2);
    for (int i = 0; i < qMin(2, warnings.size()); ++i) {
        EXPECT_TRUE(warnings.at(i).contains(QStringLiteral("WARN")));
        EXPECT_TRUE(warnings.at(i).endsWith(ids.at(i))) << qPrintable(warnings.at(i));
    }

    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "the file outside the medium was opened";
    close(watch);
}

// A medium whose study folders were gathered by links (one patient's folder
// lives in a store folder of the medium, linked in; one image file is a
// relative link to a link), opened through a link to its folder: every record
// resolves through them and every header loads.
TEST(DicomDirReader, LinksInsideTheMediumAreFollowed)
{
    QTemporaryDir dir;
    const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"));
    const QString store = root + QStringLiteral("/STORE");
    ASSERT_TRUE(QDir().mkpath(store));
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/77654033"), store + QStringLiteral("/77654033")));
    ASSERT_TRUE(QFile::link(store + QStringLiteral("/77654033"), root + QStringLiteral("/77654033")));
    const QString image = root + QStringLiteral("/98892001/CT2N/6293");
    ASSERT_TRUE(QDir().rename(image, store + QStringLiteral("/6293")));
    ASSERT_TRUE(QFile::link(QStringLiteral("6293"), store + QStringLiteral("/link")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../STORE/link"), image));
    const QString opened = dir.filePath(QStringLiteral("mounted"));
    ASSERT_TRUE(QFile::link(root, opened));

    CapturedLog log;
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(opened, &collection, nullptr));
    EXPECT_EQ(collection.objectCount(), 31);
    expectAgreesWithPydicom(collection, opened,
                            readWithPydicom(dicomDirTests(QStringLiteral("DICOMDIR"))),
                            dicomDirTests());
    EXPECT_TRUE(log.lines(QStringLiteral("Referenced File ID")).isEmpty());
}

// Links of the medium that lead out of it (a study's series folder, an image
// by an absolute and by a relative link), to a device, round in a loop or to
// nothing, and a FIFO in place of an image: each of their records stays
// without a file, with a warning, nothing outside is opened or listed, and
// nothing blocks.
TEST(DicomDirReader, LinksLeavingTheMediumAreNeverFollowed)
{
    QTemporaryDir dir;
    const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"));
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/77654033/CT2"), outside + QStringLiteral("/CT2")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/CT2"), root + QStringLiteral("/77654033/CT2")));
    const QString outsideFile = outside + QStringLiteral("/6293");
    ASSERT_TRUE(QDir().rename(root + QStringLiteral("/98892001/CT2N/6293"), outsideFile));

    const std::pair<const char *, QString> replaced[] = {
        {"98892001/CT2N/6293", outsideFile},
        {"98892001/CT2N/6924", QStringLiteral("../../../outside/6293")},
        {"98892001/CT5N/2062", QStringLiteral("/dev/zero")},
        {"98892001/CT5N/2693", QStringLiteral("2693")},
        {"98892001/CT5N/3023", QStringLiteral("missing")},
    };
    for (const auto &entry : replaced) {
        const QString path = root + QLatin1Char('/') + QLatin1String(entry.first);
        QFile::remove(path);
        ASSERT_TRUE(QFile::link(entry.second, path)) << entry.first;
    }
    const QString fifo = root + QStringLiteral("/98892001/CT5N/2392");
    ASSERT_TRUE(QFile::remove(fifo));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    for (const QString &watched : {outside, outside + QStringLiteral("/CT2")}) {
        ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(watched).constData(), IN_OPEN | IN_ACCESS), 0);
    }

    CapturedLog log;
    StudyCollection collection;
    ASSERT_TRUE(withinSeconds<bool>(60, [&] {
        return DicomUtils::createStudyListByDicomDir(root, &collection, nullptr);
    }));
    EXPECT_EQ(collection.objectCount(), 31);
    int withoutFile = 0;
    for (DicomObject *object : objectsByUid(collection)) {
        if (object->filePath().isEmpty()) {
            ++withoutFile;
            continue;
        }
        DcmFileFormat fileFormat;
        EXPECT_TRUE(DicomUtils::loadObjectHeader(object, &fileFormat, true, nullptr))
            << qPrintable(object->filePath());
    }
    // Four images of the linked series, five links and the FIFO.
    EXPECT_EQ(withoutFile, 10);
    EXPECT_EQ(log.lines(QStringLiteral("Referenced File ID")).size(), 10);

    char events[4096];
    EXPECT_LT(read(watch, events, sizeof events), 0) << "a file outside the medium was opened";
    close(watch);
}

// Synthetic DICOMDIRs for the walk's rules.
TEST(DicomDirReader, WalkFollowsStoredOrder)
{
    QTemporaryDir dir;
    writeDicomDir(dir.path(),
                  {
                      {"PATIENT", {{DCM_PatientID, "P1"}, {DCM_PatientName, "Doe^Jane"}}},
                      {"STUDY", {{DCM_StudyInstanceUID, "1.1"}, {DCM_StudyDescription, "Head"}}},
                      {"SERIES",
                       {{DCM_SeriesInstanceUID, "1.1.1"},
                        {DCM_Modality, "CT"},
                        {DCM_InstitutionName, "North"},
                        {DCM_SeriesNumber, "3"}}},
                      {"IMAGE",
                       {{DCM_ReferencedSOPInstanceUIDInFile, "1.1.1.1"},
                        {DCM_ReferencedSOPClassUIDInFile, UID_CTImageStorage},
                        {DCM_ReferencedFileID, "DICOM\\IMAGES\\IM0001"},
                        {DCM_InstanceNumber, "7"}}},
                      // Skipped but counted: no UID.
                      {"IMAGE", {{DCM_ReferencedFileID, "DICOM\\IMAGES\\IM0002"}}},
                      {"SERIES", {{DCM_SeriesInstanceUID, "1.1.2"}, {DCM_Modality, "MR"},
                                  {DCM_SeriesDescription, "Second"}}},
                      {"SR DOCUMENT",
                       {{DCM_ReferencedSOPInstanceUIDInFile, "1.1.2.1"},
                        {DCM_ReferencedSOPClassUIDInFile, UID_BasicTextSRStorage}}},
                      // Before any series of its study: joins the last series.
                      {"STUDY", {{DCM_StudyInstanceUID, "1.2"}}},
                      {"IMAGE", {{DCM_ReferencedSOPInstanceUIDInFile, "1.1.2.2"}}},
                      {"PRIVATE", {}},
                  });
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dir.path(), &collection, &controller));
    EXPECT_EQ(progress.steps, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    ASSERT_EQ(collection.count(), 2);
    const QSharedPointer<Study> study = collection.studyAt(0);
    EXPECT_EQ(study->patientId(), QStringLiteral("P1"));
    EXPECT_EQ(study->patientName(), QStringLiteral("Doe^Jane"));
    EXPECT_EQ(study->studyDescription(), QStringLiteral("Head"));
    // From the first series record that has them.
    EXPECT_EQ(study->modality(), QStringLiteral("CT"));
    EXPECT_EQ(study->institutionName(), QStringLiteral("North"));
    ASSERT_EQ(study->seriesCount(), 2);

    const QSharedPointer<Series> first = study->series(QStringLiteral("1.1.1"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seriesDescription(), QStringLiteral("No Data"));
    EXPECT_EQ(first->seriesNumber(), QStringLiteral("3"));
    EXPECT_EQ(first->sourceKind(), 2);
    ASSERT_EQ(first->objectCount(), 1);
    DicomObject *image = first->object(QStringLiteral("1.1.1.1"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->kind(), 1);
    EXPECT_EQ(image->imageNumber(), QStringLiteral("7"));
    EXPECT_EQ(image->sopClassUid(), QString::fromLatin1(UID_CTImageStorage));
    // Native separators, the missing file resolved as written.
    EXPECT_EQ(image->filePath(), QDir::cleanPath(dir.path()) + QStringLiteral("/DICOM/IMAGES/IM0001"));

    const QSharedPointer<Series> second = study->series(QStringLiteral("1.1.2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->seriesDescription(), QStringLiteral("Second"));
    ASSERT_EQ(second->objectCount(), 2);
    EXPECT_EQ(second->object(QStringLiteral("1.1.2.1"))->kind(), 4);
    // No Referenced File ID: the folder and a separator.
    EXPECT_EQ(second->object(QStringLiteral("1.1.2.2"))->filePath(),
              QDir::cleanPath(dir.path()) + QLatin1Char('/'));
    EXPECT_EQ(collection.studyAt(1)->seriesCount(), 0);

    // A second load merges by UID: nothing new.
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dir.path(), &collection, nullptr));
    EXPECT_EQ(collection.count(), 2);
    EXPECT_EQ(study->seriesCount(), 2);
    EXPECT_EQ(collection.objectCount(), 3);
}

// A WAVEFORM record is an ECG's as an IMAGE record is an image's: its object
// is listed with its file, of the waveform kind that opens the ECG viewer.
TEST(DicomDirReader, WaveformRecordsAreListedWithTheirFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(makeEcgMedium(dir.path()));
    StudyCollection collection;
    int skipped = -1;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dir.path(), &collection, nullptr, &skipped));
    EXPECT_EQ(skipped, 0);
    ASSERT_EQ(collection.count(), 2);
    QMap<int, QString> pathByKind;
    for (int i = 0; i < collection.count(); ++i) {
        const QSharedPointer<Study> study = collection.studyAt(i);
        ASSERT_EQ(study->seriesCount(), 1);
        const QSharedPointer<Series> series = study->seriesAt(0);
        ASSERT_EQ(series->objectCount(), 1) << series->modality().toStdString();
        pathByKind.insert(series->objectAt(0)->kind(), series->objectAt(0)->filePath());
    }
    const QString root = QDir::cleanPath(dir.path());
    EXPECT_EQ(pathByKind.value(5), root + QStringLiteral("/DATA/ECG1"));
    EXPECT_EQ(pathByKind.value(1), root + QStringLiteral("/DATA/CT1"));
}

TEST(DicomDirReader, StudyWithoutUidEndsTheWalkAtItsSeries)
{
    QTemporaryDir dir;
    writeDicomDir(dir.path(), {
                                  {"PATIENT", {{DCM_PatientID, "P1"}}},
                                  {"STUDY", {{DCM_StudyDescription, "No UID"}}},
                                  {"SERIES", {{DCM_SeriesInstanceUID, "1.1.1"}}},
                                  {"IMAGE", {{DCM_ReferencedSOPInstanceUIDInFile, "1.1.1.1"}}},
                              });
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    int skipped = -1;
    EXPECT_TRUE(DicomUtils::createStudyListByDicomDir(dir.path(), &collection, &controller, &skipped));
    EXPECT_EQ(collection.count(), 0);
    EXPECT_EQ(progress.steps, QList<int>({1, 2}));
    // The series and its image are never reached.
    EXPECT_EQ(skipped, 2);
}

// Records are read as UTF-8; a text that is no UTF-8 is read in the
// character set its record, or else the DICOMDIR, declares.
TEST(DicomDirReader, TextsAreUtf8UnlessTheirDeclaredSetSaysOtherwise)
{
    QTemporaryDir dir;
    writeDicomDir(dir.path(),
                  {
                      // UTF-8 under a Latin-1 declaration, as some writers store it.
                      {"PATIENT", {{DCM_PatientName, "M\xc3\xbcller^J\xc3\xb6rg"}}},
                      {"STUDY", {{DCM_StudyInstanceUID, "1.1"}, {DCM_StudyDescription, "Caf\xe9"}}},
                      {"PATIENT",
                       {{DCM_SpecificCharacterSet, "\\ISO 2022 IR 87"},
                        {DCM_PatientName, "Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B"}}},
                      {"STUDY", {{DCM_StudyInstanceUID, "1.2"}, {DCM_StudyDescription, "Th\xe9" "e"}}},
                  },
                  "ISO_IR 100");
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dir.path(), &collection, nullptr));
    ASSERT_EQ(collection.count(), 2);
    EXPECT_EQ(collection.studyAt(0)->patientName(), QStringLiteral("M\u00fcller^J\u00f6rg"));
    EXPECT_EQ(collection.studyAt(0)->studyDescription(), QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(collection.studyAt(1)->patientName(), QString::fromUtf8("Yamada^Tarou=山田^太郎"));
    EXPECT_EQ(collection.studyAt(1)->studyDescription(), QStringLiteral("Th\u00e9e"));

    // Without a declared set, bytes that are no UTF-8 become replacement
    // characters.
    QTemporaryDir plain;
    writeDicomDir(plain.path(), {{"STUDY", {{DCM_StudyInstanceUID, "1.1"}, {DCM_StudyDescription, "Caf\xe9"}}}});
    StudyCollection undeclared;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(plain.path(), &undeclared, nullptr));
    ASSERT_EQ(undeclared.count(), 1);
    EXPECT_EQ(undeclared.studyAt(0)->studyDescription(), QStringLiteral("Caf\ufffd"));
}

// A folder of files in other character sets given its DICOMDIR, as a save
// to a folder does, and opened again by that DICOMDIR: DCMTK copies each
// file's names and character set into the records, so the names read back
// are the files' own (as pydicom 2.3 decodes them).
TEST(DicomDirReader, NamesOfOtherCharacterSetsSurviveTheirDicomDir)
{
    const struct
    {
        const char *file;
        const char *name;   // UTF-8
    } cases[] = {
        {"chrGerm.dcm", "Äneas^Rüdiger"},
        {"chrRuss.dcm", "Люкceмбypг"},
        {"chrGreek.dcm", "Διονυσιος"},
        {"chrH31.dcm", "Yamada^Tarou=山田^太郎=やまだ^たろう"},
        {"chrI2.dcm", "Hong^Gildong=洪^吉洞=홍^길동"},
        {"chrX2.dcm", "Wang^XiaoDong=王^小东"},
    };
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("MEDIUM"));
    ASSERT_TRUE(QDir().mkpath(folder));
    int number = 0;
    for (const auto &c : cases) {
        const QString target = folder + QStringLiteral("/IM%1").arg(++number, 6, 10, QLatin1Char('0'));
        ASSERT_TRUE(QFile::copy(pydicomDataPath(QStringLiteral("charset_files/") + QLatin1String(c.file)), target));
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    StudyCollection scanned;
    ASSERT_TRUE(DicomUtils::createStudyListByFolder(folder, &scanned, nullptr));
    ASSERT_EQ(scanned.count(), int(std::size(cases)));
    QString error;
    ASSERT_TRUE(DicomUtils::createDicomDirByStudyList(folder, &scanned, error, nullptr)) << error.toStdString();

    StudyCollection reopened;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(folder, &reopened, nullptr));
    ASSERT_EQ(reopened.count(), int(std::size(cases)));
    for (int i = 0; i < scanned.count(); ++i) {
        const QSharedPointer<Study> study = reopened.findStudy(scanned.studyAt(i)->studyInstanceUid());
        ASSERT_TRUE(study);
        const QString file = QFileInfo(study->seriesAt(0)->objectAt(0)->filePath()).fileName();
        const int index = file.mid(2).toInt() - 1;
        ASSERT_TRUE(index >= 0 && index < int(std::size(cases))) << file.toStdString();
        EXPECT_EQ(study->patientName(), QString::fromUtf8(cases[index].name)) << cases[index].file;
    }
}

TEST(DicomDirReader, StopKeepsWhatCameBefore)
{
    QTemporaryDir dir;
    const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"));

    // Before the walk: nothing of it is added.
    {
        StudyCollection collection;
        MethodController controller;
        ProgressRecorder progress(&controller);
        QObject::connect(&controller, &MethodController::reportTotalCount, &controller,
                         &MethodController::stopMethod);
        EXPECT_FALSE(DicomUtils::createStudyListByDicomDir(root, &collection, &controller));
        EXPECT_EQ(collection.count(), 0);
        EXPECT_EQ(progress.totals.size(), 1);
        EXPECT_TRUE(progress.steps.isEmpty());
    }

    // Before record k: the records before it stay.
    const QStringList types = readWithPydicom(dicomDirTests(QStringLiteral("DICOMDIR"))).recordTypes;
    const int k = 12;
    ASSERT_GT(types.size(), k);
    StudyCollection collection;
    MethodController controller;
    ProgressRecorder progress(&controller);
    QObject::connect(&controller, &MethodController::reportCurrentStep, &controller,
                     [&controller](int step) {
                         if (step == k)
                             controller.stopMethod();
                     });
    EXPECT_FALSE(DicomUtils::createStudyListByDicomDir(root, &collection, &controller));
    EXPECT_EQ(progress.steps.size(), k);
    EXPECT_EQ(collection.count(), types.mid(0, k).count(QStringLiteral("STUDY")));
    EXPECT_EQ(seriesTotal(collection), types.mid(0, k).count(QStringLiteral("SERIES")));
    EXPECT_EQ(collection.objectCount(), types.mid(0, k).count(QStringLiteral("IMAGE")));
}

TEST(DicomDirReader, LoadingTwiceAddsNothing)
{
    QTemporaryDir dir;
    const QString root = mediumWith(dir, QStringLiteral("DICOMDIR"));
    StudyCollection collection;
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, nullptr));
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(root, &collection, nullptr));
    EXPECT_EQ(collection.count(), 6);
    EXPECT_EQ(seriesTotal(collection), 13);
    EXPECT_EQ(collection.objectCount(), 31);
}
