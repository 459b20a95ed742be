// The tag editor over long elements: a sequence of 40 000 items (as in a
// long reference list or an enhanced multi-frame image) and Pixel Data of
// 100 000 fragments; and the open of a million or two empty fragments. Timed: opening the file, a walk of every row and cell
// of the model, the model's search, in a shown view expanding the long
// element (one click on its arrow), expanding everything and a search of the
// find bar, each until the events they post are handled, and a save (one
// value edited in the last item of the sequence; the fragments unedited).
// Also opened: a deflated file of sequences nested hundreds deep over a
// quarter of a million items, for its time and memory a row; deflated files, an ordinary image and two that inflate far
// past what the editor reads (refused), beside DCMTK's own load of the
// ordinary one.
#include "BoundedReadFiles.h"
#include "DeflatedDicom.h"
#include "DicomFileEvents.h"
#include "DicomTagEditorView.h"
#include "DicomAttributes.h"
#include "DicomCodecs.h"
#include "DicomFolderScan.h"
#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomXmlDocument.h"
#include "DicomXmlSaver.h"
#include "DomModel.h"
#include "FreedMemory.h"
#include "LongElementsFile.h"
#include "SavedFileWork.h"
#include "PixelDataCache.h"
#include "Series.h"
#include "SeriesListModel.h"
#include "SeriesListView.h"
#include "SeriesViewDelegate.h"
#include "Study.h"
#include "StudyCollection.h"
#include "TagEditorFuzzWalk.h"
#include "TagEditorSaveThread.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/oflog/oflog.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

QString workPath(const QString &name)
{
    static QTemporaryDir work;
    return work.filePath(name);
}

constexpr int kItems = 40000;
constexpr int kFragments = 100000;

// Argument 0: the long sequence; 1: the fragments.
QString inputFile(benchmark::State &state)
{
    const bool fragments = state.range(0) == 1;
    const QString path =
        workPath(fragments ? QStringLiteral("fragments.dcm") : QStringLiteral("sequence.dcm"));
    if (!QFile::exists(path)
        && !SyntheticDicom::writeFile(path, fragments ? longElementsFile(0, kFragments)
                                                      : longElementsFile(kItems, 0)))
        state.SkipWithError("cannot write the file");
    return path;
}

// What the find bar searches for: a text in every item or fragment row.
QString searchedText(benchmark::State &state)
{
    return state.range(0) == 1 ? QStringLiteral("pixel-item") : QStringLiteral("1.2.826.0.1.3680043.10.996");
}

void Open(benchmark::State &state)
{
    const QString path = inputFile(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(loadDicomXmlDocument(path, QStringLiteral("utf-8")).ok());
}

void ModelWalk(benchmark::State &state)
{
    const DicomXmlDocument document = loadDicomXmlDocument(inputFile(state), QStringLiteral("utf-8"));
    for (auto _ : state) {
        DomModel model(document.dom());
        walkTagEditorModel(model);
    }
}

void ModelFind(benchmark::State &state)
{
    const DicomXmlDocument document = loadDicomXmlDocument(inputFile(state), QStringLiteral("utf-8"));
    const QString text = searchedText(state);
    for (auto _ : state) {
        DomModel model(document.dom());
        const QModelIndexList hits =
            model.match(model.index(1, 0), Qt::DisplayRole, text, -1, Qt::MatchFlags());
        state.counters["hits"] = hits.size();
    }
}

// The view in a window's layout, as the form holds it.
struct ShownView
{
    QWidget window;
    DicomTagEditorView *view;

    explicit ShownView(const QString &path)
    {
        auto *layout = new QVBoxLayout(&window);
        view = new DicomTagEditorView(path, QStringLiteral("utf-8"), &window);
        view->showDocument(loadDicomXmlDocument(path, QStringLiteral("utf-8")), false);
        layout->addWidget(view);
        window.resize(1200, 800);
        window.show();
        QApplication::processEvents();
    }

    // The long element: the last row of the data set.
    QModelIndex longElement() const
    {
        DomModel *model = view->domModel();
        const QModelIndex dataSet = model->index(1, 0, model->index(1, 0));
        return model->index(model->rowCount(dataSet) - 1, 0, dataSet);
    }
};

void ViewExpandLongElement(benchmark::State &state)
{
    ShownView shown(inputFile(state));
    const QModelIndex element = shown.longElement();
    for (auto _ : state) {
        shown.view->expand(element);
        QApplication::processEvents();
        state.PauseTiming();
        shown.view->collapse(element);
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

void ViewExpandAll(benchmark::State &state)
{
    ShownView shown(inputFile(state));
    for (auto _ : state) {
        shown.view->expandAll();
        QApplication::processEvents();
        state.PauseTiming();
        shown.view->collapseAll();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}

// A search of the find bar, the view expanded as after Expand all.
void ViewFind(benchmark::State &state)
{
    ShownView shown(inputFile(state));
    shown.view->expandAll();
    QApplication::processEvents();
    FindRequest request;
    request.text = searchedText(state);
    for (auto _ : state) {
        shown.view->changeFoundIndexesByRequest(request);
        QApplication::processEvents();
        state.counters["hits"] = shown.view->foundIndexes().size();
    }
}

// The document of a save: the UID of the sequence's last item edited; the
// fragments' file as loaded (its data set holds Pixel Data only). The saver
// reads its schema from the current folder, which is the work folder while
// the fixture lives.
struct SaveFixture
{
    DicomXmlDocument document;
    DomModel model;
    QString previous = QDir::currentPath();

    explicit SaveFixture(benchmark::State &state)
        : document(loadDicomXmlDocument(inputFile(state), QStringLiteral("utf-8"))), model(document.dom())
    {
        if (state.range(0) == 0) {
            const QModelIndex dataSet = model.index(1, 0, model.index(1, 0));
            const QModelIndex sequence = model.index(model.rowCount(dataSet) - 1, 0, dataSet);
            const QModelIndex uid = model.index(0, 5, model.index(kItems - 1, 0, sequence));
            if (!model.setData(uid, QStringLiteral("1.2.826.0.1.3680043.10.995.1"), Qt::EditRole))
                state.SkipWithError("cannot edit the value");
        }
        const QString schema = workPath(QStringLiteral("dcm2xml.xsd"));
        QFile::remove(schema);
        QFile::copy(QStringLiteral(ORBILUX_TAGEDITOR_SCHEMA), schema);
        QDir::setCurrent(QFileInfo(schema).path());
    }
    ~SaveFixture() { QDir::setCurrent(previous); }
};

// The save as the form starts it, schema check and file write included.
void Save(benchmark::State &state)
{
    SaveFixture fixture(state);
    const QString saved = workPath(QStringLiteral("saved.dcm"));
    for (auto _ : state) {
        DicomXmlSaver saver(fixture.document, fixture.model.editedNodes(), saved);
        if (!saver.saveTagEditorDocument())
            state.SkipWithError(saver.errorText().toLocal8Bit().constData());
    }
    state.counters["bytes"] = double(QFileInfo(saved).size());
    // A copy of what was written, for comparing the output of two builds.
    const QString copy = qEnvironmentVariable("ORBILUX_BENCH_SAVED_COPY");
    if (!copy.isEmpty()) {
        const QString target = copy + QStringLiteral("-%1.dcm").arg(state.range(0));
        QFile::remove(target);
        QFile::copy(saved, target);
    }
}

// The schema check alone, the first step of a save.
void SaveSchemaCheck(benchmark::State &state)
{
    SaveFixture fixture(state);
    for (auto _ : state) {
        DicomXmlSaver saver(fixture.document, fixture.model.editedNodes(), workPath(QStringLiteral("unused.dcm")));
        if (!saver.validateTagEditorXml())
            state.SkipWithError("the document is not valid");
    }
}

// Argument 0: a deflated 1024 x 1024 16-bit image; 1: 65535 x 65535 8-bit
// zeros (4 MB deflated); 2: a private value of 1 GiB of zeros (1 MB).
QString deflatedFile(benchmark::State &state)
{
    using namespace SyntheticDicom;
    static const char *const names[] = {"ordinary.dcm", "zeros.dcm", "private.dcm"};
    const int kind = int(state.range(0));
    const QString path = workPath(QString::fromLatin1(names[kind]));
    if (QFile::exists(path))
        return path;
    QByteArray file;
    if (kind == 0) {
        QByteArray pixels(1024 * 1024 * 2, '\0');
        for (int i = 0; i < pixels.size() / 2; ++i)
            pixels[2 * i] = char((i % 1024 + i / 1024) & 0xFF);
        file = DeflatedDicom::file(imageHeader(1024, 1024, 1, 16) + element(0x7FE0, 0x0010, "OW", pixels));
    } else if (kind == 1) {
        file = DeflatedDicom::fileWithZeros(imageHeader(65535, 65535, 1, 8), 0x7FE0, 0x0010, "OB",
                                            65535u * 65535u + 1);
    } else {
        file = DeflatedDicom::fileWithZeros(imageHeader(4, 4, 1, 8) + element(0x0029, 0x0010, "LO", "HOSTILE"),
                                            0x0029, 0x1010, "OB", 1u << 30,
                                            element(0x7FE0, 0x0010, "OB", QByteArray(16, '\0')));
    }
    if (!writeFile(path, file))
        state.SkipWithError("cannot write the file");
    return path;
}

void OpenDeflated(benchmark::State &state)
{
    const QString path = deflatedFile(state);
    for (auto _ : state) {
        const bool opened = loadDicomXmlDocument(path, QStringLiteral("utf-8")).ok();
        if (opened != (state.range(0) == 0))
            state.SkipWithError(opened ? "a hostile file opened" : "the ordinary file was refused");
    }
}
BENCHMARK(OpenDeflated)->ArgName("file")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// DCMTK's own load of the ordinary file, which the editor's open includes.
void DcmtkLoadDeflated(benchmark::State &state)
{
    const QByteArray path = QFile::encodeName(deflatedFile(state));
    for (auto _ : state) {
        DcmFileFormat fileFormat;
        if (fileFormat.loadFile(path.constData()).bad())
            state.SkipWithError("DCMTK cannot read the file");
    }
}
BENCHMARK(DcmtkLoadDeflated)->ArgName("file")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

// Pixel Data of `empty` empty fragments before its frame (8 bytes each),
// written piece by piece so that the figure of memory below is the open's.
bool writeEmptyFragmentsFile(const QString &path, int empty)
{
    using namespace SyntheticDicom;
    const QByteArray pixelData =
        encapsulatedPixelDataOfItems(item(QByteArray("\xff\xd8\xff\xd9", 4)));
    const QByteArray whole = part10("1.2.840.10008.1.2.4.50", imageHeader(8, 8, 1, 8) + pixelData);
    // Before the frame's item: the header, the element and its offset table.
    const int front = whole.size() - pixelData.size() + 12 + 8;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(whole.left(front)) != front)
        return false;
    const QByteArray block = item(QByteArray()).repeated(1000);
    for (int written = 0; written < empty; written += 1000) {
        const QByteArray piece = block.left(8 * std::min(1000, empty - written));
        if (file.write(piece) != piece.size())
            return false;
    }
    return file.write(whole.mid(front)) == whole.size() - front;
}

// A file of a million or two empty fragments (8 or 16 MB) opened, with the
// process's peak resident memory after it: run one argument per process
// (--benchmark_filter=OpenEmptyFragments/empty:1000000) for a figure of its
// own.
void OpenEmptyFragments(benchmark::State &state)
{
    const int empty = int(state.range(0));
    const QString path = workPath(QStringLiteral("empty-%1.dcm").arg(empty));
    if (!QFile::exists(path) && !writeEmptyFragmentsFile(path, empty))
        state.SkipWithError("cannot write the file");
    for (auto _ : state)
        benchmark::DoNotOptimize(loadDicomXmlDocument(path, QStringLiteral("utf-8")).ok());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}
BENCHMARK(OpenEmptyFragments)->ArgName("empty")->Arg(1000000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The resident memory of the process now, in bytes.
double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE));
}

// A deflated file of `depth` nested sequences, each in an item of the one
// above, the innermost holding `items` items of one short UID each: a few
// kilobytes on disk, a row for each element and item in the editor.
bool writeNestedFile(const QString &path, int depth, int items)
{
    using namespace SyntheticDicom;
    const auto undefinedSequence = [] {
        QByteArray out;
        appendLittle(out, 0x0008, 2);
        appendLittle(out, 0x1115, 2);
        out.append("SQ\0\0", 4);
        appendLittle(out, 0xFFFFFFFFu, 4);
        return out;
    };
    QByteArray dataset = undefinedSequence();
    for (int level = 0; level < depth; ++level)
        dataset += tag(0xFFFE, 0xE000, 0xFFFFFFFFu) + undefinedSequence();
    dataset += item(element(0x0008, 0x1155, "UI", "1.2")).repeated(items);
    for (int level = 0; level < depth; ++level)
        dataset += tag(0xFFFE, 0xE0DD, 0) + tag(0xFFFE, 0xE00D, 0);
    dataset += tag(0xFFFE, 0xE0DD, 0);
    return writeFile(path, DeflatedDicom::file(dataset));
}

// The nested file opened: its time, the peak of resident memory over what
// the process held before and what that makes a row (element or item), and
// what the process still holds once the document is gone and its memory
// handed back. Run one argument pair per process
// (--benchmark_filter='OpenNested/depth:600/items:250000') for figures of
// its own.
void OpenNested(benchmark::State &state)
{
    const int depth = int(state.range(0));
    const int items = int(state.range(1));
    const QString path = workPath(QStringLiteral("nested-%1-%2.dcm").arg(depth).arg(items));
    if (!QFile::exists(path) && !writeNestedFile(path, depth, items))
        state.SkipWithError("cannot write the file");
    const double before = residentBytes();
    for (auto _ : state) {
        DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("utf-8"));
        if (!document.ok())
            state.SkipWithError(qPrintable(document.errorText()));
    }
    giveBackFreedMemory();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double rows = 2.0 * depth + 1 + 2.0 * items + 6;
    const double peak = double(usage.ru_maxrss) * 1024.0;
    state.counters["rows"] = rows;
    state.counters["peak_MiB"] = peak / (1024.0 * 1024.0);
    state.counters["bytes_per_row"] = (peak - before) / rows;
    state.counters["kept_MiB"] = (residentBytes() - before) / (1024.0 * 1024.0);
    state.counters["file_KiB"] = double(QFileInfo(path).size()) / 1024.0;
}
BENCHMARK(OpenNested)
    ->ArgNames({"depth", "items"})
    ->Args({0, 250000})
    ->Args({600, 250000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// What the views of the saved file do when they hear of it: each record
// of the file lets go of its reads and reads its header again, and the study
// list reads the study's attributes again. `onGuiThread` does it in the
// handler, as the views did before; else on the thread that does what saves
// set off, as they do now. The study list's series tiles are shown as the
// list shows them: every change of the series repaints its tile, whose
// thumbnail the list's thumbnail thread makes again from the saved file.
// `shown` is raised once all of it is done and back on the GUI thread, the
// tile's new thumbnail made.
class SavedFileViews : public QObject
{
public:
    SavedFileViews(const QString &folder, bool onGuiThread) : m_onGuiThread(onGuiThread)
    {
        if (!DicomUtils::createStudyListByFolder(folder, &m_collection, nullptr) || m_collection.count() < 1
            || m_collection.studyAt(0)->seriesCount() < 1)
            return;
        m_study = m_collection.studyAt(0);
        m_series = m_study->seriesAt(0);
        DicomUtils::loadSeriesHeaders(m_series.data(), 1);
        connect(m_series.data(), &Series::seriesModifyed, this, [this] { ++m_seriesShown; }, Qt::QueuedConnection);
        connect(DicomFileEvents::instance(), &DicomFileEvents::fileSaved, this, &SavedFileViews::onSaved);

        m_tiles = std::make_unique<SeriesListView>(0);
        auto *model = new SeriesListModel(m_tiles.get());
        m_tiles->setModel(model);
        m_tiles->setViewMode(QListView::IconMode);
        m_tiles->setIconSize(QSize(96, 96));
        m_tiles->setItemDelegate(new SeriesViewDelegate(model, m_tiles.get(), 1, true));
        m_tiles->resize(400, 300);
        model->setStudy(m_study);
        m_tiles->show();
        // The tile's first thumbnail, before anything is timed.
        QElapsedTimer waited;
        waited.start();
        while (!m_series->isThumbnailValid() && waited.elapsed() < 600000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }

    bool ready() const { return bool(m_series) && m_series->isThumbnailValid(); }
    bool shown() const { return m_seriesShown > 0 && m_studyShown > 0 && m_series->isThumbnailValid(); }
    void reset() { m_seriesShown = m_studyShown = 0; }
    void drawTiles() { m_tiles->repaint(); }

private:
    void onSaved(const QString &path)
    {
        const QSharedPointer<Series> series = m_series;
        const QSharedPointer<Study> study = m_study;
        if (m_onGuiThread) {
            series->forgetFile(path);
            if (DicomUtils::rereadStudyAttributes(path, study.data()))
                ++m_studyShown;
            return;
        }
        // The study list, the image viewer and a volume form each ask, as
        // they hear of the save one after another: a request made once the
        // one before began runs again.
        for (int view = 0; view < 3; ++view)
            SavedFileWork::run(this, [series, path] { return series->forgetFile(path); }, [](bool) {},
                               SavedFileWork::seriesKey(series.data(), path));
        SavedFileWork::run(
            this, [study, path] { return DicomUtils::rereadStudyAttributes(path, study.data()); },
            [this](bool) { ++m_studyShown; });
    }

    bool m_onGuiThread;
    StudyCollection m_collection;
    QSharedPointer<Study> m_study;
    QSharedPointer<Series> m_series;
    std::unique_ptr<SeriesListView> m_tiles;
    int m_seriesShown = 0;
    int m_studyShown = 0;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The save of an enhanced MR of `frames` frames in a vendor's per-frame
// layout (as the read bounds' tests write it), one value edited, with a
// 10 ms timer on the GUI thread: the longest the thread went without
// turning its event loop. Argument "thread" 0: the save on the GUI thread,
// as the form made it before; 1: on the save's own thread, as the form
// makes it now. Argument "views" 0: timed to the end of the save; 1: on
// until the views of the saved file show it (the study list's tiles drawn
// throughout), their reads off the GUI thread, as now; 2: the same with
// their reads on the GUI thread, as before.
void SaveStall(benchmark::State &state)
{
    const int frames = int(state.range(0));
    const bool onThread = state.range(1) == 1;
    const int views = int(state.range(2));
    const QString path = workPath(QStringLiteral("enhanced-%1.dcm").arg(frames));
    if (!QFile::exists(path) && !SyntheticDicom::writeFile(path, BoundedReadFiles::enhancedPrivateFrames(frames)))
        state.SkipWithError("cannot write the file");
    const QString schema = workPath(QStringLiteral("dcm2xml.xsd"));
    if (!QFile::exists(schema))
        QFile::copy(QStringLiteral(ORBILUX_TAGEDITOR_SCHEMA), schema);
    const QString previous = QDir::currentPath();
    QDir::setCurrent(QFileInfo(schema).path());
    DicomXmlDocument document = loadDicomXmlDocument(path, QStringLiteral("utf-8"));
    if (!document.ok())
        state.SkipWithError(qPrintable(document.errorText()));
    DomModel model(document.dom());
    const QModelIndex dataSet = model.index(1, 0, model.index(1, 0));
    if (!model.setData(model.index(0, 5, dataSet), QStringLiteral("ISO_IR 100"), Qt::EditRole))
        state.SkipWithError("cannot edit the value");
    // The views' folder holds the saved file alone.
    const QString viewsFolder = workPath(QStringLiteral("views-%1-%2").arg(frames).arg(views));
    QDir().mkpath(viewsFolder);
    const QString saved = views == 0 ? workPath(QStringLiteral("enhanced-saved.dcm"))
                                     : viewsFolder + QStringLiteral("/enhanced-saved.dcm");
    std::unique_ptr<SavedFileViews> shownBy;
    if (views != 0) {
        QFile::remove(saved);
        QFile::copy(path, saved);
        shownBy = std::make_unique<SavedFileViews>(viewsFolder, views == 2);
        if (!shownBy->ready())
            state.SkipWithError("cannot list the saved file's series");
    }
    double longestMs = 0;
    // The GUI thread's own processor time within the longest stall: near it,
    // the thread worked; far below, it waited (a lock, or a busy machine).
    double longestCpuMs = 0;
    // The longest stall until the save ended, where the views are timed after it.
    double saveLongestMs = 0;
    for (auto _ : state) {
        if (shownBy)
            shownBy->reset();
        QElapsedTimer sinceTick;
        QTimer ticks;
        ticks.setInterval(10);
        double cpuAtTick = threadCpuMs();
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const double stall = double(sinceTick.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs();
            if (stall > longestMs) {
                longestMs = stall;
                longestCpuMs = cpu - cpuAtTick;
            }
            cpuAtTick = cpu;
            sinceTick.restart();
        });
        ticks.start();
        sinceTick.start();
        if (onThread) {
            TagEditorSaveThread save(std::move(document), model.editedNodes(), saved);
            save.start();
            while (!save.isFinished())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            save.wait();
            if (!save.saved())
                state.SkipWithError(qPrintable(save.failureReason()));
            document = save.takeDocument();
        } else {
            DicomXmlSaver saver(document, model.editedNodes(), saved);
            if (!saver.saveTagEditorDocument())
                state.SkipWithError(qPrintable(saver.failureReason()));
        }
        if (shownBy) {
            saveLongestMs = std::max(longestMs, double(sinceTick.nsecsElapsed()) / 1e6);
            longestMs = 0;
            longestCpuMs = 0;
            // As the editor does once its save finished.
            DicomFileEvents::instance()->announceSaved(saved);
            while (!shownBy->shown())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            shownBy->drawTiles();
        }
        QCoreApplication::processEvents();
        longestMs = std::max(longestMs, double(sinceTick.nsecsElapsed()) / 1e6);
    }
    shownBy.reset();
    QDir::setCurrent(previous);
    state.counters["gui_stall_max_ms"] = std::max(longestMs, saveLongestMs);
    if (views != 0) {
        state.counters["gui_stall_save_ms"] = saveLongestMs;
        state.counters["gui_stall_views_ms"] = longestMs;
        state.counters["gui_stall_views_cpu_ms"] = longestCpuMs;
    }
}
BENCHMARK(SaveStall)
    ->ArgNames({"frames", "thread", "views"})
    ->Args({26000, 0, 0})
    ->Args({26000, 1, 0})
    ->Args({2000, 1, 1})
    ->Args({2000, 1, 2})
    ->Args({26000, 1, 1})
    ->Args({26000, 1, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

#define TAG_EDITOR_BENCHMARK(name)                                                                 \
    BENCHMARK(name)->ArgName("fragments")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)

TAG_EDITOR_BENCHMARK(Open);
TAG_EDITOR_BENCHMARK(ModelWalk);
TAG_EDITOR_BENCHMARK(ModelFind);
TAG_EDITOR_BENCHMARK(ViewExpandLongElement);
TAG_EDITOR_BENCHMARK(ViewExpandAll);
TAG_EDITOR_BENCHMARK(ViewFind);
TAG_EDITOR_BENCHMARK(Save);
TAG_EDITOR_BENCHMARK(SaveSchemaCheck);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    // The study list's thumbnails decode frames.
    if (!PixelDataCache::create() || !DicomObject::registerCacheTypes())
        return 1;
    DicomUtils::registerCodecs();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DicomUtils::cleanupCodecs();
    PixelDataCache::destroy();
    return 0;
}
