// XML files of outside origin with 200 000 attributes on one element (2.3 MB):
// the pre-scan that refuses them before any Qt reader sees them, and the
// refusal as the presets store and the study index meet it. Beside them the
// pre-scan of a 2.3 MB file of the same size made of ordinary elements (eight
// attributes each), which is read on. Also a presets file of tens of
// thousands of tags, read whole.
#include "DicomXmlIndexReader.h"
#include "RenderConfigStore.h"
#include "StudyCollection.h"
#include "XmlNesting.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {

constexpr int kAttributes = 200000;

QByteArray wideFile(const QByteArray &root, const QByteArray &element)
{
    QByteArray text = "<?xml version=\"1.0\"?>\n<" + root + ">\n<" + element;
    for (int i = 0; i < kAttributes; ++i)
        text += " a" + QByteArray::number(i) + "=\"\"";
    return text + "/>\n</" + root + ">\n";
}

// Elements of eight attributes, as a presets file holds them, up to the
// wide file's size.
QByteArray ordinaryFile(int size)
{
    QByteArray text = "<?xml version=\"1.0\"?>\n<configs>\n";
    for (int i = 0; text.size() < size; ++i) {
        text += "<point x=\"" + QByteArray::number(i) + "\" y=\"0.5\" r=\"1\" g=\"0.25\" b=\"0\" a=\"1\" "
                "slope=\"0\" level=\"" + QByteArray::number(i % 4096) + "\"/>\n";
    }
    return text + "</configs>\n";
}

QString writeWork(const QString &name, const QByteArray &bytes)
{
    static QTemporaryDir work;
    const QString path = work.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

void measureBuffer(benchmark::State &state, QByteArray bytes, XmlNesting::Excess expected)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    for (auto _ : state) {
        const XmlNesting::Excess excess = XmlNesting::measure(&buffer);
        if (excess != expected)
            state.SkipWithError("unexpected verdict");
        benchmark::DoNotOptimize(excess);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void PreScanWideElement(benchmark::State &state)
{
    measureBuffer(state, wideFile("configs", "config"), XmlNesting::Excess::Attributes);
}
BENCHMARK(PreScanWideElement)->Unit(benchmark::kMillisecond);

void PreScanOrdinaryElements(benchmark::State &state)
{
    measureBuffer(state, ordinaryFile(wideFile("configs", "config").size()), XmlNesting::Excess::None);
}
BENCHMARK(PreScanOrdinaryElements)->Unit(benchmark::kMillisecond);

void PresetsRefuseWideElement(benchmark::State &state)
{
    const QString path = writeWork(QStringLiteral("hx_config.xml"), wideFile("configs", "config"));
    for (auto _ : state) {
        RenderConfigStore store;
        if (store.load(path))
            state.SkipWithError("the file was read");
    }
}
BENCHMARK(PresetsRefuseWideElement)->Unit(benchmark::kMillisecond);

// A presets file whose one configuration carries `tags` tags (40 000 make
// about 870 KB), loaded whole.
void PresetsManyTags(benchmark::State &state)
{
    const int tags = int(state.range(0));
    QByteArray text = "<?xml version=\"1.0\"?>\n<voxelmodel>\n<config name=\"Tagged\" type=\"window\">\n";
    for (int i = 0; i < tags; ++i)
        text += "<tag value=\"tag " + QByteArray::number(i) + "\"/>\n";
    text += "</config>\n</voxelmodel>\n";
    const QString path = writeWork(QStringLiteral("tags-%1.xml").arg(tags), text);
    for (auto _ : state) {
        RenderConfigStore store;
        if (!store.load(path))
            state.SkipWithError("the file was not read");
    }
    state.counters["file_KiB"] = double(text.size()) / 1024.0;
}
BENCHMARK(PresetsManyTags)->ArgName("tags")->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

void StudyIndexRefusesWideElement(benchmark::State &state)
{
    const QString path = writeWork(QStringLiteral("index.xml"), wideFile("DicomInfo", "PatientInfo"));
    for (auto _ : state) {
        StudyCollection collection;
        if (DicomUtils::createStudyListByXml(path, &collection, nullptr))
            state.SkipWithError("the file was read");
    }
}
BENCHMARK(StudyIndexRefusesWideElement)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
