// Frame sequences of a series: the natural order, the spatial sort, and the
// geometric questions views ask of a series.
#include "Series.h"

#include "DicomObject.h"
#include "Logger.h"
#include "PatientVectorMath.h"
#include "SeriesObjectFacts.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

using Guard = std::lock_guard<std::recursive_mutex>;
using namespace PatientVectorMath;

namespace {

// Largest first; keys that are not numbers go after every number. A plain
// ">" is no strict weak order once NaN appears, and std::sort then reads
// outside the range.
bool sortsBefore(double a, double b)
{
    // A NaN goes before nothing, not even another NaN, so two NaN keys count as equal and the
    // order stays consistent.
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    return a > b;
}

// One frame on its way into the spatial sequence. The entries are sorted by key first and then cut
// into positions by location, so entries at one place must have keys that bring them next to each
// other.
struct SortedEntry
{
    DicomFrameEntry entry;
    double key = 0.0;
    // Stays 0 until the grouping step fills it from the frame's attributes.
    double location = 0.0;
};

// Normal of the image plane: row (1,0,0) and column (0,1,0) give (0,0,1). Directions that are zero
// or parallel have no normal; the zero vector is then returned as it is, which avoids a division
// by zero.
Vector3d unitNormal(const DicomFrameAttributes &attributes)
{
    const Vector3d n = Vector3d::crossProduct(attributes.rowDirection, attributes.columnDirection);
    const double length = std::sqrt(n.lengthSquared());
    return length > 0.0 ? scaled(n, 1.0 / length) : n;
}

// The frames a whole-object entry stands for; a count taken from a file is
// bounded before anything loops over it.
int walkableFrames(const DicomObject *object)
{
    // A count of 70000 is walked as 65536, and a count of 0 makes the callers' loops run no pass.
    return qMin(SeriesObjectFacts::frameCount(object), int(Series::MaxFramesPerObject));
}

} // namespace

bool Series::isSingleMultiFrameVolume() const
{
    Guard g(m_mutex);
    return isSingleMultiFrameVolumeLocked();
}

// Tells whether the series is one object whose frames are each treated as an image of their own.
// The answer can turn from false to true once the object's header is read, so code that acts on it
// should keep the lock from the test to the use.
bool Series::isSingleMultiFrameVolumeLocked() const
{
    if (m_imageObjects.size() != 1)
        return false;
    const DicomObject *object = m_imageObjects.first();
    // Taken after the series' lock, as the lock order asks, and kept to the end so that the loaded
    // test and the pixel info below describe the same state of the record.
    std::lock_guard<std::recursive_mutex> objectGuard(object->mutex());
    // An unread header is not read here, because the caller holds the series' lock; the object
    // counts as a plain one until then.
    if (!object->isLoaded())
        return false;
    const ImagePixelInfo &pixels = object->imagePixelInfo();
    // A crafted count is not a volume to walk frame by frame: the object
    // stays one whole-object entry.
    if (pixels.numberOfFrames < 2 || pixels.numberOfFrames > MaxFramesPerObject)
        return false;
    // Frames can be placed either from one shared orientation with a slice thickness, or from a
    // geometry record for each frame. With 120 frames, 120 records are enough even at thickness 0;
    // with 119 the shared values are needed.
    return (pixels.hasValidOrientation(0) && pixels.sliceThickness > 0.0f)
        || pixels.frames.size() == pixels.numberOfFrames;
}

// The input of the spatial sort. Key frames, once set, replace everything else; after them comes
// the single multi-frame volume, split into frames 0 to count - 1; otherwise there is one entry
// for each image object. The result is a copy that can be walked after the lock is released.
QVector<DicomFrameEntry> Series::naturalFrameEntries() const
{
    Guard g(m_mutex);
    if (!m_keyFrames.isEmpty())
        return m_keyFrames;
    QVector<DicomFrameEntry> entries;
    if (isSingleMultiFrameVolumeLocked()) {
        DicomObject *object = m_imageObjects.first();
        const QString uid = object->sopInstanceUid();
        const int frames = SeriesObjectFacts::frameCount(object);
        entries.reserve(frames);
        for (int frame = 0; frame < frames; ++frame)
            entries.append(DicomFrameEntry(uid, frame, object));
        return entries;
    }
    entries.reserve(m_imageObjects.size());
    for (DicomObject *object : m_imageObjects) {
        // Frame -1 stands for the whole object. Localizers are left out because their planes do
        // not belong to the stack.
        if (!SeriesObjectFacts::isLocalizer(object))
            entries.append(DicomFrameEntry(object->sopInstanceUid(), -1, object));
    }
    return entries;
}

// Kind 0 is the natural order, which needs no building; kind 1 is the spatial order, built on
// first request. Other kinds cannot be prepared.
bool Series::prepareFrameSequence(int kind)
{
    if (kind == 0)
        return true;
    if (kind != 1)
        return false;
    return buildSpatialSequence();
}

// Sorts the natural entries by position, gathers those at the same position, orders each gathering
// by frame or image number and then turns the table round into stacks. 80 images at 40 positions,
// 2 at each, become 2 groups of 40. On any failure it returns false and stores nothing.
bool Series::buildSpatialSequence()
{
    // A load that ended at a broken file leaves the headers after it unread,
    // and an unread header's position is 0: they are read first, as the
    // grouping below would read them, so that each sorts by its own place;
    // and read without the series' lock, which the GUI thread takes to draw.
    {
        // This copy serves only to read headers. The lock is released afterwards and the series
        // may change, so the entries are fetched again below.
        QVector<DicomFrameEntry> natural;
        {
            Guard g(m_mutex);
            if (m_frameSequences.contains(1))
                return true;
            natural = naturalFrameEntries();
        }
        for (const DicomFrameEntry &entry : qAsConst(natural)) {
            // The returned attributes are dropped; the call is made because it reads the header.
            if (entry.frame < 0 && !entry.object->isLoaded())
                entry.object->frameAttributes(0);
        }
    }
    Guard g(m_mutex);
    // Tested a second time, since another thread may have built the sequence while the lock was
    // free.
    if (m_frameSequences.contains(1))
        return true;
    const QVector<DicomFrameEntry> natural = naturalFrameEntries();
    if (natural.isEmpty())
        return false;

    QVector<SortedEntry> sorted;
    sorted.reserve(natural.size());
    for (const DicomFrameEntry &entry : natural) {
        SortedEntry item;
        item.entry = entry;
        // A single frame sorts by its own location, a whole object by the position its record
        // gives.
        item.key = entry.frame >= 0 ? entry.object->frameAttributes(entry.frame).sliceLocation()
                                    : entry.object->slicePosition();
        sorted.append(item);
    }
    // Positions 5, -5 and 10 come out as 10, 5, -5. std::sort leaves equal keys in no particular
    // order; the order within one position is settled further down.
    std::sort(sorted.begin(), sorted.end(), [](const SortedEntry &a, const SortedEntry &b) {
        return sortsBefore(a.key, b.key);
    });

    // Position groups: entries within 0.001 of a group's first entry.
    QVector<QVector<SortedEntry>> positions;
    // Read only once a position exists, so the starting 0 is never compared with a location.
    double groupKey = 0.0;
    for (SortedEntry &item : sorted) {
        // A whole object is placed by its frame 0, since -1 is no frame to ask for.
        const DicomFrameAttributes attributes =
            item.entry.object->frameAttributes(qMax(item.entry.frame, 0));
        if (!attributes.isValid()) {
            Logger::warn() << "Series::prepareFrameSequence() - object " << item.entry.objectUid
                           << " frame " << item.entry.frame << " has no valid orientation";
            return false;
        }
        item.location = attributes.sliceLocation();
        // A position that is not finite cannot be placed in a stack.
        if (!std::isfinite(item.location)) {
            Logger::warn() << "Series::prepareFrameSequence() - object " << item.entry.objectUid
                           << " frame " << item.entry.frame << " has no finite position";
            return false;
        }
        // Measuring from the first entry keeps small steps from stretching a position. With
        // 10.0000, 9.9994 and 9.9988, the second joins the first at 0.0006, but the third is
        // 0.0012 away and starts a new position.
        if (positions.isEmpty() || std::fabs(groupKey - item.location) > 0.001) {
            positions.append(QVector<SortedEntry>());
            groupKey = item.location;
        }
        positions.last().append(item);
    }

    // There is at least one position here, because an empty natural order has already returned.
    const int perPosition = positions.first().size();
    for (const QVector<SortedEntry> &group : positions) {
        // The stacks built below take one entry from every position, so all positions need the
        // same count: with 2 at the first and 1 at another, the second stack would read past the
        // end of the shorter one.
        if (group.size() != perPosition) {
            Logger::warn() << "Series::prepareFrameSequence() - series " << m_seriesInstanceUid
                           << " has " << group.size() << " frames at one position and "
                           << perPosition << " at the first";
            return false;
        }
    }

    for (QVector<SortedEntry> &group : positions) {
        QVector<int> order;
        order.reserve(group.size());
        for (const SortedEntry &item : group) {
            // Frames of one object are ordered by frame number, whole objects by their image
            // number.
            order.append(item.entry.frame >= 0
                             ? item.entry.frame
                             : SeriesObjectFacts::imageNumberValue(item.entry.object));
        }
        QVector<int> indices(group.size());
        std::iota(indices.begin(), indices.end(), 0);
        // Sorts places instead of entries: numbers 7, 3, 5 give the places 1, 2, 0. Being stable,
        // it keeps entries with equal numbers in the order they already had.
        std::stable_sort(indices.begin(), indices.end(),
                         [&order](int a, int b) { return order.at(a) < order.at(b); });
        QVector<SortedEntry> reordered;
        reordered.reserve(group.size());
        for (int index : indices)
            reordered.append(group.at(index));
        group = reordered;
    }

    // Transposed: every group of the sequence is one whole stack.
    FrameSequence sequence;
    // Stack p takes the p-th entry of each position. Positions A, B and C with two entries each
    // give the stacks A0 B0 C0 and A1 B1 C1.
    sequence.groups.resize(perPosition);
    for (int p = 0; p < perPosition; ++p) {
        QVector<DicomFrameEntry> &stack = sequence.groups[p];
        stack.reserve(positions.size());
        for (const QVector<SortedEntry> &position : positions)
            stack.append(position.at(p).entry);
    }
    // Read after the reordering, so this is the location of the lowest-numbered entry at the
    // position, which may differ by up to 0.001 from the one that opened it.
    sequence.firstPosition = positions.first().first().location;
    sequence.lastPosition = positions.last().first().location;
    // The only place that stores the spatial sequence, reached after every check has passed; after
    // a failure hasFrameSequence(1) stays false and the next request tries again.
    m_frameSequences.insert(1, sequence);
    return true;
}

bool Series::hasFrameSequence(int kind) const
{
    Guard g(m_mutex);
    return m_frameSequences.contains(kind);
}

int Series::groupCount(int kind) const
{
    Guard g(m_mutex);
    const auto it = m_frameSequences.constFind(kind);
    return it == m_frameSequences.constEnd() ? 0 : it->groups.size();
}

// An unknown kind or a group out of range counts 0 frames, so a caller's loop over them does
// nothing.
int Series::frameCount(int kind, int group) const
{
    Guard g(m_mutex);
    const auto it = m_frameSequences.constFind(kind);
    if (it == m_frameSequences.constEnd() || group < 0 || group >= it->groups.size())
        return 0;
    if (kind == 0 && isSingleMultiFrameVolumeLocked())
        return SeriesObjectFacts::frameCount(m_imageObjects.first());
    return it->groups.at(group).size();
}

// Kind 0 is answered from the key frames or the objects themselves, other kinds from the stored
// sequence. A kind, group or index that is refused gives a default entry, so callers test the
// entry's object before they use it.
DicomFrameEntry Series::frameEntry(int kind, int index, int group) const
{
    Guard g(m_mutex);
    if (kind == 0) {
        if (!m_keyFrames.isEmpty()) {
            if (group == 0 && index >= 0 && index < m_keyFrames.size())
                return m_keyFrames.at(index);
            return DicomFrameEntry();
        }
        if (group != 0 || index < 0)
            return DicomFrameEntry();
        if (isSingleMultiFrameVolumeLocked()) {
            DicomObject *object = m_imageObjects.first();
            // Made on request: the index in the natural order of a single volume is the frame
            // number itself.
            return DicomFrameEntry(object->sopInstanceUid(), index, object);
        }
        if (index >= m_objects.size())
            return DicomFrameEntry();
        DicomObject *object = m_objects.at(index);
        return DicomFrameEntry(object->sopInstanceUid(), -1, object);
    }
    const auto it = m_frameSequences.constFind(kind);
    if (it == m_frameSequences.constEnd() || group < 0 || group >= it->groups.size())
        return DicomFrameEntry();
    const QVector<DicomFrameEntry> &entries = it->groups.at(group);
    if (index < 0 || index >= entries.size())
        return DicomFrameEntry();
    return entries.at(index);
}

DicomFrameRef Series::frameRef(int kind, int index, int group, int defaultFrame) const
{
    const DicomFrameEntry entry = frameEntry(kind, index, group);
    // An entry for frame 12 keeps 12; a whole-object entry, whose frame is -1, takes the caller's
    // default.
    return DicomFrameRef(entry.objectUid, entry.frame < 0 ? defaultFrame : entry.frame);
}

int Series::imageCount() const
{
    Guard g(m_mutex);
    if (isSingleMultiFrameVolumeLocked())
        return SeriesObjectFacts::frameCount(m_imageObjects.first());
    return m_imageObjects.size();
}

// The number is a place counted from 0 in the key frames, the frames of a single volume or the
// image objects, whichever applies first. Numbers outside that list give a default reference.
DicomFrameRef Series::imageFrameRef(int imageNumber) const
{
    Guard g(m_mutex);
    if (imageNumber < 0)
        return DicomFrameRef();
    if (!m_keyFrames.isEmpty()) {
        if (imageNumber >= m_keyFrames.size())
            return DicomFrameRef();
        const DicomFrameEntry &entry = m_keyFrames.at(imageNumber);
        return DicomFrameRef(entry.objectUid, entry.frame);
    }
    if (isSingleMultiFrameVolumeLocked()) {
        DicomObject *object = m_imageObjects.first();
        if (imageNumber >= SeriesObjectFacts::frameCount(object))
            return DicomFrameRef();
        return DicomFrameRef(object->sopInstanceUid(), imageNumber);
    }
    if (imageNumber >= m_imageObjects.size())
        return DicomFrameRef();
    // Names the whole object; no frame is chosen for the caller.
    return DicomFrameRef(m_imageObjects.at(imageNumber)->sopInstanceUid(), -1);
}

DicomFrameRef Series::firstFrameRef() const
{
    Guard g(m_mutex);
    if (!m_keyFrames.isEmpty())
        return DicomFrameRef(m_keyFrames.first().objectUid, m_keyFrames.first().frame);
    // Names frame 0 outright, where imageFrameRef(0) would give -1 for an object that is not split
    // into frames.
    if (!m_imageObjects.isEmpty())
        return DicomFrameRef(m_imageObjects.first()->sopInstanceUid(), 0);
    return DicomFrameRef();
}

// Searches the groups in order and stops at the first match. The three results are written only
// when it returns true.
bool Series::findFrame(int kind, const DicomFrameRef &reference, int &index, int &group,
                       int &frame) const
{
    Guard g(m_mutex);
    const auto it = m_frameSequences.constFind(kind);
    if (it == m_frameSequences.constEnd() || it->groups.isEmpty())
        return false;
    const QString uid = reference.objectUid();
    for (int groupIndex = 0; groupIndex < it->groups.size(); ++groupIndex) {
        const QVector<DicomFrameEntry> &entries = it->groups.at(groupIndex);
        for (int i = 0; i < entries.size(); ++i) {
            const DicomFrameEntry &entry = entries.at(i);
            if (entry.frame >= 0) {
                if (entry.frame == reference.frame() && entry.objectUid == uid) {
                    index = i;
                    group = groupIndex;
                    // The entry already stands for one frame, so nothing is left to choose inside
                    // it.
                    frame = 0;
                    return true;
                }
                continue;
            }
            if (!entry.object || entry.object->sopInstanceUid() != uid)
                continue;
            // The object is found but has no such frame, so the search ends here instead of going
            // on to other entries.
            if (reference.frame() >= SeriesObjectFacts::frameCount(entry.object))
                return false;
            // A whole-object entry of a single volume is addressed by frame: frame 12 gives index
            // 12 and frame 0. For any other object, the entry's own place is the index and 12
            // stays the frame.
            if (reference.frame() >= 0 && isSingleMultiFrameVolumeLocked()) {
                index = reference.frame();
                group = groupIndex;
                frame = 0;
            } else {
                index = i;
                group = groupIndex;
                frame = reference.frame();
            }
            return true;
        }
    }
    return false;
}

// Frames without a valid orientation or without a pixel spacing are skipped:
// the plane mapping gives them (0, 0, 0), which would win at distance 0.
int Series::nearestFrameIndex(int kind, const QVector3D &point, int) const
{
    // Entry by entry, each under the lock for its look-up only: a record
    // whose header is unread reads it here.
    {
        Guard g(m_mutex);
        if (!m_frameSequences.contains(kind))
            return -1;
    }
    // Only group 0 is searched. The count is taken once while the series may still change, so an
    // entry that has gone meanwhile is caught by the object test in the loop.
    const int count = frameCount(kind, 0);
    int best = -1;
    // Any finite distance beats the start value, while a NaN distance fails the comparison and
    // never wins. If no frame qualifies, the result is -1.
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int i = 0; i < count; ++i) {
        const DicomFrameEntry entry = frameEntry(kind, i, 0);
        if (!entry.object)
            continue;
        if (entry.frame < 0) {
            const float objectSpacing = entry.object->pixelSpacing();
            const int frames = walkableFrames(entry.object);
            for (int f = 0; f < frames; ++f) {
                const DicomFrameAttributes attributes = entry.object->frameAttributes(f);
                if (!attributes.isValid() || attributes.pixelSpacing == 0.0f)
                    continue;
                // The z of the mapped point is its distance from the plane before scaling by the
                // pixel spacing. Scaling makes frames comparable: 4 at spacing 0.5 is 2 and beats
                // 3 at spacing 1.
                const float distance = std::fabs(attributes.fromPatient(point).z() * objectSpacing);
                if (distance < bestDistance) {
                    bestDistance = distance;
                    // The result is the place of the entry, not the frame within it. On equal
                    // distances the earlier entry stays.
                    best = i;
                }
            }
        } else {
            const DicomFrameAttributes attributes = entry.object->frameAttributes(entry.frame);
            if (!attributes.isValid() || attributes.pixelSpacing == 0.0f)
                continue;
            // Zero was skipped above, so the fallback of 1 is for spacings that are negative or
            // NaN.
            const float spacing = attributes.pixelSpacing > 0.0f ? attributes.pixelSpacing : 1.0f;
            const float distance = std::fabs(attributes.fromPatient(point).z() * spacing);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
    }
    return best;
}

// Compares slice locations alone. No pixel spacing is needed, so frames without one take part
// here, unlike in nearestFrameIndex().
int Series::nearestFrameIndexByLocation(int kind, double location, int) const
{
    // Entry by entry, each under the lock for its look-up only: a record
    // whose header is unread reads it here.
    {
        Guard g(m_mutex);
        if (!m_frameSequences.contains(kind))
            return -1;
    }
    const int count = frameCount(kind, 0);
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int i = 0; i < count; ++i) {
        const DicomFrameEntry entry = frameEntry(kind, i, 0);
        if (!entry.object)
            continue;
        const int first = entry.frame < 0 ? 0 : entry.frame;
        // An entry for frame 7 is walked from 7 to 7, a whole object of 30 frames from 0 to 29;
        // with no frames the last is -1 and the loop does not run.
        const int last = entry.frame < 0 ? walkableFrames(entry.object) - 1 : entry.frame;
        for (int f = first; f <= last; ++f) {
            const DicomFrameAttributes attributes = entry.object->frameAttributes(f);
            if (!attributes.isValid())
                continue;
            const double distance = std::fabs(attributes.sliceLocation() - location);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = i;
            }
        }
    }
    return best;
}

// Fills 16 doubles, row by row, with a rotation only: the row direction, the column direction and
// their normal become the first three columns. The array is left untouched when the result is
// false.
bool Series::orientationMatrix(double *matrix) const
{
    if (!matrix)
        return false;
    const DicomObject *object = representativeObject();
    if (!object)
        return false;
    const std::array<double, 6> o = SeriesObjectFacts::pixelInfo(object).frameOrientation(0);
    const Vector3d r(o[0], o[1], o[2]);
    const Vector3d c(o[3], o[4], o[5]);
    const Vector3d n = Vector3d::crossProduct(r, c);
    const double columns[3][3] = {{r.x, r.y, r.z}, {c.x, c.y, c.z}, {n.x, n.y, n.z}};
    std::fill(matrix, matrix + 16, 0.0);
    for (int i = 0; i < 3; ++i) {
        // Row (0,1,0) and column (0,0,-1) have the normal (-1,0,0), so the first row of the matrix
        // becomes 0, 0, -1, 0.
        for (int j = 0; j < 3; ++j)
            matrix[4 * i + j] = columns[j][i];
    }
    matrix[15] = 1.0;
    return true;
}

// 0 is also a possible position, so only hasFrameSequence() tells a missing sequence from one that
// starts at 0.
double Series::sequenceFirstPosition(int kind) const
{
    Guard g(m_mutex);
    const auto it = m_frameSequences.constFind(kind);
    return it == m_frameSequences.constEnd() ? 0.0 : it->firstPosition;
}

double Series::sequenceLastPosition(int kind) const
{
    Guard g(m_mutex);
    const auto it = m_frameSequences.constFind(kind);
    return it == m_frameSequences.constEnd() ? 0.0 : it->lastPosition;
}

// Signed step from the first frame of the group to the second; later frames are not looked at. The
// spatial order runs downwards, so locations 10 and 5 give -5. NaN means that the spacing cannot
// be told, 0 that there are fewer than two frames or that the two are not parallel planes.
double Series::sliceSpacing(int kind, int group) const
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    bool sequenced = false;
    bool oneVolume = false;
    {
        Guard g(m_mutex);
        sequenced = m_frameSequences.contains(kind);
        oneVolume = !sequenced && isSingleMultiFrameVolumeLocked() && m_keyFrames.isEmpty();
    }
    // The frames are asked without the lock: an unread header is read there.
    if (!sequenced) {
        if (oneVolume) {
            const SeriesImageInfo info = imageInfo();
            // The distance between frames is preferred; the slice thickness stands in when the
            // header gives no finite one.
            return std::isfinite(info.spacingBetweenFrames) ? info.spacingBetweenFrames
                                                             : info.sliceThickness;
        }
        return nan;
    }
    if (frameCount(kind, group) < 2)
        return 0.0;
    const ImageFrameInfo first = frameInfo(kind, 0, group, 0);
    const ImageFrameInfo second = frameInfo(kind, 1, group, 0);
    if (!first.size.isValid() || !second.size.isValid())
        return nan;
    if (!first.attributes.isValid() || !second.attributes.isValid())
        return 0.0;
    const double alignment = dot(unitNormal(first.attributes), unitNormal(second.attributes));
    // Written as a negated "<=" so that a NaN alignment is refused too. Normals 0.1 degree apart
    // differ from 1 by about 1.5e-6 and already fail; opposite normals give -1 and fail as well.
    if (!(std::fabs(1.0 - alignment) <= 1e-6))
        return 0.0;
    return second.attributes.sliceLocation() - first.attributes.sliceLocation();
}

// Midpoint between the centres of the first and last frame of group 0. A frame of 512 by 256
// pixels has its centre at (256, 128, 0) before it is mapped to patient space.
QVector3D Series::volumeCenter(int kind) const
{
    const ImageFrameInfo first = frameInfo(kind, 0, 0, 0);
    const ImageFrameInfo last = frameInfo(kind, frameCount(kind, 0) - 1, 0, 0);
    const QVector3D a = first.attributes.toPatient(
        QVector3D(first.size.width() * 0.5f, first.size.height() * 0.5f, 0.0f));
    const QVector3D b = last.attributes.toPatient(
        QVector3D(last.size.width() * 0.5f, last.size.height() * 0.5f, 0.0f));
    return (a + b) * 0.5f;
}

int Series::filesRevision() const
{
    Guard g(m_mutex);
    return m_filesRevision;
}

QString Series::frameCacheKey(int layer, int group, const QString &suffix) const
{
    if (layer != 0)
        return QString();
    Guard g(m_mutex);
    // The parts are UID, files digest and length of the spatial stack, as in "UID@digest#40". The
    // length is 0 until that sequence is built, so a key taken before differs from one taken
    // after. The calls lock again, which the recursive mutex allows.
    QString key = m_seriesInstanceUid + QLatin1Char('@') + filesKey() + QLatin1Char('#')
        + QString::number(frameCount(1, group));
    // Stacks of equal length would otherwise share one key; with a single group the number is left
    // out.
    if (groupCount(1) > 1)
        key += QLatin1Char('#') + QString::number(group);
    return key + suffix;
}

QString Series::filesKey() const
{
    QCryptographicHash digest(QCryptographicHash::Sha1);
    Guard g(m_mutex);
    for (const DicomObject *object : m_objects) {
        if (!object)
            continue;
        // Two 64-bit values leave no padding, so exactly 16 defined bytes for each object enter
        // the digest. They go in list order, so the same records in another order give another
        // key.
        const quint64 record[2] = {object->recordId(), quint64(quint32(object->fileGeneration()))};
        digest.addData(reinterpret_cast<const char *>(record), int(sizeof(record)));
    }
    return QString::fromLatin1(digest.result().toHex());
}

// Drops the sequences computed from the natural order and keeps kind 0, which
// prepareFrameSequence() does not rebuild. The spatial one is built anew at the next request.
void Series::resetDerivedSequences()
{
    Guard g(m_mutex);
    for (auto it = m_frameSequences.begin(); it != m_frameSequences.end();) {
        if (it.key() != 0)
            it = m_frameSequences.erase(it);
        else
            ++it;
    }
}

// Runs as one step under the lock, so a loader adding objects meanwhile sees
// either the old natural order or the key frames, never half of each.
bool Series::setKeyFrames(const QVector<DicomFrameRef> &references)
{
    Guard g(m_mutex);
    // The spatial sequence was sorted from the previous natural entries, which the key frames are
    // about to replace.
    resetDerivedSequences();
    m_keyFrames.clear();
    QVector<DicomFrameEntry> keyFrames;
    keyFrames.reserve(references.size());
    for (const DicomFrameRef &reference : references) {
        DicomObject *found = object(reference.objectUid());
        if (!found) {
            Logger::warn() << "Series::setKeyFrames() - series " << m_seriesInstanceUid
                           << " has no object " << reference.objectUid();
            return false;
        }
        keyFrames.append(DicomFrameEntry(reference.objectUid(), reference.frame(), found));
    }
    // Assigned only after every reference has been matched to an object, so a partly resolved list
    // is never visible.
    m_keyFrames = keyFrames;
    // Keeps the stored natural order equal to the key frames, since findFrame() and frameCount()
    // read the table. Indexing adds no group, so group 0 has to exist already.
    m_frameSequences[0].groups[0] = keyFrames;
    return true;
}
