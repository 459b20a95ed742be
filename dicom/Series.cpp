/*
 * Holds the objects of one series with its descriptive attributes, thumbnail and load state, for
 * use from several threads. Objects enter through addObject(), which keeps the ordered list, the
 * UID map, the image list and the first frame sequence in step. One mutex guards this state and is
 * recursive because methods holding it call others that take it; the instance count and load state
 * are atomics read without it. When files have changed, forgetFile() or forgetChangedFiles() picks
 * the objects concerned and forgetObjects() gives them freshly read headers.
 */
#include "Series.h"

#include "DicomObject.h"
#include "DicomObjectLoad.h"
#include "DicomTextFormat.h"
#include "Logger.h"
#include "SeriesObjectFacts.h"
#include "Study.h"

#include <QDir>
#include <QFileInfo>

#include <memory>
#include <new>
#include <vector>

using Guard = std::lock_guard<std::recursive_mutex>;

Series::Series(const QString &seriesInstanceUid, const QWeakPointer<Study> &study)
    : m_study(study), m_seriesInstanceUid(seriesInstanceUid), m_description(tr("No Data"))
{
    // Sequence 0 starts with one empty group because addObject() appends to its group 0 without
    // checking that there is one.
    FrameSequence natural;
    natural.groups.append(QVector<DicomFrameEntry>());
    m_frameSequences.insert(0, natural);
}

Series::~Series()
{
    Guard g(m_mutex);
    // The series owns its objects through m_objects; the UID map and the image list point to the
    // same ones and are only emptied.
    qDeleteAll(m_objects);
    m_objects.clear();
    m_objectsByUid.clear();
    m_imageObjects.clear();
    m_keyFrames.clear();
    m_frameSequences.clear();
}

// Immutable after construction.
QString Series::seriesInstanceUid() const { return m_seriesInstanceUid; }

QString Series::seriesDescription() const { Guard g(m_mutex); return m_description; }
void Series::setSeriesDescription(const QString &value) { Guard g(m_mutex); m_description = value; }
QString Series::seriesDate() const { Guard g(m_mutex); return m_seriesDate; }
void Series::setSeriesDate(const QString &value) { Guard g(m_mutex); m_seriesDate = value; }
QString Series::seriesTime() const { Guard g(m_mutex); return m_seriesTime; }
void Series::setSeriesTime(const QString &value) { Guard g(m_mutex); m_seriesTime = value; }
QString Series::seriesNumber() const { Guard g(m_mutex); return m_seriesNumber; }
void Series::setSeriesNumber(const QString &value) { Guard g(m_mutex); m_seriesNumber = value; }
QString Series::modality() const { Guard g(m_mutex); return m_modality; }
void Series::setModality(const QString &value) { Guard g(m_mutex); m_modality = value; }
QString Series::bodyPartExamined() const { Guard g(m_mutex); return m_bodyPart; }
void Series::setBodyPartExamined(const QString &value) { Guard g(m_mutex); m_bodyPart = value; }
int Series::sourceKind() const { Guard g(m_mutex); return m_sourceKind; }
void Series::setSourceKind(int kind) { Guard g(m_mutex); m_sourceKind = kind; }
bool Series::isAvailable() const { Guard g(m_mutex); return m_available; }
void Series::setAvailable(bool available) { Guard g(m_mutex); m_available = available; }
bool Series::isThumbnailValid() const { Guard g(m_mutex); return m_thumbnailValid; }
void Series::setThumbnailValid(bool valid) { Guard g(m_mutex); m_thumbnailValid = valid; }

QString Series::formattedSeriesDate() const
{
    Guard g(m_mutex);
    if (m_formattedDate.isEmpty() && !m_seriesDate.isEmpty())
        m_formattedDate = DicomUtils::formatDate(m_seriesDate);
    return m_formattedDate;
}

QString Series::formattedSeriesTime() const
{
    Guard g(m_mutex);
    if (m_formattedTime.isEmpty() && !m_seriesTime.isEmpty())
        m_formattedTime = DicomUtils::formatTime(m_seriesTime);
    return m_formattedTime;
}

// A copy rather than a reference into the series: the thumbnail thread may
// replace the image while a view still holds what it was given. QImage
// shares its pixels, so the copy costs nothing.
QImage Series::thumbnail() const
{
    Guard g(m_mutex);
    return m_thumbnail;
}

void Series::setThumbnail(const QImage &image)
{
    Guard g(m_mutex);
    m_thumbnail = image;
}

bool Series::forgetFile(const QString &filePath)
{
    // Both sides are made absolute and cleaned before they are compared, so "/a/./b.dcm" matches
    // "/a/b.dcm". Symbolic links are not resolved: a file reached through a link does not match
    // its real path.
    const QString wanted = QDir::cleanPath(QFileInfo(filePath).absoluteFilePath());
    QList<DicomObject *> objects;
    {
        Guard g(m_mutex);
        for (DicomObject *object : qAsConst(m_objects)) {
            if (object && QDir::cleanPath(QFileInfo(object->filePath()).absoluteFilePath()) == wanted)
                objects.append(object);
        }
    }
    // Called after the lock is released: the mutex is recursive, so a lock kept here would
    // silently stay held through the slow reads in forgetObjects().
    return forgetObjects(objects);
}

bool Series::forgetChangedFiles()
{
    QList<DicomObject *> objects;
    {
        Guard g(m_mutex);
        objects = m_objects;
    }
    // The check of each file runs on a copy of the list, outside the lock, so it does not hold up
    // threads that need the series.
    QList<DicomObject *> changed;
    for (DicomObject *object : qAsConst(objects)) {
        if (object && object->fileChangedSinceRead())
            changed.append(object);
    }
    return forgetObjects(changed);
}

bool Series::forgetObjects(const QList<DicomObject *> &objects)
{
    // False tells the caller that no object was concerned; nothing was changed and no signal sent.
    if (objects.isEmpty())
        return false;
    // Each header is read again at once (the series sorts and groups its
    // frames by what the headers say, and an unread one would sort as 0),
    // into a record of its own with no lock of the series or its records
    // held: the read and its parse take seconds on a large file, and the GUI
    // thread takes these locks to draw. Each record then takes its new header
    // in one swap.
    std::vector<std::unique_ptr<DicomObject>> readAgain;
    readAgain.reserve(size_t(objects.size()));
    for (DicomObject *object : objects) {
        readAgain.emplace_back(object->clone());
        DicomUtils::loadObjectData(readAgain.back().get(), false, false, nullptr, nullptr, nullptr);
    }
    if (const BuiltDataReleaser release = builtDataReleaser())
        release(this);
    {
        Guard g(m_mutex);
        // Counted up before the first record changes, so code that meets a new header finds the
        // new revision as well.
        ++m_filesRevision;
    }
    for (int i = 0; i < objects.size(); ++i)
        objects.at(i)->forgetFile(*readAgain[size_t(i)]);
    {
        Guard g(m_mutex);
        // Cleared only after the records have their new headers, so a thumbnail stored while they
        // were being read again is dropped too.
        m_thumbnail = QImage();
        m_thumbnailValid = false;
    }
    // The headers let go of are freed here, under no lock.
    readAgain.clear();
    // Sent last and with no lock taken by this method still held, so a directly connected slot
    // finds the new headers and the cleared thumbnail.
    emit seriesModifyed();
    return true;
}

int Series::instanceCount() const
{
    // A stored 0 means no count was given, and the objects held are counted instead. With 120
    // stored and 3 objects added so far the result is 120; with 0 stored it is 3.
    const int stored = m_instanceCount.load(std::memory_order_relaxed);
    return stored != 0 ? stored : objectCount();
}

void Series::setInstanceCount(int count)
{
    m_instanceCount.store(count, std::memory_order_relaxed);
}

int Series::loadState() const
{
    // Acquire pairs with the exchange in raiseLoadState(): a thread that sees a raised state also
    // sees what the raising thread wrote before it.
    return m_loadState.load(std::memory_order_acquire);
}

void Series::raiseLoadState(int state)
{
    // The state only goes up. A failed exchange puts the present value into `current`, and the
    // loop tests again: raising 1 to 3 while another thread sets 2 swaps 2 for 3 in the next
    // round, but if that thread set 4 the loop ends and 4 stays.
    int current = m_loadState.load(std::memory_order_relaxed);
    while (current < state
           && !m_loadState.compare_exchange_weak(current, state, std::memory_order_acq_rel)) {
    }
}

QSharedPointer<Study> Series::study() const
{
    // The series does not keep its study alive, so the result is null once the study is gone.
    Guard g(m_mutex);
    return m_study.toStrongRef();
}

void Series::setStudy(const QWeakPointer<Study> &study)
{
    Guard g(m_mutex);
    m_study = study;
}

int Series::seriesType() const
{
    return 0;
}

// Takes ownership of `object`. A UID already present is not refused: the list would hold both
// objects and the map only the later one. findOrCreateObject() and mergeObjectsFrom() therefore
// look the UID up first, under the same lock as the insertion.
void Series::addObject(DicomObject *object)
{
    if (!object)
        return;
    const QString uid = object->sopInstanceUid();
    Guard g(m_mutex);
    m_objects.append(object);
    m_objectsByUid.insert(uid, object);
    m_frameSequences[0].groups[0].append(DicomFrameEntry(uid, -1, object));
    // Objects of other kinds are kept in the general list and the frame sequence, but are neither
    // counted as images nor announced.
    if (object->kind() == 1) {
        m_imageObjects.append(object);
        // Under the lock on purpose: image views connected directly render
        // each arrival before the next object can enter.
        emit dcmObjectAdded(uid);
    }
}

DicomObject *Series::findOrCreateObject(const QString &sopInstanceUid, int objectKind)
{
    // One lock covers look-up and creation, so two threads asking for the same UID get the same
    // object. `objectKind` matters only for a new object; an existing one is returned whatever its
    // kind.
    Guard g(m_mutex);
    if (DicomObject *existing = m_objectsByUid.value(sopInstanceUid, nullptr))
        return existing;
    DicomObject *created = new (std::nothrow) DicomObject(sopInstanceUid, objectKind);
    if (!created) {
        Logger::error() << "Series::findOrCreateObject() - out of memory for object "
                        << sopInstanceUid;
        return nullptr;
    }
    addObject(created);
    return created;
}

// Null for an unknown UID. The lock covers the look-up only: the object returned still belongs to
// the series and is deleted with it.
DicomObject *Series::object(const QString &sopInstanceUid) const
{
    Guard g(m_mutex);
    return m_objectsByUid.value(sopInstanceUid, nullptr);
}

int Series::objectCount() const
{
    Guard g(m_mutex);
    return m_objects.size();
}

int Series::imageObjectCount() const
{
    Guard g(m_mutex);
    return m_imageObjects.size();
}

DicomObject *Series::objectAt(int position) const
{
    Guard g(m_mutex);
    return position >= 0 && position < m_objects.size() ? m_objects.at(position) : nullptr;
}

// The first image added that is not a localizer, or simply the first image where all of them are
// localizers; null when the series has no images.
DicomObject *Series::representativeObject() const
{
    Guard g(m_mutex);
    for (DicomObject *object : m_imageObjects) {
        if (!SeriesObjectFacts::isLocalizer(object))
            return object;
    }
    return m_imageObjects.isEmpty() ? nullptr : m_imageObjects.first();
}

DicomObject *Series::imageObject(const DicomFrameRef &reference) const
{
    Guard g(m_mutex);
    // Searches the image list rather than the UID map, so an object of another kind with this UID
    // is not returned.
    for (DicomObject *object : m_imageObjects) {
        if (object->sopInstanceUid() == reference.objectUid())
            return object;
    }
    return nullptr;
}

// The source is read under its own lock and the target written under its
// own, never both at once: two series copying into each other would
// otherwise each hold one lock and wait for the other.
void Series::copyAttributesTo(Series *target) const
{
    if (!target || target == this)
        return;
    // Only these six texts are handed over; the target keeps its own source kind, thumbnail,
    // counts and load state.
    QString description, date, time, number, modality, bodyPart;
    {
        Guard g(m_mutex);
        description = m_description;
        date = m_seriesDate;
        time = m_seriesTime;
        number = m_seriesNumber;
        modality = m_modality;
        bodyPart = m_bodyPart;
    }
    Guard g(target->m_mutex);
    target->m_description = description;
    target->m_seriesDate = date;
    target->m_seriesTime = time;
    target->m_seriesNumber = number;
    target->m_modality = modality;
    target->m_bodyPart = bodyPart;
}

// The caller owns the new series, which gets clones of the objects, so that neither series deletes
// a record of the other.
Series *Series::clone(const QString &seriesInstanceUid, const QWeakPointer<Study> &study) const
{
    // Stays held while the copy's own mutex is taken, which cannot deadlock because no other
    // thread knows the copy yet.
    Guard g(m_mutex);
    Series *copy = new Series(seriesInstanceUid, study);
    copyAttributesTo(copy);
    for (DicomObject *object : m_objects)
        copy->addObject(object->clone());
    return copy;
}

void Series::mergeObjectsFrom(Series *other)
{
    if (!other || other == this)
        return;
    // The other series is read under its own lock only, then this one is
    // filled: two merges in opposite directions never hold both locks.
    QList<DicomObject *> others;
    int otherSourceKind = 0;
    {
        Guard g(other->m_mutex);
        // These are the other series' own pointers, used below without its lock, so that series
        // must stay alive and keep its objects until the merge is done.
        others = other->m_objects;
        otherSourceKind = other->m_sourceKind;
    }
    // Held across look-up and insertion, so a loader adding the same UID
    // meanwhile cannot make it appear twice.
    Guard g(m_mutex);
    for (DicomObject *theirs : others) {
        DicomObject *ours = m_objectsByUid.value(theirs->sopInstanceUid(), nullptr);
        if (!ours) {
            ours = theirs->clone();
            addObject(ours);
        }
        // Applies to objects both series already had as well: a false flag there clears a true one
        // here. Nothing else of an existing object is changed.
        ours->setWritten(theirs->isWritten());
    }
    // 0 counts as not set: a kind of 0 here takes over a 2 from the other series, while a 1 stays
    // 1.
    if (m_sourceKind == 0)
        m_sourceKind = otherSourceKind;
}

SeriesImageInfo Series::imageInfo() const
{
    SeriesImageInfo info;
    DicomObject *object = representativeObject();
    // Nothing is loaded here. Until the representative object has been read, the caller gets the
    // info back unfilled, and `valid` is set only after the other fields.
    if (!object || !object->isLoaded())
        return info;
    const ImagePixelInfo pixels = SeriesObjectFacts::pixelInfo(object);
    // The first frame speaks for the whole series; values that differ in later frames or other
    // objects do not show.
    const DicomFrameAttributes attributes = object->frameAttributes(0);
    info.columns = pixels.columns;
    info.rows = pixels.rows;
    info.windowCenter = attributes.windowCenter;
    info.windowWidth = attributes.windowWidth;
    info.rescaleIntercept = attributes.rescaleIntercept();
    info.rescaleSlope = attributes.rescaleSlope();
    info.pixelSpacing = attributes.pixelSpacing;
    info.sliceThickness = attributes.sliceThickness;
    info.bitsAllocated = pixels.bitsAllocated;
    info.bitsStored = pixels.bitsStored;
    info.samplesPerPixel = pixels.samplesPerPixel;
    info.pixelRepresentation = pixels.pixelRepresentation;
    info.hasContrast = pixels.hasContrast;
    info.spacingBetweenFrames = float(pixels.spacingBetweenFrames);
    info.valid = true;
    return info;
}

bool Series::hasSameGeometry(Series *other) const
{
    if (!other)
        return false;
    DicomObject *ours = representativeObject();
    DicomObject *theirs = other->representativeObject();
    if (!ours || !theirs)
        return false;
    // Unlike imageInfo(), this loads headers that are missing, so a call may have to wait for file
    // reads. A failed load, like a series without images, counts as different geometry.
    for (DicomObject *object : {ours, theirs}) {
        if (!object->isLoaded()
            && !DicomUtils::loadObjectData(object, false, false, nullptr, nullptr, nullptr)) {
            return false;
        }
    }
    return ours->hasSameFrameGeometry(theirs, 0, 0);
}

int Series::writtenObjectCount() const
{
    // Counted afresh on each call, because the flag lives in the objects and is set on them
    // directly, as in mergeObjectsFrom().
    Guard g(m_mutex);
    int count = 0;
    for (const DicomObject *object : m_objects) {
        if (object->isWritten())
            ++count;
    }
    return count;
}

DicomObject *representativeObjectOrNull(Series *series)
{
    return series ? series->representativeObject() : nullptr;
}

// An empty pointer gives null. The plain pointer returned does not keep the series alive, so the
// caller must hold on to `series` while using it.
DicomObject *representativeObjectOfShared(const QSharedPointer<Series> &series)
{
    return representativeObjectOrNull(series.data());
}
