// The tag editor over long elements: a sequence of 40 000 items (as in a
// long reference list or an enhanced multi-frame image) and Pixel Data of
// 100 000 fragments. Timed: opening the file, a walk of every row and cell
// of the model, the model's search, and in a shown view expanding the long
// element (one click on its arrow), expanding everything and a search of the
// find bar, each until the events they post are handled.
#include "DicomTagEditorView.h"
#include "DicomXmlDocument.h"
#include "DomModel.h"
#include "LongElementsFile.h"
#include "TagEditorFuzzWalk.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/oflog/oflog.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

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

#define TAG_EDITOR_BENCHMARK(name)                                                                 \
    BENCHMARK(name)->ArgName("fragments")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)

TAG_EDITOR_BENCHMARK(Open);
TAG_EDITOR_BENCHMARK(ModelWalk);
TAG_EDITOR_BENCHMARK(ModelFind);
TAG_EDITOR_BENCHMARK(ViewExpandLongElement);
TAG_EDITOR_BENCHMARK(ViewExpandAll);
TAG_EDITOR_BENCHMARK(ViewFind);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
