// A study index of 2.2 MB and one of 7.4 MB whose elements hold 65 024
// namespace declarations in scope, within the bounds of depth and of
// attributes per element: read whole by the study index, presets, ECG
// colour schema and settings readers, beside their pre-scan alone and plain
// reads of the same file by Qt, as the readers parse it after the pre-scan
// (QDomDocument without namespace processing; QXmlStreamReader without it,
// as the settings reader). A streaming read that resolves the prefixes, as
// the pre-scan once did, is timed on the smaller file only: it takes
// seconds per megabyte.
#include "DicomXmlIndexReader.h"
#include "EcgColorSchema.h"
#include "NamespaceHeavyXml.h"
#include "RenderConfigStore.h"
#include "SettingsStore.h"
#include "StudyCollection.h"
#include "XmlNesting.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QXmlStreamReader>

namespace {

// The index of that size, written once per size.
QString indexFile(int size)
{
    static QTemporaryDir work;
    static QHash<int, QString> written;
    if (!written.contains(size)) {
        const QString path = work.filePath(QStringLiteral("index-%1.xml").arg(size));
        const QByteArray bytes = namespaceHeavyXml("DicomInfo", size);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return QString();
        written.insert(size, path);
    }
    return written.value(size);
}

void readFile(benchmark::State &state, bool (*read)(const QString &path))
{
    const QString path = indexFile(int(state.range(0)));
    for (auto _ : state) {
        if (!read(path))
            state.SkipWithError("the file was not read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void NamespaceHeavyPreScan(benchmark::State &state)
{
    readFile(state, [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && XmlNesting::measure(&file) == XmlNesting::Excess::None;
    });
}

void NamespaceHeavyStudyIndex(benchmark::State &state)
{
    readFile(state, [](const QString &path) {
        StudyCollection collection;
        return DicomUtils::createStudyListByXml(path, &collection, nullptr);
    });
}

void NamespaceHeavyPresets(benchmark::State &state)
{
    readFile(state, [](const QString &path) { return RenderConfigStore().load(path); });
}

void NamespaceHeavyEcgColorSchemas(benchmark::State &state)
{
    readFile(state, [](const QString &path) { return loadColorSchemas(path); });
}

void NamespaceHeavySettings(benchmark::State &state)
{
    readFile(state, [](const QString &path) {
        QMap<QString, QVariant> values;
        return SettingsStore::readXml(path, values);
    });
}

void NamespaceHeavyPlainDom(benchmark::State &state)
{
    readFile(state, [](const QString &path) {
        QFile file(path);
        QDomDocument document;
        return file.open(QIODevice::ReadOnly) && document.setContent(&file, false);
    });
}

bool streamRead(const QString &path, bool namespaceProcessing)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader xml(&file);
    xml.setNamespaceProcessing(namespaceProcessing);
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

void NamespaceHeavyPlainStream(benchmark::State &state)
{
    readFile(state, [](const QString &path) { return streamRead(path, false); });
}

void NamespaceHeavyStreamResolvingPrefixes(benchmark::State &state)
{
    readFile(state, [](const QString &path) { return streamRead(path, true); });
}

#define NAMESPACE_HEAVY_BENCHMARK(name) \
    BENCHMARK(name)->Arg(2200000)->Arg(7400000)->Unit(benchmark::kMillisecond)

NAMESPACE_HEAVY_BENCHMARK(NamespaceHeavyPreScan);
NAMESPACE_HEAVY_BENCHMARK(NamespaceHeavyStudyIndex);
NAMESPACE_HEAVY_BENCHMARK(NamespaceHeavyPresets);
NAMESPACE_HEAVY_BENCHMARK(NamespaceHeavyEcgColorSchemas);
NAMESPACE_HEAVY_BENCHMARK(NamespaceHeavySettings);
NAMESPACE_HEAVY_BENCHMARK(NamespaceHeavyPlainDom);
NAMESPACE_HEAVY_BENCHMARK(NamespaceHeavyPlainStream);
BENCHMARK(NamespaceHeavyStreamResolvingPrefixes)->Arg(2200000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
