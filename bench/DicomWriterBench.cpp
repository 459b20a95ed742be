// What a save of one file costs, as the user meets it: a new file, a file
// replaced by rename, and a hard-linked file written in place, of 1 MB and
// 50 MB of pixel data, in a temporary folder on the disk of $TMPDIR. Every
// save syncs what it wrote, so the times are mostly the disk's. Apart, what
// a save adds for one save at a time and for the new name's durability:
// the lock taken and let go, and the folder synced after a rename.
#include "DicomWriter.h"
#include "FolderSync.h"
#include "SaveLock.h"

#include <benchmark/benchmark.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

enum Kind { NewFile, Replaced, InPlace };

void makeImage(DcmFileFormat &fileFormat, long pixelBytes)
{
    DcmDataset *dataset = fileFormat.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1");
    dataset->putAndInsertString(DCM_PatientName, "Bench^Save");
    const std::string pixels(size_t(pixelBytes), '\x5a');
    dataset->putAndInsertUint8Array(DCM_PixelData, reinterpret_cast<const Uint8 *>(pixels.data()),
                                    static_cast<unsigned long>(pixelBytes));
}

void BM_Save(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved.dcm"));
    DcmFileFormat fileFormat;
    makeImage(fileFormat, state.range(1) << 20);
    const auto save = [&] {
        return DicomUtils::saveFile(&fileFormat, target, EXS_LittleEndianExplicit, EET_UndefinedLength).good();
    };
    if (kind != NewFile && !save()) {
        state.SkipWithError("the first save failed");
        return;
    }
    const QByteArray secondName = QFile::encodeName(dir.filePath(QStringLiteral("second name")));
    if (kind == InPlace && ::link(QFile::encodeName(target).constData(), secondName.constData()) != 0) {
        state.SkipWithError("no second name");
        return;
    }
    for (auto _ : state) {
        if (kind == NewFile) {
            state.PauseTiming();
            QFile::remove(target);
            state.ResumeTiming();
        }
        if (!save()) {
            state.SkipWithError("a save failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * (state.range(1) << 20));
}

void BM_LockAndFolderSync(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved.dcm"));
    const QString renamed = dir.filePath(QStringLiteral("renamed.dcm"));
    QFile file(target);
    if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1) {
        state.SkipWithError("no file");
        return;
    }
    file.close();
    for (auto _ : state) {
        // A rename leaves the folder to be synced, as a save's does.
        state.PauseTiming();
        std::rename(QFile::encodeName(target).constData(), QFile::encodeName(renamed).constData());
        std::rename(QFile::encodeName(renamed).constData(), QFile::encodeName(target).constData());
        state.ResumeTiming();
        SaveLock lock;
        if (lock.take(target, SaveLock::Clock::now()) != SaveLock::Result::Locked
            || (state.range(0) != 0 && FolderSync::syncFolderOf(target) != 0)) {
            state.SkipWithError("no lock or no sync");
            return;
        }
    }
}

} // namespace

BENCHMARK(BM_LockAndFolderSync)->ArgName("synced")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK(BM_Save)
    ->ArgNames({"kind", "MB"})
    ->ArgsProduct({{NewFile, Replaced, InPlace}, {1, 50}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
