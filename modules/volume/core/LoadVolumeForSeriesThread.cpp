/*
 * Runs on a worker thread and turns each layer of a series into placed, filled volume models held
 * by the pixel-data cache. Control goes from run() to the sorting of the layers, then per layer to
 * buildLayerVolumes(), which locks one cache entry per phase, checks and sizes the missing models,
 * reserves and places their memory, fills them slice by slice and publishes them. The phases of a
 * layer succeed or fail together, and a failure in a device's pool is tried again in pool 0.
 * Errors travel as a false result plus a text in m_errorText.
 */
#include "LoadVolumeForSeriesThread.h"

#include "DicomObject.h"
#include "Halvex.h"
#include "LoadPixelDataThread.h"
#include "PixelDataCache.h"
#include "RasterImage.h"
#include "RenderDeviceManager.h"
#include "Series.h"
#include "SettingsStore.h"
#include "SliceHeaderCheck.h"
#include "SliceList.h"
#include "SlicePixelDataCheck.h"
#include "ThreadHandOff.h"
#include "VolumeModel.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Locks of one volume entry before the build gives up on it.
constexpr int LockAttempts = 3;

// Voxel types outside these four have no raster counterpart and give NoFormat. fillVolume()
// compares the result with the format of each slice image before it copies pixels.
int rasterFormatOf(int voxelType)
{
    switch (voxelType) {
    case HXTypeSigned8:
        return RasterImage::Signed8;
    case HXTypeUnsigned8:
        return RasterImage::Unsigned8;
    case HXTypeSigned16:
        return RasterImage::Signed16;
    case HXTypeUnsigned16:
        return RasterImage::Unsigned16;
    default:
        return RasterImage::NoFormat;
    }
}

// Fills both places of the mismatch error, as in "colour samples where the series has signed
// 16-bit". Rgb24 has a name here although rasterFormatOf() never returns it, because a slice image
// may still arrive in that format.
QString sampleText(int format)
{
    switch (format) {
    case RasterImage::Signed8:
        return LoadVolumeForSeriesThread::tr("signed 8-bit");
    case RasterImage::Unsigned8:
        return LoadVolumeForSeriesThread::tr("unsigned 8-bit");
    case RasterImage::Signed16:
        return LoadVolumeForSeriesThread::tr("signed 16-bit");
    case RasterImage::Unsigned16:
        return LoadVolumeForSeriesThread::tr("unsigned 16-bit");
    case RasterImage::Rgb24:
        return LoadVolumeForSeriesThread::tr("colour");
    default:
        return LoadVolumeForSeriesThread::tr("unknown");
    }
}

// Takes the zero-based index used in the code and shows it one-based, so slice 0 reads as "#1".
QString invalidSliceText(int slice, const QString &cause)
{
    return LoadVolumeForSeriesThread::tr("Error: invalid slice #%1: %2").arg(slice + 1).arg(cause);
}

// Why a slice's file cannot give the pixels its header declares.
QString pixelDataFaultText(const SlicePixelDataFault &fault)
{
    switch (fault.kind) {
    case SlicePixelDataFault::NoRows:
        return LoadVolumeForSeriesThread::tr("Rows is 0");
    case SlicePixelDataFault::NoColumns:
        return LoadVolumeForSeriesThread::tr("Columns is 0");
    case SlicePixelDataFault::Short:
        return LoadVolumeForSeriesThread::tr("%1 bytes of pixel data, %2 declared").arg(fault.held).arg(fault.declared);
    case SlicePixelDataFault::Cut:
        return LoadVolumeForSeriesThread::tr("the file ends after %1 of its %2 bytes of pixel data")
            .arg(fault.held)
            .arg(fault.declared);
    case SlicePixelDataFault::FragmentCut:
        // Item 0 stands for the offset table that precedes the fragments, so real fragments count
        // from 1 and the number can be shown as it is.
        if (fault.item == 0) {
            return LoadVolumeForSeriesThread::tr("the file ends after %1 bytes, inside the offset table of its "
                                                 "pixel data, which ends at byte %2")
                .arg(fault.fileSize)
                .arg(fault.itemEnd);
        }
        return LoadVolumeForSeriesThread::tr("the file ends after %1 bytes, inside fragment %2 of its pixel data, "
                                             "which ends at byte %3")
            .arg(fault.fileSize)
            .arg(fault.item)
            .arg(fault.itemEnd);
    case SlicePixelDataFault::MissingFragments:
        if (fault.fragments == 0)
            return LoadVolumeForSeriesThread::tr("its pixel data holds no fragment");
        // One fragment gets a sentence of its own because the general text below has a fixed
        // plural.
        if (fault.fragments == 1)
            return LoadVolumeForSeriesThread::tr("its pixel data holds 1 fragment for %1 frames").arg(fault.frames);
        return LoadVolumeForSeriesThread::tr("its pixel data holds %1 fragments for %2 frames")
            .arg(fault.fragments)
            .arg(fault.frames);
    case SlicePixelDataFault::TooManyFragments:
        if (fault.frames == 1) {
            return LoadVolumeForSeriesThread::tr("%1 fragments in one frame (at most %2)")
                .arg(fault.fragments)
                .arg(fault.fragmentsPerFrameBound);
        }
        return LoadVolumeForSeriesThread::tr("%1 fragments for %2 frames (at most %3 in one frame)")
            .arg(fault.fragments)
            .arg(fault.frames)
            .arg(fault.fragmentsPerFrameBound);
    case SlicePixelDataFault::None:
        break;
    }
    // Reached without a fault to describe. The null text matters only to callers that ask without
    // checking for a fault first; buildLayerVolumes() asks once fault.slice is 0 or more.
    return QString();
}

// Why the header reader refused a slice's file.
QString refusedHeaderText(const RefusedSliceHeader &refused)
{
    // Tested first, since a list of missing attributes means something only for a header that
    // could be read.
    if (!refused.readable)
        return LoadVolumeForSeriesThread::tr("its header cannot be read");
    if (refused.missing.isEmpty())
        return LoadVolumeForSeriesThread::tr("its header is refused");
    return LoadVolumeForSeriesThread::tr("no %1 in its header").arg(refused.missing);
}

// What the files of a layer tell of why it gave fewer slices than they
// declare, or none that sort: a file refused for a cause of its own,
// per-frame attributes that stop short of the frames, or a file whose header
// the reader refused. The general text where nothing is known.
QString knownCause(Series *layer, const QString &otherwise)
{
    // The first object with a cause decides the text, so several bad files yield one message, that
    // of the lowest index.
    const int count = layer->objectCount();
    for (int i = 0; i < count; ++i) {
        DicomObject *object = layer->objectAt(i);
        if (!object)
            continue;
        const QString refusal = object->loadRefusal();
        if (!refusal.isEmpty())
            return LoadVolumeForSeriesThread::tr("Error: %1").arg(refusal);
        // info is a reference into the object, so the lock is held until the numbers have been
        // copied into the text.
        std::lock_guard<std::recursive_mutex> guard(object->mutex());
        const ImagePixelInfo &info = object->imagePixelInfo();
        // An empty frame list is not counted as a shortfall, only one that starts and stops early:
        // 40 entries for 60 frames give "cover 40 of 60 frames".
        if (object->isLoaded() && !info.frames.isEmpty() && info.frames.size() < info.numberOfFrames) {
            return LoadVolumeForSeriesThread::tr("Error: the per-frame attributes cover %1 of %2 frames")
                .arg(info.frames.size())
                .arg(info.numberOfFrames);
        }
    }
    // Asked last, once no object of the layer has given a cause of its own. A negative image index
    // means that no refused header was found.
    const RefusedSliceHeader refused = findRefusedSliceHeader(layer);
    if (refused.image >= 0)
        return invalidSliceText(refused.image, refusedHeaderText(refused));
    return otherwise;
}

// A slice read from a file that a killed save left half new, half old
// reads with wrong pixels: the volume is shown, with a word of it.
QString keptOriginalsOf(const Series &series)
{
    QStringList files;
    QString first;
    // Walks every layer, not just the first, because each of them ends up in a volume the user
    // sees.
    for (int i = 0; i < series.layerCount(); ++i) {
        const Series *layer = series.layer(i);
        for (int k = 0; layer && k < layer->objectCount(); ++k) {
            const DicomObject *object = layer->objectAt(k);
            const QString note = object ? object->keptOriginalNote() : QString();
            if (note.isEmpty())
                continue;
            // The first file gives the full text and later ones only raise the count. Both
            // arguments go into one arg() call, so a "%2" that happens to be part of the path is
            // not taken for a place marker.
            if (first.isEmpty())
                first = LoadVolumeForSeriesThread::tr("The file %1 may be damaged: %2").arg(object->filePath(), note);
            files << object->filePath();
        }
    }
    // The first file is already named, hence the minus one: three files give "; and 2 more such
    // files".
    if (files.size() > 1)
        first += LoadVolumeForSeriesThread::tr("; and %1 more such files").arg(files.size() - 1);
    return first;
}

QString slicesTooSmallText()
{
    return LoadVolumeForSeriesThread::tr("Error: slices too small: a volume needs at least 2 voxels along each axis");
}

// Grid pixels beyond the slice's edges take the slice's nearest pixel, so
// that the resampling across slices blends a tilted stack's edge voxels with
// data only. Those that lie outside the stack are cleared once it is whole.
void extendToGridEdges(RasterImage &image)
{
    // Rows first to last are those the drawing reached, and spans holds one entry for each of
    // them, so spans[0] belongs to row first. With nothing drawn, or a span list of another
    // length, there is no nearest pixel to copy and the image stays as it is.
    const int first = image.firstRow();
    const int last = image.lastRow();
    const QVector<RowSpan> &spans = image.rowSpans();
    if (last < first || spans.size() != last - first + 1)
        return;
    const int width = image.width();
    const size_t pixel = size_t(RasterImage::bytesPerPixel(image.format()));
    // Rows are taken to follow one another without padding, here as in the copy that fills the
    // source image in fillVolume().
    const size_t stride = size_t(width) * pixel;
    uchar *bits = image.bits();
    for (int y = first; y <= last; ++y) {
        const RowSpan span = spans[y - first];
        // A row without a usable span has no pixel to spread and keeps its content.
        if (span.first > span.last || span.first < 0 || span.last >= width)
            continue;
        uchar *row = bits + size_t(y) * stride;
        // In a row 6 pixels wide with the span 2 to 3, pixels 0 and 1 take the value of pixel 2,
        // and pixels 4 and 5 that of pixel 3.
        for (int x = 0; x < span.first; ++x)
            std::memcpy(row + size_t(x) * pixel, row + size_t(span.first) * pixel, pixel);
        for (int x = span.last + 1; x < width; ++x)
            std::memcpy(row + size_t(x) * pixel, row + size_t(span.last) * pixel, pixel);
    }
    // Whole rows are copied only after the loop above has widened them, so the corners of the grid
    // are filled too. With rows 1 to 2 drawn out of 4, row 0 becomes a copy of row 1 and row 3 a
    // copy of row 2.
    for (int y = 0; y < first; ++y)
        std::memcpy(bits + size_t(y) * stride, bits + size_t(first) * stride, stride);
    for (int y = last + 1; y < image.height(); ++y)
        std::memcpy(bits + size_t(y) * stride, bits + size_t(last) * stride, stride);
}

// The library places no volume thinner than that.
bool thinnerThanTwoVoxels(const VolumeModel &model)
{
    // The size in the slice plane comes from the model, the depth from the library's volume, so
    // the volume must exist before this is asked.
    return model.sliceSize().width() < 2 || model.sliceSize().height() < 2
        || hxGetVolumeSize(model.volume(), HXZAxis) < 2;
}

// What a model without a volume says of its series.
QString refusalText(const VolumeModel &model)
{
    switch (model.refusal()) {
    case VolumeModel::NoPixelSpacing:
        return LoadVolumeForSeriesThread::tr("Error: no usable pixel spacing");
    case VolumeModel::NoSliceSpacing:
        return LoadVolumeForSeriesThread::tr("Error: no usable spacing between slices");
    case VolumeModel::SlicesTooSmall:
        return slicesTooSmallText();
    case VolumeModel::NoGridExtent:
        return LoadVolumeForSeriesThread::tr("Error: the slices span no usable extent");
    case VolumeModel::TooLarge:
        return LoadVolumeForSeriesThread::tr("Error: the volume needs %1 bytes, more than the largest volume "
                                             "the viewer holds (%2 bytes)")
            .arg(model.gridBytes())
            .arg(VolumeModel::LargestByteSize);
    // Any refusal without a case above is told as a lack of memory.
    default:
        return LoadVolumeForSeriesThread::tr("Error: out of memory");
    }
}

// Why the library refused to place a model's volume, other than for memory.
QString placementRefusalText(const VolumeModel &model, int slices, HXError error)
{
    // Gives the slice count beside the depth in voxels, as the two can differ when the slices are
    // resampled onto the grid.
    const QString size = QStringLiteral("%1 x %2 x %3 voxels from %4 slices")
                             .arg(hxGetVolumeSize(model.volume(), HXXAxis))
                             .arg(hxGetVolumeSize(model.volume(), HXYAxis))
                             .arg(hxGetVolumeSize(model.volume(), HXZAxis))
                             .arg(slices);
    if (error == HXErrorBadValue) {
        return LoadVolumeForSeriesThread::tr("Error: a volume of %1 cannot be built: an axis that is "
                                             "resampled may have at most %2 slices or samples")
            .arg(size)
            .arg(HX_MAX_RESAMPLED_COUNT);
    }
    return LoadVolumeForSeriesThread::tr("Error: a volume of %1 cannot be built (error %2)")
        .arg(size)
        .arg(int(error));
}

// The models of one layer build, deleted unless published.
struct LayerBuild
{
    // Holds one pointer per phase. Null means that there is nothing to delete: the phase came from
    // the cache, was not reached, or its model has been handed to its cache entry.
    QVector<VolumeModel *> models;
    ~LayerBuild() { qDeleteAll(models); }
};

} // namespace

LoadVolumeForSeriesThread::LoadVolumeForSeriesThread() = default;

LoadVolumeForSeriesThread::~LoadVolumeForSeriesThread() = default;

void LoadVolumeForSeriesThread::setSeries(const QSharedPointer<Series> &series)
{
    // run() reads both members without a lock, so the series has to be set before the thread
    // starts.
    m_series = series;
    m_sequenceKind = SliceList::SpatialSequence;
}

void LoadVolumeForSeriesThread::setFindsSeriesWindow(bool finds)
{
    m_findsSeriesWindow = finds;
}

bool LoadVolumeForSeriesThread::seriesWindow(WindowLevel *window) const
{
    // The mutex lets a form ask while the thread is still running: the flag and the window change
    // together under it. A null window only asks whether one has been found.
    std::lock_guard<std::mutex> lock(m_seriesWindowMutex);
    if (!m_seriesWindowFound)
        return false;
    if (window)
        *window = m_seriesWindow;
    return true;
}

void LoadVolumeForSeriesThread::findSeriesWindow()
{
    // Its header and, for a window of the values, its first frame.
    WindowLevel window(0.0f, 0.0f, 0.0f);
    m_series->defaultWindowLevel(window);
    {
        std::lock_guard<std::mutex> lock(m_seriesWindowMutex);
        m_seriesWindow = window;
        m_seriesWindowFound = true;
    }
    // Emitted after the lock is released. A slot connected directly runs inside this call and may
    // call seriesWindow(), which would deadlock on the non-recursive mutex if it were still held.
    emit seriesWindowFound();
}

void LoadVolumeForSeriesThread::fail(const QString &text)
{
    // Only records the text, and a later call replaces an earlier one. The caller still has to
    // return false to end the work.
    m_errorText = text;
}

void LoadVolumeForSeriesThread::run()
{
    if (!m_series) {
        fail(tr("Error: invalid thread parameters"));
        return;
    }
    // Comes before the sorting of the layers so that a waiting form gets its window early. A
    // thread that was stopped already skips it.
    if (m_findsSeriesWindow && !isStopped())
        findSeriesWindow();
    if (!loadAndSortLayers())
        return;
    // The headers are read by now; a window of the values decodes here.
    m_layerDefaultWindows.clear();
    for (int layer = 0; layer < m_series->layerCount(); ++layer) {
        WindowLevel window;
        if (Series *layerSeries = m_series->layer(layer))
            layerSeries->defaultWindowLevel(window);
        m_layerDefaultWindows.append(window);
    }

    // The device index doubles as the index of the cache pool, and pool 0 belongs to the CPU.
    const int pool = RenderDeviceManager::currentDevice();
    const int layers = m_layerHandles.size();
    for (int layer = 0; layer < layers; ++layer) {
        bool built = buildLayerVolumes(layer, pool);
        // The second attempt starts the layer from nothing in pool 0. The choice is made per
        // layer, so one layer may live in the device's pool while the next lies in pool 0.
        if (!built && pool != 0)
            built = buildLayerVolumes(layer, 0);
        if (!built) {
            // Some failures leave no text, such as a cache entry that could not be locked; the
            // general one stands in for them.
            if (m_errorText.isEmpty())
                fail(tr("Error: unable create volume"));
            return;
        }
    }
    // A failure on the device's pool that pool 0 made good leaves no text.
    m_errorText.clear();
    m_keptOriginalsText = keptOriginalsOf(*m_series);
}

// Leaves m_layerHandles with one empty row per layer on success. run() takes its number of layers
// from that size, so the resize comes after the last layer has been sorted.
bool LoadVolumeForSeriesThread::loadAndSortLayers()
{
    const int n = m_series->layerCount();
    for (int i = 0; i < n; ++i) {
        Series *layer = m_series->layer(i);
        if (!layer) {
            fail(tr("Error: unable load and sort series"));
            return false;
        }
        // Sorted by an earlier form: its frames are decoded as the volume fills.
        if (m_sequenceKind != 0 && layer->hasFrameSequence(m_sequenceKind))
            continue;
        // notifyImageLoaded() passes on only steps above this mark. If it kept 199 from a first
        // layer, a second layer of 120 images would move the bar not once.
        m_lastStep.store(0, std::memory_order_relaxed);
        const QString suffix = n > 1 ? QStringLiteral(" %1/%2").arg(i + 1).arg(n) : QString();
        // Steps are image indices, so the total is the last index: 120 images end at step 119.
        emit reportTotalCount(layer->imageCount() - 1, tr("Loading and sorting images%1...").arg(suffix));
        if (!loadSeries(layer, m_sequenceKind, true, true)) {
            // After a stop the files are not at fault, so no cause is looked for in them.
            const QString general = tr("Error: unable load and sort series");
            fail(isStopped() ? general : knownCause(layer, general));
            return false;
        }
    }
    m_layerHandles.resize(n);
    return true;
}

void LoadVolumeForSeriesThread::notifyImageLoaded(int imageIndex, int)
{
    // Called by several workers at once. A failed exchange reloads last with the current mark, so
    // the loop either tries again or finds that another worker is already further on. If image 9
    // is reported before image 7, the call for 7 ends without a signal.
    int last = m_lastStep.load(std::memory_order_relaxed);
    while (imageIndex > last) {
        if (m_lastStep.compare_exchange_weak(last, imageIndex, std::memory_order_relaxed)) {
            emit reportCurrentStep(imageIndex);
            return;
        }
    }
}

// Locks every phase before anything is built, and places every volume before the first is filled,
// so that a refusal for size or shape comes before the slow decoding. After the locks, each way
// out ends the loading of the row's entries. On success the row holds the handles of the layer's
// models by phase, whether built here or found in the cache.
bool LoadVolumeForSeriesThread::buildLayerVolumes(int layerIndex, int pool)
{
    emit reportProgressMessage(tr("Allocating memory..."));
    PixelDataCache *cache = PixelDataCache::instance();
    Series *layer = m_series->layer(layerIndex);
    const int type = VolumeModel::cacheTypeId();
    QVector<PixelDataHandle> &row = m_layerHandles[layerIndex];
    if (!cache || !layer || type < 0) {
        row.clear();
        emit reportTotalCount(0, QString());
        return false;
    }

    const int groups = layer->groupCount(m_sequenceKind);
    // A fresh row drops the handles that an attempt in another pool left behind.
    row = QVector<PixelDataHandle>(groups);
    LayerBuild build;
    build.models.fill(nullptr, groups);
    QVector<SliceList> slices;
    slices.reserve(groups);
    quint64 total = 0;
    bool reserved = false;
    const int mode = SettingsStore::instance()->value(QStringLiteral("Volume/SeriesSlicesMode")).toInt();

    auto failBuild = [&](const QString &text) {
        // A null text, unlike an empty one, means that the failure has nothing to add, and
        // m_errorText stays as it was.
        if (!text.isNull())
            fail(text);
        qDeleteAll(build.models);
        // Cleared after the deletion because the destructor of build runs later and would delete
        // the same models again.
        build.models.fill(nullptr);
        if (reserved)
            cache->releasePoolBytes(pool, quint32(total));
        for (const PixelDataHandle &handle : row)
            cache->endLoading(handle.entry());
        emit reportTotalCount(0, QString());
        return false;
    };

    // A layer without phases has no slices to build from.
    if (groups < 1)
        return failBuild(knownCause(layer, tr("Error: not enough slices")));

    for (int g = 0; g < groups; ++g) {
        // An empty list holds the place of a phase that turns out to be cached, so that slices[g]
        // and build.models[g] keep matching phase g.
        slices.append(SliceList(nullptr, g, mode));
        // Phase, slices mode, type and pool all go into the key, so the second attempt in pool 0
        // locks other entries than the one on the device.
        const PixelDataCacheKey key(layer->frameCacheKey(0, g, volumeCacheKeySuffix(mode)), type, pool);
        // A null handle from a defined pool means that another form's loader
        // of this entry failed (or was stopped) while this one waited: the
        // entry is free to load again.
        row[g] = cache->lock(key);
        for (int attempt = 1; !row[g].entry() && attempt < LockAttempts; ++attempt)
            row[g] = cache->lock(key);
        if (!row[g].entry())
            return failBuild(QString());
        // The entry already holds a finished model. Its place in build.models stays null, which
        // the later loops read as nothing to do.
        if (row[g].data())
            continue;
        slices[g] = SliceList(layer, g, mode);
        if (slices[g].sliceCount() < 2)
            return failBuild(knownCause(layer, tr("Error: not enough slices")));
        // Headers alone must not size a volume that their files cannot fill.
        const SlicePixelDataFault fault = findSlicePixelDataFault(slices[g]);
        if (fault.slice >= 0)
            return failBuild(invalidSliceText(fault.slice, pixelDataFaultText(fault)));
        auto *model = new VolumeModel(layer, g, mode);
        build.models[g] = model;
        // A model always exists after its constructor, but without a volume if it refused the
        // series; refusal() then tells why.
        if (!model->volume())
            return failBuild(refusalText(*model));
        if (thinnerThanTwoVoxels(*model))
            return failBuild(slicesTooSmallText());
        // Summed over the phases to be built, so memory is asked for once: three phases of 500 MB
        // need 1500 MB together, and the layer is refused before the first is placed if they do
        // not fit.
        total += model->byteSize();
    }

    // Nothing to build, as the phases came from the cache. Their loading still has to be ended.
    if (total == 0) {
        for (const PixelDataHandle &handle : row)
            cache->endLoading(handle.entry());
        emit reportTotalCount(0, QString());
        return true;
    }

    // The pool takes up to the larger of its budget and its capacity.
    const quint64 room = std::max(cache->poolBudget(pool), cache->poolCapacity(pool));
    if (total > room) {
        return failBuild(tr("Error: the volume needs %1 bytes, more than the volume memory (%2 bytes)")
                             .arg(total)
                             .arg(room));
    }
    if (!cache->reserve(pool, total))
        return failBuild(tr("Error: out of memory"));
    reserved = true;

    for (int g = 0; g < groups; ++g) {
        VolumeModel *model = build.models[g];
        if (!model)
            continue;
        // Only memory is made by evicting: a volume the library refuses for
        // its shape would otherwise empty the cache, then be called out of
        // memory.
        HXError placed = HXNoError;
        while ((placed = hxAllocateVolume(model->volume(), pool, pool)) == HXErrorOutOfMemory) {
            // An eviction that frees nothing ends the loop, which would otherwise ask for the same
            // memory forever.
            if (cache->evict(pool, model->byteSize()) == 0)
                return failBuild(tr("Error: out of memory"));
        }
        if (placed != HXNoError)
            return failBuild(placementRefusalText(*model, slices[g].sliceCount(), placed));
    }

    for (int g = 0; g < groups; ++g) {
        VolumeModel *model = build.models[g];
        if (!model)
            continue;
        // Phase 3 of 10 in the second of two layers reads "Layer 2/2: Creating volume(3/10)...".
        QString message = groups == 1 ? tr("Creating volume...")
                                       : tr("Creating volume(%1/%2)...").arg(g + 1).arg(groups);
        if (m_series->layerCount() > 1)
            message = tr("Layer %1/%2: ").arg(layerIndex + 1).arg(m_series->layerCount()) + message;
        emit reportTotalCount(slices[g].sliceCount() - 1, message);
        emit reportCurrentStep(0);
        // fillVolume() has set m_errorText already, and passing it on keeps it through the
        // clean-up.
        if (!fillVolume(model, slices[g]))
            return failBuild(m_errorText);
        // Built once the last slice is in, since it has to reflect the final voxels.
        hxBuildVolumeOctree(model->volume());
    }

    // The loader's thread ends with the build: the models live on with the
    // GUI thread, where the forms use them.
    QThread *target = QCoreApplication::instance() ? QCoreApplication::instance()->thread() : nullptr;
    for (int g = 0; g < groups; ++g) {
        VolumeModel *model = build.models[g];
        if (model) {
            // Qt lets an object be moved only from the thread it lives in, which is this one. The
            // move comes before setData(), after which other users of the cache can reach the
            // model.
            if (target) {
                model->markerData()->moveToThread(target);
                model->moveToThread(target);
            }
            row[g].entry()->setData(model, model->byteSize());
            // The cache entry holds the model from here on, so build must no longer delete it.
            build.models[g] = nullptr;
        }
        cache->endLoading(row[g].entry());
    }
    emit reportTotalCount(0, QString());
    return true;
}

// Adds the slices in ascending order, batch by batch, each one either as it is or drawn onto the
// grid first. Returns false with m_errorText set at the first slice that does not fit, which
// leaves the volume partly filled for the caller to discard.
bool LoadVolumeForSeriesThread::fillVolume(VolumeModel *model, const SliceList &slices)
{
    const int format = rasterFormatOf(model->voxelType());
    const int count = slices.sliceCount();
    const QSize modelSize = model->sliceSize();
    const float slope = float(model->rescale().slope());
    const float intercept = float(model->rescale().intercept());
    // Declared outside the loops so that one buffer serves the conversions of all slices.
    QVector<uchar> buffer;
    for (int start = 0; start < count;) {
        // The handles live to the end of this pass, so the pixel data of the batch stays locked
        // while its slices are copied below.
        const QVector<QList<PixelDataHandle>> batch = loadPixelDataBatch(slices, start, SlicesPerThread);
        for (int j = 0; j < batch.size(); ++j) {
            const int s = start + j;
            const RasterImage image = slices.sliceImage(s);
            const QSize size = slices.sliceInfo(s).size;
            // The decoded image must have exactly the size in the slice's header, because the byte
            // counts below are computed from that size.
            if (!image.isValid() || image.size() != size) {
                fail(invalidSliceText(s, tr("no slice data")));
                return false;
            }
            // A slice stored in another sample type than the first would be
            // read past its end as the model's type.
            if (image.format() != format) {
                fail(invalidSliceText(s, tr("%1 samples where the series has %2")
                                             .arg(sampleText(image.format()))
                                             .arg(sampleText(format))));
                return false;
            }
            QString sizeError;
            if (!model->checkSliceSize(size, &sizeError)) {
                fail(invalidSliceText(s, sizeError));
                return false;
            }
            const void *converted = model->convertSlice(slices, s, image.constBits(), &buffer);
            const QTransform placement = model->sliceTransform(slices, s);
            // Stays an error unless the library accepts the slice, so a failed conversion or
            // drawing ends in the same message as a refused slice.
            HXError added = HXErrorBadValue;
            // Pixels of another size than the grid's are drawn onto it even
            // when their count happens to match.
            if (converted && size == modelSize && placement.m11() == 1.0 && placement.m22() == 1.0) {
                added = hxAddVolumeSlice(model->volume(), converted, HXEnum(model->voxelType()));
            } else if (converted) {
                RasterImage source(size, format, slope, intercept);
                // Copies whole rows without padding: 512 x 512 pixels of 16 bits make 524288
                // bytes.
                std::memcpy(source.bits(), converted,
                            size_t(size.height()) * size_t(RasterImage::bytesPerPixel(format)) * size_t(size.width()));
                RasterImage target(modelSize, format, slope, intercept);
                if (target.isValid() && target.draw(source, placement, 1)) {
                    // Has to precede the adding of the slice, which hands the pixels to the
                    // library.
                    extendToGridEdges(target);
                    added = hxAddVolumeSlice(model->volume(), target.constBits(), HXEnum(model->voxelType()));
                }
            }
            if (added != HXNoError) {
                fail(tr("Error: unable to add slice to volume"));
                return false;
            }
            // Asked after each slice, so a stop waits for one slice, or for the loading of a batch
            // at the start of the next pass.
            if (isStopped()) {
                fail(tr("stopped by user"));
                return false;
            }
            emit reportCurrentStep(s);
        }
        // Moves on by what was really loaded. A batch holds at least one slice while start is
        // below count, so the loop ends.
        start += batch.size();
    }
    // Needs all slices in place: the pixels spread past the edges must still be there while
    // neighbouring slices are blended.
    if (!model->clearOutsideSlices(slices)) {
        fail(tr("Error: out of memory"));
        return false;
    }
    return true;
}

QVector<QList<PixelDataHandle>> LoadVolumeForSeriesThread::loadPixelDataBatch(const SliceList &slices,
                                                                              int start, int perThread) const
{
    // Sized as the global pool, which follows the CPUs the process may use
    // (Qt's own default counts the machine's cores).
    QThreadPool pool;
    pool.setMaxThreadCount(std::max(1, QThreadPool::globalInstance()->maxThreadCount()));
    const int n = pool.maxThreadCount();
    // With 8 threads and 5 slices per thread a batch takes up to 40 slices; if 13 are left, it
    // takes 13.
    const int batch = std::min(slices.sliceCount() - start, n * perThread);
    QVector<QList<PixelDataHandle>> result(std::max(0, batch));
    if (batch <= 0)
        return result;
    const int threads = std::min(n, batch);
    const int share = batch / threads;
    std::mutex mutex;
    for (int t = 0; t < threads; ++t) {
        // Each task gets an equal share and the last one also the remainder. For 13 slices on 8
        // threads the share is 1: seven tasks take slices 0 to 6, and the last takes 7 to 12.
        const int first = t * share;
        const int last = t == threads - 1 ? batch - 1 : std::min((t + 1) * share, batch) - 1;
        auto *task = new LoadPixelDataThread(&slices, start, first, last, &result, &mutex);
        ThreadHandOff::give(task);
        pool.start(task);
    }
    // The tasks hold pointers to slices, result and mutex, the latter two on this stack, so the
    // function must not return before they are done. The pool is private, so only these tasks are
    // waited for.
    pool.waitForDone();
    // The tasks wrote under the mutex; taking it orders their writes before
    // the reads here.
    std::lock_guard<std::mutex> lock(mutex);
    return result;
}
