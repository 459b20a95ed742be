/*
 * Edits DICOM files through a document and its tree model, saves them, and checks what the save
 * wrote or refused to write. Each test works in a scratch folder that is also the process's
 * current folder; an Editor loads a file into a DicomXmlDocument and a DomModel, cells are changed
 * by row and column, and a DicomXmlSaver is then made from the document, the model's edited nodes
 * and a target path. Results are judged from outside the saver: as dcm2xml text compared line by
 * line, as stored bytes read by DCMTK, or by tools such as pydicom and xmllint. Refused saves are
 * judged by their error text and by the target's bytes, which must be the ones it had before. The
 * order is load, edit, make the saver, save, because the edited nodes are asked for when the saver
 * is made.
 */
#include "TagEditorFixtures.h"

#include "ScratchDisk.h"

#include "DicomXmlDocument.h"
#include "DicomXmlSaver.h"
#include "DomModel.h"
#include "MethodController.h"
#include "TagEditorSchema.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <QThread>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. The latter is
// probed in a nested #if, because a preprocessor without __has_feature could not parse the call.
#define ORBILUX_ASAN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORBILUX_ASAN_ALLOCATOR 1
#endif
#endif
#ifdef ORBILUX_ASAN_ALLOCATOR
// The sanitizer runtime's allocator interface; GCC ships no header for it.
extern "C" {
size_t __sanitizer_get_current_allocated_bytes();
size_t __sanitizer_get_allocated_size(const volatile void *pointer);
int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void *, size_t),
                                              void (*onFree)(const volatile void *));
}
#else
#include <malloc.h>
#endif

#include <atomic>
#include <functional>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The bytes the program holds allocated: the sanitizer's own count where it
// allocates (its redzones and quarantine left out), else the C library's.
size_t heapBytesInUse()
{
#ifdef ORBILUX_ASAN_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    // mallinfo2 reports in size_t; the int fields of the older mallinfo would wrap once more than
    // 2 GB is held.
    return mallinfo2().uordblks;
#endif
}

// The most bytes held allocated at once while `work` runs, above what was
// held when it started, counted at every allocation and release by the
// sanitizer's allocator; -1 without it. Blocks allocated before and released
// during the work only lower the figure.
qint64 peakHeapGrowth(const std::function<void()> &work)
{
#ifdef ORBILUX_ASAN_ALLOCATOR
    // The hooks are plain function pointers and cannot capture, so the counters they share with
    // this function are static. They are atomic because any thread may allocate while the work
    // runs.
    static std::atomic<bool> counting{false};
    static std::atomic<qint64> held{0};
    static std::atomic<qint64> peak{0};
    // The runtime has no call that removes hooks, so they are installed once, on the first call,
    // and stay for the rest of the process. The counting flag makes them idle between
    // measurements.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void *, size_t size) {
            if (!counting.load(std::memory_order_relaxed))
                return;
            // fetch_add returns the total before the addition, so the size is added once more to
            // get the total this allocation led to.
            const qint64 now = held.fetch_add(qint64(size)) + qint64(size);
            qint64 seen = peak.load();
            // A failed exchange reloads `seen` with the peak another thread stored, so the loop
            // ends either with this total stored or with a higher one already there. With a peak
            // of 100 and a total of 120 it stores 120, unless another thread has meanwhile stored
            // 130.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
        },
        [](const volatile void *pointer) {
            // The hook runs before the block is given back, so its size can still be asked for. A
            // block from before the measurement is subtracted without ever having been added,
            // which may take `held` below zero.
            if (counting.load(std::memory_order_relaxed))
                held.fetch_sub(qint64(__sanitizer_get_allocated_size(pointer)));
        });
    // The installer returns 0 when it could not register the hooks. The work has not run in that
    // case.
    if (!installed)
        return -1;
    // The counters are cleared before counting is switched on, so nothing left from an earlier
    // call enters this figure.
    held = 0;
    peak = 0;
    counting = true;
    work();
    counting = false;
    return peak;
#else
    // The work runs here too, since callers need what it does and not just the figure.
    work();
    // A caller that checks the peak against an upper bound passes with -1, so the bound is tested
    // under the sanitizer alone.
    return -1;
#endif
}

// A scratch folder that is also the current folder, holding the schema the
// saver reads from there.
class SaverTest : public ::testing::Test
{
protected:
    // The ASSERTs end SetUp early, and gtest then skips the test body, so no test runs without its
    // folder and schema.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Must be read before setCurrent below, or the scratch folder itself would be remembered.
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QFile::copy(QStringLiteral(ORBILUX_TAGEDITOR_SCHEMA), m_dir.filePath(QStringLiteral("dcm2xml.xsd"))));
        QDir::setCurrent(m_dir.path());
    }
    // Leaves the scratch folder before m_dir is destroyed with the fixture; otherwise the next
    // test would start in a folder that no longer exists.
    void TearDown() override { QDir::setCurrent(m_previous); }

    // Gives a test its own writable copy of a sample, so "CT_small" becomes CT_small.dcm in the
    // scratch folder and saving over it leaves the sample alone.
    QString copyOf(const QString &name) { return copyInto(m_dir, sampleFile(name), name + QStringLiteral(".dcm")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_previous;
};

// A loaded file with the tree model a user would edit it through. The document is declared before
// the model because members are initialised in that order and the model is built from the
// document's DOM. In the model's rows the tests use column 1 for the tag, 2 for the VR, 4 for the
// length and 5 for the value.
struct Editor
{
    DicomXmlDocument document;
    std::unique_ptr<DomModel> model;

    // The codec name passed here does not settle what the samples are read with: the tests expect
    // ISO-8859-5 for chrRuss and ISO-8859-1 for CT_small.
    explicit Editor(const QString &path)
        : document(loadDicomXmlDocument(path, QStringLiteral("cp-1251"))),
          model(std::make_unique<DomModel>(document.dom()))
    {
    }

    // Found by position: the second row at the top level, then the second row under it.
    QModelIndex dataSet() const { return model->index(1, 0, model->index(1, 0)); }
    // Scans the direct children of `parent` and gives the first match, so with two elements of one
    // tag the upper one is found. The comparison is exact and hex letters must be lower case, as
    // in 7fe0,0010. The index returned is in column 0, where it can serve as a parent in turn;
    // without a match it is invalid.
    QModelIndex rowOfTag(const QModelIndex &parent, const QString &tag) const
    {
        for (int row = 0; row < model->rowCount(parent); ++row)
            if (model->index(row, 1, parent).data().toString() == tag)
                return model->index(row, 0, parent);
        return QModelIndex();
    }
    // Takes an index in any column of the row and moves to the wanted one. The index must be
    // current: after a row is inserted above it, its row number points at a neighbour.
    bool setCell(const QModelIndex &row, int column, const QString &value)
    {
        return model->setData(row.sibling(row.row(), column), value, Qt::EditRole);
    }
    // Asks the model for its edited nodes at this moment, so edits are made before the call.
    DicomXmlSaver saver(const QString &target) { return DicomXmlSaver(document, model->editedNodes(), target); }
};

// dcm2xml of a file as the comparison reads it: binary values written out,
// group lengths, the implementation's own identity and the length attributes
// left out.
QStringList comparableXml(const QString &path)
{
    // Without +Wb dcm2xml hides binary values and without +M it leaves out very long ones, and a
    // change in either would go unseen.
    const QByteArray xml =
        toolOutput(QStringLiteral("dcm2xml"), {QStringLiteral("+M"), QStringLiteral("+Wb"), path});
    // The first pattern takes a group length of any group, such as 0010,0000; the second takes
    // 0002,0012 and 0002,0013.
    static const QRegularExpression skipped(QStringLiteral("tag=\"....,0000\"|tag=\"0002,001[23]\""));
    // With the lengths left in, elements whose values read alike would still differ when they are
    // merely encoded with another length.
    static const QRegularExpression length(QStringLiteral(" len=\"[0-9]*\""));
    QStringList lines;
    for (const QByteArray &line : xml.split('\n')) {
        // Latin-1 maps each byte to one character, so text in any character set keeps its bytes
        // distinct, and lines compare equal just when their bytes do.
        QString text = QString::fromLatin1(line);
        if (text.contains(skipped))
            continue;
        lines << text.remove(length);
    }
    return lines;
}

// Cuts off what stands before the data set, so the file meta information plays no part in the
// comparisons. The list is empty when no data set line is found, as when the tool printed nothing.
QStringList dataSetPart(const QStringList &lines)
{
    // The list search matches whole strings, hence the trailing ".*" for the attributes on that
    // line.
    const int start = lines.indexOf(QRegularExpression(QStringLiteral("<data-set.*")));
    return start < 0 ? QStringList() : lines.mid(start);
}

// Compares by position and does not realign: ["a","b"] against ["x","a","b"] gives the three
// entries "a | x", "b | a" and " | b". A single entry therefore proves that one line changed and
// that none was added or removed before the end.
QStringList differences(const QStringList &a, const QStringList &b)
{
    QStringList out;
    // Runs to the longer list; value(i) gives an empty string past the end of the shorter one, so
    // surplus lines count as differences.
    for (int i = 0; i < qMax(a.size(), b.size()); ++i)
        if (a.value(i) != b.value(i))
            out << a.value(i) + QStringLiteral(" | ") + b.value(i);
    return out;
}

// Reads a top-level element's text as the file stores it, without decoding, so it can be compared
// with bytes a codec produced. A missing element and an empty one both give an empty array, while
// a file that does not load gives a marker no expected value equals.
QByteArray rawString(const QString &file, const DcmTagKey &key)
{
    DcmFileFormat fileFormat;
    if (fileFormat.loadFile(QFile::encodeName(file).constData()).bad())
        return QByteArray("<unreadable>");
    const char *value = nullptr;
    fileFormat.getDataset()->findAndGetString(key, value);
    // Copied here because the pointer belongs to an element of the local fileFormat and dies with
    // it.
    return QByteArray(value ? value : "");
}

} // namespace

// Nothing that was not edited may change: binary values, compressed
// fragments, private sequences and text bytes all come through.
TEST_F(SaverTest, UneditedRoundTripKeepsTheDataSet)
{
    // The samples cover plain and compressed pixels, nested private sequences and a range of
    // character sets.
    for (const char *name : {"CT_small", "MR_small", "MR_small_RLE", "JPEG2000", "rtplan",
                             "waveform_ecg", "nested_priv_SQ", "chrRuss", "chrGreek", "chrArab",
                             "chrX1", "chrH31", "chrI2", "chrSQEncoding", "image_dfl"}) {
        SCOPED_TRACE(name);
        const QString source = copyOf(QString::fromLatin1(name));
        // Saved under another name so the source stays available to compare with.
        const QString saved = path(QString::fromLatin1(name) + QStringLiteral("-saved.dcm"));
        Editor editor(source);
        DicomXmlSaver saver = editor.saver(saved);
        ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();
        const QStringList before = comparableXml(source);
        const QStringList after = comparableXml(saved);
        // Two empty lists would compare as equal, so a dcm2xml run that printed nothing has to
        // fail here.
        ASSERT_FALSE(dataSetPart(before).isEmpty());
        const QStringList changed = differences(dataSetPart(before), dataSetPart(after));
        EXPECT_TRUE(changed.isEmpty()) << changed.join(QLatin1Char('\n')).toStdString();
    }
}

// The saved name is read back in three ways: as bytes through DCMTK, as decoded text through
// pydicom, and as the one changed line between dcm2xml listings. Two files with different
// character sets show that the name is written in the file's own.
TEST_F(SaverTest, OneEditChangesExactlyThatElement)
{
    struct Case
    {
        const char *file;
        const char *codec;
        QString name;
    };
    for (const Case &c : {Case{"chrRuss", "ISO-8859-5", QStringLiteral("Иванов^Иван")},
                          Case{"CT_small", "ISO-8859-1", QStringLiteral("Test^Edited")}}) {
        SCOPED_TRACE(c.file);
        const QString file = copyOf(QString::fromLatin1(c.file));
        // An untouched copy, needed because the save overwrites the file that was loaded.
        const QString reference = path(QStringLiteral("reference.dcm"));
        // QFile::copy does not overwrite, so the copy left by the previous case has to go first.
        QFile::remove(reference);
        ASSERT_TRUE(QFile::copy(file, reference));

        Editor editor(file);
        ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5, c.name));
        // Saved over the file it came from.
        DicomXmlSaver saver = editor.saver(file);
        ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();

        EXPECT_EQ(rawString(file, DCM_PatientName), QTextCodec::codecForName(c.codec)->fromUnicode(c.name));
        // pydicom decodes the name by the character set the file declares, so this fails if the
        // bytes and the declaration disagree. The script writes UTF-8 bytes itself, which keeps
        // the result independent of the locale.
        const QString pydicomName = QString::fromUtf8(toolOutput(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,pydicom;sys.stdout.buffer.write(str(pydicom.dcmread(sys.argv[1]).PatientName).encode('utf-8'))"),
             file}));
        EXPECT_EQ(pydicomName, c.name);
        const QStringList changed = differences(dataSetPart(comparableXml(reference)),
                                                dataSetPart(comparableXml(file)));
        // One entry also proves that the edit neither added nor dropped a line.
        ASSERT_EQ(changed.size(), 1) << changed.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(changed.first().contains(QStringLiteral("tag=\"0010,0010\"")));
        // A temporary copy left beside the target would match this pattern; the Hidden flag
        // includes names that begin with a dot.
        EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.dcm.*")}, QDir::Files | QDir::Hidden).isEmpty());
    }
}

// A long sequence and many fragments, as in an enhanced multi-frame file:
// an edit near the end of the sequence changes that value and nothing else.
TEST_F(SaverTest, AnEditDeepInALongSequenceChangesOnlyThatValue)
{
    const QString file = path(QStringLiteral("long.dcm"));
    // The first number is the count of sequence items, as the row count below confirms.
    ASSERT_TRUE(SyntheticDicom::writeFile(file, longElementsFile(2000, 1000)));
    const QString saved = path(QStringLiteral("long-saved.dcm"));
    Editor editor(file);
    const QModelIndex sequence = editor.rowOfTag(editor.dataSet(), QStringLiteral("0008,1140"));
    ASSERT_EQ(editor.model->rowCount(sequence), 2000);
    // Rows count from 0, so this is the first element of the 1999th item out of 2000.
    const QModelIndex uid = editor.model->index(0, 0, editor.model->index(1998, 0, sequence));
    ASSERT_TRUE(editor.setCell(uid, 5, QStringLiteral("1.2.826.0.1.3680043.10.995.1")));
    DicomXmlSaver saver = editor.saver(saved);
    ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();

    const QStringList changed = differences(dataSetPart(comparableXml(file)), dataSetPart(comparableXml(saved)));
    ASSERT_EQ(changed.size(), 1) << changed.join(QLatin1Char('\n')).toStdString();
    // The old UID ends in its item's index, 1998, so this shows that the right item was edited.
    // The "<" that closes the value keeps a longer number from matching.
    EXPECT_TRUE(changed.first().contains(QStringLiteral(".996.1998<")));
    EXPECT_TRUE(changed.first().contains(QStringLiteral(".995.1<")));
}

// A million empty fragments before the frame (8 MB): the editor keeps a
// node for the first 100 000 only, so it holds DCMTK's own load of the file
// (some 190 bytes a fragment) and a bounded listing, 290 MB, where a node
// each took 1.4 GB, and the loaded file is not copied as the document is
// handed on; a save writes the Pixel Data back byte for byte, offset table
// and empty fragments included.
TEST_F(SaverTest, AMillionEmptyFragmentsOpenInBoundedMemoryAndSaveByteForByte)
{
    using namespace SyntheticDicom;
    // An empty item is a 4-byte tag and a 4-byte length, so a million of them make the 8 MB.
    constexpr int empty = 1000000;
    const QString file = path(QStringLiteral("flood.dcm"));
    ASSERT_TRUE(writeFile(file, part10("1.2.840.10008.1.2.4.50",
                                       imageHeader(8, 8, 1, 8)
                                           + encapsulatedPixelDataOfItems(item(QByteArray()).repeated(empty)
                                                                          + item(QByteArray("\xff\xd8\xff\xd9", 4))))));
    const qint64 fileSize = QFileInfo(file).size();

    const size_t before = heapBytesInUse();
    // Declared outside the measured work so that the editor is still alive when `held` is taken.
    std::unique_ptr<Editor> opened;
    // The peak is taken apart from `held` because a copy made during the load and released again
    // would not show in what remains.
    const qint64 peak = peakHeapGrowth([&] { opened = std::make_unique<Editor>(file); });
    const size_t held = heapBytesInUse() - before;
    Editor &editor = *opened;
    ASSERT_TRUE(editor.document.ok());
    ASSERT_TRUE(editor.document.parsedCompletely());
    // About 8 MB times 48 gives 384 MB. The expected 290 MB fits, while a second DCMTK copy at
    // some 190 bytes a fragment would bring it to about 480 MB and fail.
    EXPECT_LE(held, size_t(48 * fileSize)) << held;
    // Nor was the loaded file copied on the way.
    EXPECT_LE(peak, 48 * fileSize) << peak;
    // Nor was the text per fragment ever made.
    EXPECT_LT(renderDicomXmlText(editor.document.fileFormat(), editor.document.codec(), 0).size(), fileSize);

    const QModelIndex pixelData = editor.rowOfTag(editor.dataSet(), QStringLiteral("7fe0,0010"));
    ASSERT_TRUE(pixelData.isValid());
    // One row for the offset table, 100 000 for fragments and one for the summary, which is thus
    // row 100001.
    ASSERT_EQ(editor.model->rowCount(pixelData), 100002);
    const QModelIndex summary = editor.model->index(100001, 5, pixelData);
    // There are 1 000 001 fragments, the empty ones and the frame; less the 100 000 listed, 900
    // 001 remain. The last one alone has content, hence 4 bytes in all.
    EXPECT_EQ(summary.data().toString(), QStringLiteral("900001 more fragments, 4 bytes in all, not listed one by one"));

    const QString saved = path(QStringLiteral("flood-saved.dcm"));
    DicomXmlSaver saver = editor.saver(saved);
    ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();
    // The header of encapsulated Pixel Data in explicit little endian: tag 7fe0,0010, VR OB, two
    // reserved bytes and the undefined length ffffffff. The size is passed because the string
    // contains zero bytes and would otherwise end at the first.
    const QByteArray pixelDataStart("\xe0\x7f\x10\x00OB\x00\x00\xff\xff\xff\xff", 12);
    const QByteArray original = readAllBytes(file);
    const QByteArray written = readAllBytes(saved);
    // indexOf gives -1 when nothing is found, and mid would then return the whole file.
    ASSERT_GE(written.indexOf(pixelDataStart), 0);
    // Pixel Data comes last in this file, so the rest of the file from its header on is compared.
    // What stands before it may differ in length, which is why each file is searched for its own
    // offset.
    const QByteArray writtenPixelData = written.mid(written.indexOf(pixelDataStart));
    EXPECT_EQ(writtenPixelData.size(), original.size() - original.indexOf(pixelDataStart));
    // Compared inside EXPECT_TRUE so that a failure does not print two arrays of 8 MB.
    EXPECT_TRUE(writtenPixelData == original.mid(original.indexOf(pixelDataStart)));
}

// The three cases fail one stage later each: the schema cannot be opened, it is no schema, or it
// is sound and the document breaks it. Each stage has its own error text, and the target must be
// left as it was.
TEST_F(SaverTest, SchemaProblemsLeaveTheFileAlone)
{
    struct Case
    {
        const char *label;
        QByteArray schema; // null: no schema file
        bool addUnknownElement;
        QString error;
    };
    const QList<Case> cases = {
        {"missing schema", QByteArray(), false, QStringLiteral("Can't open validation schema dcm2xml.dtd")},
        {"garbage schema", QByteArray("this is not a schema <"), false, QStringLiteral("Schema dcm2xml.dtd isn't valid")},
        {"unknown element", readAllBytes(QStringLiteral(ORBILUX_TAGEDITOR_SCHEMA)), true, QStringLiteral("Xml document isn't valid")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString file = copyOf(QStringLiteral("CT_small"));
        const QByteArray original = readAllBytes(file);
        // An unchanged time shows that the file was not rewritten, not even with the same bytes.
        const QDateTime modified = QFileInfo(file).lastModified();
        // The schema left by SetUp or by the previous case is removed first, so the case without
        // one really finds none.
        QFile::remove(path(QStringLiteral("dcm2xml.xsd")));
        if (!c.schema.isNull()) {
            ASSERT_TRUE(writeAllBytes(path(QStringLiteral("dcm2xml.xsd")), c.schema));
        }

        Editor editor(file);
        // Appended straight to the DOM, past the model, under the last child of the root element.
        if (c.addUnknownElement)
            editor.document.dom().documentElement().lastChildElement().appendChild(
                editor.document.dom().createElement(QStringLiteral("bogus")));
        ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5, QStringLiteral("X")));
        DicomXmlSaver saver = editor.saver(file);
        EXPECT_FALSE(saver.saveTagEditorDocument());
        EXPECT_EQ(saver.errorText(), c.error);
        EXPECT_EQ(readAllBytes(file), original);
        EXPECT_EQ(QFileInfo(file).lastModified(), modified);
    }
}

// Has a second validator judge the same schema, so the rendered documents are not measured by the
// saver's own check alone.
TEST_F(SaverTest, XmllintAcceptsTheRenderingsUnderTheSchema)
{
    for (const char *name : {"CT_small", "MR_small_RLE", "JPEG2000", "rtplan", "waveform_ecg",
                             "nested_priv_SQ", "chrRuss", "chrGreek", "chrX1"}) {
        SCOPED_TRACE(name);
        Editor editor(sampleFile(QString::fromLatin1(name)));
        if (QByteArray(name) == "rtplan") {
            // New nodes start without attributes.
            editor.model->insertChildNode(0, editor.dataSet(), Element);
            // Also inserted at row 0, so it pushes the new Element to row 1, and the Item below
            // goes into this Sequence.
            editor.model->insertChildNode(0, editor.dataSet(), Sequence);
            editor.model->insertChildNode(0, editor.model->index(0, 0, editor.dataSet()), Item);
        }
        // The text is written as UTF-8, so the codec name in its declaration is replaced to match;
        // with the old name xmllint would decode the bytes wrongly or reject the encoding.
        ASSERT_TRUE(writeAllBytes(path(QStringLiteral("r.xml")), editor.model->toXmlText().toUtf8()
                                                                      .replace(editor.document.codec()->name(), "UTF-8")));
        // Starts at a value that is not success, so a run that sets no exit code fails the check.
        int exitCode = -1;
        toolOutput(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"),
                                            path(QStringLiteral("dcm2xml.xsd")), path(QStringLiteral("r.xml"))},
                &exitCode);
        EXPECT_EQ(exitCode, 0);
    }
}

// These documents get past the schema check and fail when a data set is built from them, as the
// error ending in "Incorrect Dataset" shows. An element that cannot be converted must stop the
// whole save rather than be left out of the file.
TEST_F(SaverTest, ConversionFailuresWriteNothing)
{
    struct Case
    {
        const char *label;
        const char *file;
        std::function<void(Editor &)> edit;
        // Compared as the end of the message, so the text before it may vary from case to case.
        QString errorEnd;
    };
    const QList<Case> cases = {
        {"untagged element in the data set", "CT_small",
         [](Editor &e) { e.model->insertChildNode(0, e.dataSet(), Element); },
         QStringLiteral(". Incorrect Dataset")},
        {"untagged element inside an item", "rtplan",
         [](Editor &e) {
             // An error one level down, inside a sequence item, must stop the save just as one at
             // the top does.
             const QModelIndex sequence = e.rowOfTag(e.dataSet(), QStringLiteral("300a,0010"));
             e.model->insertChildNode(1, e.model->index(0, 0, sequence), Element);
         },
         QStringLiteral(". Incorrect Dataset")},
        {"sequence that is no sequence", "CT_small",
         [](Editor &e) {
             e.model->insertChildNode(0, e.dataSet(), Sequence);
             const QModelIndex created = e.model->index(0, 0, e.dataSet());
             // 0010,0010 is Patient's Name, whose VR is PN, so the tag contradicts the sequence
             // node that now carries it.
             e.setCell(created, 1, QStringLiteral("0010,0010"));
             e.model->insertChildNode(0, created, Item);
         },
         QStringLiteral(". Incorrect Dataset")},
        {"a letter latin-1 cannot hold", "CT_small",
         [](Editor &e) { e.setCell(e.rowOfTag(e.dataSet(), QStringLiteral("0010,0010")), 5, QStringLiteral("Ωmega")); },
         QStringLiteral(". Incorrect Dataset")},
        {"bytes the codec could not decode, left in an edited text", "chrSQEncoding",
         [](Editor &e) {
             // This item uses another character set than the document's codec, so its name was not
             // decoded properly. Appending a letter makes the shown text the new value, and that
             // text cannot be turned back into the original bytes. An edit of the VR alone is no
             // such loss, as ATagOrVrEditKeepsTheLoadedValue shows.
             const QModelIndex item = e.model->index(0, 0, e.rowOfTag(e.dataSet(), QStringLiteral("0032,1064")));
             const QModelIndex name = e.rowOfTag(item, QStringLiteral("0010,0010"));
             e.setCell(name, 5, name.sibling(name.row(), 5).data().toString() + QStringLiteral("x"));
         },
         QStringLiteral(". Incorrect Dataset")},
        {"a number that is none", "CT_small",
         [](Editor &e) { e.setCell(e.rowOfTag(e.dataSet(), QStringLiteral("0028,0010")), 5, QStringLiteral("many")); },
         QStringLiteral(". Incorrect Dataset")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString file = copyOf(QString::fromLatin1(c.file));
        const QByteArray original = readAllBytes(file);
        Editor editor(file);
        // The edits report nothing here; an edit that did not take effect shows up as a save that
        // succeeds.
        c.edit(editor);
        DicomXmlSaver saver = editor.saver(file);
        EXPECT_FALSE(saver.saveTagEditorDocument());
        EXPECT_TRUE(saver.errorText().endsWith(c.errorEnd)) << saver.errorText().toStdString();
        EXPECT_EQ(readAllBytes(file), original);
    }
}

// The VR given in the XML decides which kind of element is built, and a repeated tag replaces the
// element built before it.
TEST_F(SaverTest, BuiltElementsFollowTheirXml)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QString saved = path(QStringLiteral("built.dcm"));
    Editor editor(file);
    // A new Patient's Name written as LO.
    const QModelIndex name = editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010"));
    // Done before the insertion below, which moves the rows down and would leave `name` one row
    // off.
    editor.setCell(name, 2, QStringLiteral("LO"));
    // Two elements with one tag: the later one stays.
    editor.model->insertChildNode(0, editor.dataSet(), Element);
    // The new element sits at row 0, ahead of the file's own 0010,0020, so the file's own value is
    // the later one and is expected to win.
    const QModelIndex first = editor.model->index(0, 0, editor.dataSet());
    editor.setCell(first, 1, QStringLiteral("0010,0020"));
    editor.setCell(first, 5, QStringLiteral("EARLIER"));
    DicomXmlSaver saver = editor.saver(saved);
    ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();

    DcmFileFormat reread;
    ASSERT_TRUE(reread.loadFile(QFile::encodeName(saved).constData()).good());
    DcmElement *element = nullptr;
    ASSERT_TRUE(reread.getDataset()->findAndGetElement(DCM_PatientName, element).good());
    // ident() tells the class DCMTK built for the element, which follows the VR stored in the file
    // and not the PN of the dictionary.
    EXPECT_EQ(element->ident(), EVR_LO);
    EXPECT_EQ(rawString(saved, DCM_PatientID), rawString(file, DCM_PatientID));
    EXPECT_NE(rawString(saved, DCM_PatientID), QByteArray("EARLIER"));
}

// Four refusals share one target file: a document cut short, a document that never loaded, a
// target without write permission and a target in a missing folder. The original bytes are
// compared throughout, since writing half a document over a whole file would lose data.
TEST_F(SaverTest, RefusesIncompleteDocumentsAndReadOnlyFiles)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QByteArray original = readAllBytes(file);
    {
        Editor editor(file);
        const QByteArray text = renderDicomXmlText(editor.document.fileFormat(), editor.document.codec(), 0);
        // Half of the text leaves elements unclosed. The loaded file is handed back with it, so
        // the document still has complete data behind an incomplete tree.
        setDicomXmlText(editor.document, text.left(text.size() / 2), editor.document.fileFormat());
        // A new model is needed because the editor's own was built from the DOM as it was before
        // the text was replaced.
        DomModel model(editor.document.dom());
        DicomXmlSaver saver(editor.document, model.editedNodes(), file);
        EXPECT_FALSE(saver.saveTagEditorDocument());
        EXPECT_EQ(readAllBytes(file), original);
    }
    {
        // The path does not exist, so the load fails; the saver is then pointed at a good file,
        // which must not be overwritten with nothing.
        DicomXmlDocument failed = loadDicomXmlDocument(path(QStringLiteral("missing.dcm")), QStringLiteral("cp-1251"));
        DicomXmlSaver saver(failed, {}, file);
        EXPECT_FALSE(saver.saveTagEditorDocument());
        EXPECT_EQ(readAllBytes(file), original);
    }
    {
        // Read-only for everyone, root included.
        ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // Root can open such a file for writing all the same, so the refusal has to come from
        // looking at the permissions and not from a failed open.
        Editor editor(file);
        DicomXmlSaver saver = editor.saver(file);
        EXPECT_FALSE(saver.saveTagEditorDocument());
        EXPECT_EQ(saver.errorText(), QStringLiteral("Can't write dcm file ") + file);
        EXPECT_EQ(saver.failureReason(), QStringLiteral("The file is read-only"));
        struct stat status = {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        // The mask drops the file type bits. The mode must still be 0444, so the save may not have
        // made the file writable on its way.
        EXPECT_EQ(status.st_mode & 07777, 0444u);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    }
    {
        Editor editor(file);
        const QString target = path(QStringLiteral("no-such-folder/out.dcm"));
        DicomXmlSaver saver = editor.saver(target);
        EXPECT_FALSE(saver.saveTagEditorDocument());
        // The error names the target and not the file the document was loaded from.
        EXPECT_EQ(saver.errorText(), QStringLiteral("Can't write dcm file ") + target);
    }
    EXPECT_EQ(readAllBytes(file), original);
}

// A save through a symbolic link edits the file it names and the link stays a
// link; a file with other hard links is edited in place, for all of them.
TEST_F(SaverTest, SavesThroughLinksEditTheLinkedFile)
{
    const auto sha256 = [](const QString &file) {
        return QCryptographicHash::hash(readAllBytes(file), QCryptographicHash::Sha256);
    };
    // Names that share an inode are one file, so this tells writing in place from replacing.
    const auto inode = [](const QString &file) {
        struct stat status = {};
        return ::stat(QFile::encodeName(file).constData(), &status) == 0 ? status.st_ino : 0;
    };
    for (const bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        const QString file = copyOf(QStringLiteral("CT_small"));
        const QString other = path(QStringLiteral("other name.dcm"));
        // Neither kind of link can be made over an existing name.
        QFile::remove(other);
        // QFile::link makes a symbolic link on Unix, and the system's link() makes a hard one;
        // they report success differently, hence the comparison with 0.
        ASSERT_TRUE(symbolic ? QFile::link(file, other)
                             : ::link(QFile::encodeName(file).constData(),
                                      QFile::encodeName(other).constData()) == 0);
        const QByteArray before = sha256(file);
        const ino_t fileInode = inode(file);

        // The file is opened and saved by its second name, and the result is then looked for under
        // both.
        Editor editor(other);
        ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5,
                                   QStringLiteral("Linked^Edit")));
        DicomXmlSaver saver = editor.saver(other);
        ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();

        EXPECT_NE(sha256(file), before);
        EXPECT_EQ(rawString(file, DCM_PatientName), QByteArray("Linked^Edit"));
        EXPECT_EQ(rawString(other, DCM_PatientName), QByteArray("Linked^Edit"));
        if (symbolic) {
            // Renaming a new file over the link would leave a regular file here and the linked
            // file unedited.
            EXPECT_TRUE(QFileInfo(other).isSymLink());
            EXPECT_EQ(QFileInfo(other).symLinkTarget(), QFileInfo(file).absoluteFilePath());
        } else {
            // A new file renamed into place would have its own inode and part the two names,
            // leaving the other one with the old content.
            EXPECT_EQ(inode(file), fileInode);
            EXPECT_EQ(inode(other), fileInode);
        }
        EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.dcm.*")}, QDir::Files | QDir::Hidden).isEmpty());
        // Removes the second name alone; the file it named stays.
        QFile::remove(other);
    }
}

// A save onto a file with a second name, on a disk with room for the
// temporary copy but not for the new content twice: refused for want of
// space, and both names keep their content whole.
TEST_F(SaverTest, AHardLinkedFileOnAFullDiskIsLeftWhole)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QString disk = path(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkdir(disk));
    const QString target = disk + QStringLiteral("/linked.dcm");
    const QString other = disk + QStringLiteral("/other name.dcm");
    Editor editor(file);
    ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5,
                               QStringLiteral("Full^Disk")));

    // The work reports by number, since ASSERT can be used just in functions that return void.
    // Codes 10 to 12 mean that the scene could not be set up, and 20 to 23 that the save behaved
    // wrongly.
    const int result = ScratchDisk::runOnTmpfs(disk, 1 << 20, [&] {
        // A first save under a spare name tells how large the new content is, which decides how
        // much room to leave. It is removed again before the disk is filled.
        const QString probe = disk + QStringLiteral("/probe.dcm");
        DicomXmlSaver probing = editor.saver(probe);
        if (!probing.saveTagEditorDocument())
            return 10;
        const qint64 size = QFileInfo(probe).size();
        QFile::remove(probe);
        // A smaller file under two names, saved over as "Save as" does.
        const QByteArray original = readAllBytes(file).left(1000);
        // The original is 1000 bytes, less than the new content, so writing in place has to find
        // additional blocks.
        if (!writeAllBytes(target, original)
            || ::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()) != 0)
            return 11;
        // With room kept for one copy of `size` bytes, the temporary copy fits and uses it up, and
        // the file under two names can then no longer grow.
        if (!ScratchDisk::fillDisk(disk, ScratchDisk::blocksFor(disk, size)))
            return 12;

        DicomXmlSaver saver = editor.saver(target);
        if (saver.saveTagEditorDocument())
            return 20;
        std::fprintf(stderr, "refused: %s\n", qPrintable(saver.failureReason()));
        // Both names are read, because content written in place and cut short would damage the two
        // of them at once.
        if (readAllBytes(target) != original || readAllBytes(other) != original)
            return 21;
        if (saver.errorText() != QStringLiteral("Can't write dcm file ") + target
            || !saver.failureReason().endsWith(QLatin1String(": No space left on device")))
            return 22;
        // The two names and the file that fills the disk make three; a fourth would be a temporary
        // copy left behind.
        if (QDir(disk).entryList(QDir::Files | QDir::Hidden).size() != 3)
            return 23;
        return 0;
    });
    // Being unable to mount says nothing about the saver, so the test is skipped instead of
    // failed.
    if (result == ScratchDisk::kUnavailable)
        GTEST_SKIP() << "no tmpfs could be mounted (needs root and mount namespaces)";
    EXPECT_EQ(result, 0);
}

// A save removes no file but its own: what a killed save left and the
// user's files named like the saved one stay as they were.
TEST_F(SaverTest, ASaveRemovesNoOtherFile)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QByteArray original = readAllBytes(file);
    // The names imitate temporary files with a random ending, a user's backup and a neighbour of
    // another file, so a cleanup that goes by a name pattern would be caught. They hold half a
    // file each, like a save that was cut off.
    const QStringList kept = {QStringLiteral("CT_small.dcm.Ab12Cz"), QStringLiteral("CT_small.dcm.backup"),
                              QStringLiteral(".CT_small.dcm.orbilux-new~Ab12Cz"), QStringLiteral("MR_small.dcm.Ab12Cz")};
    for (const QString &name : kept)
        ASSERT_TRUE(writeAllBytes(path(name), original.left(original.size() / 2)));

    Editor editor(file);
    ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5,
                               QStringLiteral("After^Kill")));
    DicomXmlSaver saver = editor.saver(file);
    ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();

    for (const QString &name : kept)
        EXPECT_EQ(readAllBytes(path(name)), original.left(original.size() / 2)) << name.toStdString();
    EXPECT_EQ(rawString(file, DCM_PatientName), QByteArray("After^Kill"));
}

// A write that runs out of room: the child may write fewer bytes than the
// file needs, and the original must survive whole.
TEST_F(SaverTest, AFailedWriteLeavesTheOriginalAndNoTemporaryFile)
{
    // Shortage of room is imitated with a limit on file size, which needs no special disk and no
    // root.
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QByteArray original = readAllBytes(file);
    Editor editor(file);
    ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5, QStringLiteral("Full^Disk")));

    // The limit and the signal setting hold for a whole process, and an ordinary user cannot raise
    // a lowered hard limit again, so both are confined to a child. The editor was loaded before
    // the fork and is there in the child as well.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // By default SIGXFSZ kills the process; once ignored, the oversized write fails with an error
    // the saver can report. The child leaves through _exit, because returning would run the rest
    // of the test and delete the scratch folder the parent still uses.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Half of the original size lies well below what the edited file needs, so the write
        // cannot complete.
        struct rlimit limit = {rlim_t(original.size() / 2), rlim_t(original.size() / 2)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        DicomXmlSaver saver = editor.saver(file);
        const bool saved = saver.saveTagEditorDocument();
        const bool rightText = saver.errorText() == QStringLiteral("Can't write dcm file ") + file;
        ::_exit(!saved && rightText ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that was killed by a signal has no exit code to look at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAllBytes(file), original);
    // The listing is sorted by name and includes hidden files, so any leftover, whatever its name,
    // breaks the equality.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({QStringLiteral("CT_small.dcm"), QStringLiteral("dcm2xml.xsd")}));
}

// DCMTK's own converter reads the edited document, written in the codec its
// declaration names, to the same text values as the save.
TEST_F(SaverTest, Xml2dcmReadsTheEditedDocumentAlike)
{
    const QString file = copyOf(QStringLiteral("chrRuss"));
    const QString saved = path(QStringLiteral("G.dcm"));
    const QString converted = path(QStringLiteral("X.dcm"));
    Editor editor(file);
    ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5,
                               QStringLiteral("Иванов^Иван")));
    DicomXmlSaver saver = editor.saver(saved);
    ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();
    // Encoded with the document's codec because the text goes out with its declaration unchanged,
    // and xml2dcm decodes by that declaration.
    ASSERT_TRUE(writeAllBytes(path(QStringLiteral("saved.xml")),
                              editor.document.codec()->fromUnicode(editor.model->toXmlText())));
    int exitCode = -1;
    toolOutput(QStringLiteral("xml2dcm"), {QStringLiteral("+E"), path(QStringLiteral("saved.xml")), converted}, &exitCode);
    ASSERT_EQ(exitCode, 0);

    // Binary values are left out: xml2dcm drops hidden ones.
    const auto textElements = [](const QString &dicom) {
        // Applied to both files alike, so the lines that remain still stand at matching positions.
        QStringList lines = dataSetPart(comparableXml(dicom));
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const QString &line) { return line.contains(QStringLiteral("binary=")); }),
                    lines.end());
        return lines;
    };
    const QStringList changed = differences(textElements(saved), textElements(converted));
    EXPECT_TRUE(changed.isEmpty()) << changed.join(QLatin1Char('\n')).toStdString();
    // Compares the stored bytes as well, so the name is alike in encoding and not just in the
    // listing.
    EXPECT_EQ(rawString(converted, DCM_PatientName), rawString(saved, DCM_PatientName));
}

// Editing the tag or VR of a binary element keeps its bytes, which the XML
// never held.
TEST_F(SaverTest, AnEditedBinaryElementKeepsItsValue)
{
    const QString file = copyOf(QStringLiteral("MR_small"));
    const QString saved = path(QStringLiteral("ob.dcm"));
    Editor editor(file);
    const QModelIndex pixels = editor.rowOfTag(editor.dataSet(), QStringLiteral("7fe0,0010"));
    // Changes the VR and leaves the value cell alone, so the bytes have to come from the loaded
    // file.
    ASSERT_TRUE(editor.setCell(pixels, 2, QStringLiteral("OB")));
    DicomXmlSaver saver = editor.saver(saved);
    ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();

    DcmFileFormat before, after;
    ASSERT_TRUE(before.loadFile(QFile::encodeName(file).constData()).good());
    ASSERT_TRUE(after.loadFile(QFile::encodeName(saved).constData()).good());
    DcmElement *a = nullptr;
    DcmElement *b = nullptr;
    ASSERT_TRUE(before.getDataset()->findAndGetElement(DCM_PixelData, a).good());
    ASSERT_TRUE(after.getDataset()->findAndGetElement(DCM_PixelData, b).good());
    EXPECT_EQ(b->getVR(), EVR_OB);
    // Must hold before the contents are compared, and an ASSERT stops here when one value is cut
    // short.
    ASSERT_EQ(a->getLength(), b->getLength());
    QByteArray bytesA(int(a->getLength()), '\0'), bytesB(int(b->getLength()), '\0');
    // Reads plain bytes from both elements, whereas DCMTK's typed getters depend on the VR, which
    // differs between the two.
    ASSERT_TRUE(a->getPartialValue(bytesA.data(), 0, a->getLength()).good());
    ASSERT_TRUE(b->getPartialValue(bytesB.data(), 0, b->getLength()).good());
    EXPECT_EQ(bytesA, bytesB);
}

// The Length column after an edit reads what the saved file then holds:
// the even length of the value in the file's own codec.
TEST_F(SaverTest, TheLengthShownIsTheLengthWritten)
{
    struct Case
    {
        const char *file;
        DcmTagKey key;
        QString tag;
        QString value;
    };
    // Text is padded to an even length: "Test^Edit" has 9 bytes and shows 10, "Test^Edits" has 10
    // and stays, and the 25 of the longer name become 26. "1.2.3" goes from 5 to 6. The Cyrillic
    // name is 11 bytes in ISO-8859-5 and shows 12, where UTF-8 would give 22. Rows is a binary
    // number of 2 bytes, however many digits its text has.
    const Case cases[] = {
        {"CT_small", DCM_PatientName, QStringLiteral("0010,0010"), QStringLiteral("Test^Edit")},
        {"CT_small", DCM_PatientName, QStringLiteral("0010,0010"), QStringLiteral("Test^Edits")},
        {"CT_small", DCM_PatientName, QStringLiteral("0010,0010"), QStringLiteral("A very much longer name^x")},
        {"CT_small", DCM_StudyInstanceUID, QStringLiteral("0020,000d"), QStringLiteral("1.2.3")},
        {"CT_small", DCM_Rows, QStringLiteral("0028,0010"), QStringLiteral("64")},
        {"CT_small", DCM_PixelSpacing, QStringLiteral("0028,0030"), QStringLiteral("0.5\\0.75")},
        {"chrRuss", DCM_PatientName, QStringLiteral("0010,0010"), QStringLiteral("Иванов^Иван")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const QString file = copyOf(QString::fromLatin1(c.file));
        Editor editor(file);
        // The model has to know the document's codec, since a length in bytes cannot be told from
        // the characters alone.
        editor.model->setTextCodec(editor.document.codec());
        const QModelIndex row = editor.rowOfTag(editor.dataSet(), c.tag);
        ASSERT_TRUE(row.isValid());
        ASSERT_TRUE(editor.setCell(row, 5, c.value));
        // Read before the save, so it is what the model worked out from the edit and not something
        // taken from the written file.
        const QString shown = row.sibling(row.row(), 4).data().toString();

        DicomXmlSaver saver = editor.saver(file);
        ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();
        DcmFileFormat saved;
        ASSERT_TRUE(saved.loadFile(QFile::encodeName(file).constData()).good());
        DcmElement *element = nullptr;
        ASSERT_TRUE(saved.getDataset()->findAndGetElement(c.key, element).good());
        EXPECT_EQ(shown, QString::number(element->getLength()));
        // DICOM allows even value lengths only.
        EXPECT_EQ(shown.toInt() % 2, 0);
    }
}

// Editing only the tag or VR of an element keeps its loaded value: bytes the
// document's codec cannot decode (an item with its own character set) and
// doubles whose printed text rounds them both come through unchanged.
TEST_F(SaverTest, ATagOrVrEditKeepsTheLoadedValue)
{
    struct Case
    {
        const char *file;
        QString sequence; // empty: the element sits in the data set
        QString tag;
        // 1 edits the tag and 2 the VR; no case touches the value in column 5.
        int column;
        QString value;
        DcmTagKey key;
        DcmEVR savedVr;
    };
    // The first case changes a VR inside an item. The second sets a tag to the text it already
    // has, so the same key finds the element in both files.
    const Case cases[] = {
        {"chrSQEncoding", QStringLiteral("0032,1064"), QStringLiteral("0010,0010"), 2, QStringLiteral("LO"),
         DCM_PatientName, EVR_LO},
        {"CT_small", QString(), QStringLiteral("0023,1070"), 1, QStringLiteral("0023,1070"),
         DcmTagKey(0x0023, 0x1070), EVR_FD},
    };
    // Fetches an element's stored bytes, from the first item of `sequence` or, when that is empty,
    // from the data set. Failures come back as texts in angle brackets, which the caller has to
    // rule out, since two equal failures would otherwise pass as equal values. `vr` is set once
    // the element has been found.
    const auto valueOf = [](const QString &file, const QString &sequence, const DcmTagKey &key,
                            DcmEVR *vr) {
        DcmFileFormat fileFormat;
        if (fileFormat.loadFile(QFile::encodeName(file).constData()).bad())
            return QByteArray("<unreadable>");
        DcmItem *item = fileFormat.getDataset();
        if (!sequence.isEmpty()) {
            unsigned group = 0, number = 0;
            // The tag is read as two hex numbers: "0032,1064" gives group 0x0032 and element
            // 0x1064.
            std::sscanf(sequence.toLatin1().constData(), "%x,%x", &group, &number);
            if (fileFormat.getDataset()->findAndGetSequenceItem(DcmTagKey(group, number), item, 0).bad())
                return QByteArray("<no item>");
        }
        DcmElement *element = nullptr;
        if (item->findAndGetElement(key, element).bad())
            return QByteArray("<no element>");
        *vr = element->ident();
        // DCMTK may leave long values in the file at loading, and this brings them into memory.
        element->loadAllDataIntoMemory();
        QByteArray bytes(int(element->getLength()), '\0');
        if (element->getPartialValue(bytes.data(), 0, element->getLength()).bad())
            return QByteArray("<no value>");
        // Trailing padding is the writer's choice.
        while (bytes.endsWith(' ') || bytes.endsWith('\0'))
            bytes.chop(1);
        // Both files lose their trailing bytes by the same rule, so a double that really ends in
        // zero bytes still compares correctly.
        return bytes;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = copyOf(QString::fromLatin1(c.file));
        // Kept apart from the source, whose original value is read after the save.
        const QString saved = path(QStringLiteral("retyped.dcm"));
        Editor editor(file);
        QModelIndex parent = editor.dataSet();
        if (!c.sequence.isEmpty())
            parent = editor.model->index(0, 0, editor.rowOfTag(parent, c.sequence));
        const QModelIndex row = editor.rowOfTag(parent, c.tag);
        ASSERT_TRUE(row.isValid());
        ASSERT_TRUE(editor.setCell(row, c.column, c.value));
        DicomXmlSaver saver = editor.saver(saved);
        ASSERT_TRUE(saver.saveTagEditorDocument()) << saver.errorText().toStdString();

        DcmEVR before = EVR_UNKNOWN;
        DcmEVR after = EVR_UNKNOWN;
        const QByteArray original = valueOf(file, c.sequence, c.key, &before);
        // Shown in hex so that a failure prints bytes that are not text legibly.
        EXPECT_EQ(valueOf(saved, c.sequence, c.key, &after).toHex(), original.toHex());
        // Rules out the markers valueOf returns on failure.
        EXPECT_FALSE(original.startsWith('<'));
        EXPECT_EQ(after, c.savedVr);
    }
}

// Cancel is heard by each phase of a save itself: the document's text for
// the schema check, the check though Qt's validator is held, the build of
// the file (at its next node, not only at its end), and its write before the
// new content is whole. The file is left byte for byte and no temporary
// stays.
TEST_F(SaverTest, ACancelInEveryPhaseLeavesTheFileAsItWas)
{
    const QString file = copyOf(QStringLiteral("CT_small"));
    const QByteArray original = readAllBytes(file);
    struct Case {
        // The start of the message the controller reports as the phase begins; it picks the moment
        // to cancel and is compared with the last phase heard.
        const char *phase;
        bool inValidator;
        bool atFirstStep; // of the build's progress, rather than as the phase begins
    };
    const Case cases[] = {
        {"Checking the document", false, false},
        {"Checking the document", true, false},
        {"Building the file", false, false},
        {"Building the file", false, true},
        {"Writing the file", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.phase) + (c.inValidator ? " (validator)" : "") + (c.atFirstStep ? " (first step)" : ""));
        Editor editor(file);
        ASSERT_TRUE(editor.setCell(editor.rowOfTag(editor.dataSet(), QStringLiteral("0010,0010")), 5,
                                   QStringLiteral("Never^Saved")));
        // Made anew for each case, so a stop from the previous one cannot carry over.
        MethodController controller;
        QStringList phases;
        // A connection to a lambda without a context object runs at once in the thread that emits,
        // so the stop is in place before the phase goes on to its work.
        QObject::connect(&controller, &MethodController::reportTotalCount, [&](int, const QString &message) {
            phases << message;
            if (!c.inValidator && !c.atFirstStep && message.startsWith(QLatin1String(c.phase)))
                controller.stopMethod();
        });
        // Counts in the first-step case alone, as the && skips the increment otherwise. A step
        // reported after the stop would raise it to 2 and fail the check below.
        int steps = 0;
        QObject::connect(&controller, &MethodController::reportCurrentStep, [&](int) {
            if (c.atFirstStep && ++steps == 1)
                controller.stopMethod();
        });
        // Held until the save returned: the validator never finishes first.
        std::atomic<bool> released{false};
        // Set from inside the hold, to prove that the validator had really been reached when the
        // stop came.
        std::atomic<bool> validating{false};
        if (c.inValidator) {
            // The hold stops the save and then keeps the validator busy, so the save can return
            // just by giving up its wait.
            TagEditorSchema::setHold([&] {
                validating = true;
                controller.stopMethod();
                // If the save did wait for the validator, `released` would never be set and both
                // would hang; after 60 seconds the hold gives way and the test fails instead.
                const QDeadlineTimer hangGuard(60000);
                while (!released && !hangGuard.hasExpired())
                    QThread::msleep(1);
            });
        }
        DicomXmlSaver saver = editor.saver(file);
        saver.setController(&controller);
        EXPECT_FALSE(saver.saveTagEditorDocument());
        // The order matters: the validator is let go, the hold is taken off, and checks the save
        // walked away from are waited for. The hold refers to locals of this loop pass, which must
        // outlive the last check that uses them.
        released = true;
        TagEditorSchema::setHold(nullptr);
        TagEditorSchema::waitForAbandonedChecks();
        // Tells a cancelled save from one that failed for another reason, as both return false.
        EXPECT_TRUE(saver.stopped());
        EXPECT_EQ(validating.load(), c.inValidator);
        ASSERT_FALSE(phases.isEmpty());
        // The cancelled phase must be the last one announced; a later one would mean that the save
        // went on.
        EXPECT_TRUE(phases.last().startsWith(QLatin1String(c.phase))) << qPrintable(phases.last());
        // The build went no step further.
        EXPECT_EQ(steps, c.atFirstStep ? 1 : 0);
        EXPECT_EQ(readAllBytes(file), original);
        // Names the whole content of the folder, hidden files included, so a temporary file of any
        // name would be noticed.
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList({QStringLiteral("CT_small.dcm"), QStringLiteral("dcm2xml.xsd")}));
    }
}
