/*
 * Checks what a DICOM record tells about its frames: orientation, position, spacing, rescale,
 * window, stored value range and cache keys. Most tests fill an ImagePixelInfo by hand, hand it to
 * loadedObject, which marks the record as loaded, and read the answers back through DicomObject,
 * so no DICOM file is needed. Per-frame entries in the info take precedence, and the gaps in them
 * are filled from the object's own fields. The last test differs in that it works with the
 * process-wide PixelDataCache: it must start while no cache exists, and it destroys the one it
 * creates.
 */
#include "DicomObject.h"
#include "PixelDataCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Unit axes of patient space. With kX as the row and kY as the column the plane's normal is kX x
// kY = +kZ, which fixes the signs of the positions expected below.
const Vector3d kX(1, 0, 0);
const Vector3d kY(0, 1, 0);
const Vector3d kZ(0, 0, 1);

// A record whose header reads as loaded with the given description.
std::unique_ptr<DicomObject> loadedObject(const ImagePixelInfo &info,
                                          const QString &uid = QStringLiteral("1.2.3"))
{
    // The flag matters as much as the values: hasSameFrameGeometry, for one, refuses a record
    // whose info is filled in but which is not marked as loaded. The info is copied, so a test may
    // change its own afterwards and build another record from it.
    std::unique_ptr<DicomObject> object(new DicomObject(uid, 1));
    object->imagePixelInfo() = info;
    object->setLoaded(true);
    return object;
}

// Only orientation and spacing are set here. Position, slice thickness, window and rescale keep
// their defaults until a test sets them.
ImagePixelInfo axialInfo()
{
    ImagePixelInfo info;
    info.rowDirection = kX;
    info.columnDirection = kY;
    info.pixelSpacing = 0.5f;
    info.hasPixelSpacing = true;
    return info;
}

// An entry with geometry and nothing else. Its spacing, window and rescale stay unset, which is
// what lets the tests see them filled in from the object.
DicomFrameAttributes frameAt(double z, const Vector3d &row = kX, const Vector3d &column = kY)
{
    DicomFrameAttributes frame;
    frame.position = Vector3d(0, 0, z);
    frame.rowDirection = row;
    frame.columnDirection = column;
    return frame;
}

void expectNear(const Vector3d &actual, const Vector3d &expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace

// The six numbers are the row direction followed by the column direction. Both must be of unit
// length within a small tolerance and must not be parallel. The column (0, 0.991, 0.134) has the
// length 1.00002 and passes, while (0, 0.99, 0) is short by 0.01 and fails.
TEST(DicomObject, IsValidOrientation)
{
    // Every comparison with NaN is false, so a check that only rejects a length too far from 1
    // would let it through. The non-finite rows therefore put such values into the row as well as
    // the column.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::array<double, 6> orientation;
        bool valid;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0}, true},
        {{-1, 0, 0, 0, 0, 1}, true},
        {{1, 0, 0, 0, 0.991, 0.134}, true},
        {{1, 0, 0, 0, 0.99, 0}, false},
        {{0, 0, 0, 0, 0, 0}, false},
        {{1, 0, 0, 1, 0, 0}, false}, // parallel: the normal vanishes
        {{nan, 0, 0, 0, 1, 0}, false},
        {{1, 0, 0, 0, nan, 0}, false},
        {{inf, 0, 0, 0, 1, 0}, false},
        {{1, 0, 0, 0, -inf, 0}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isValidOrientation(c.orientation), c.valid)
            << c.orientation[0] << " " << c.orientation[4] << " " << c.orientation[5];
    }
}

// Two records of one instance (a study and its copy) never share a key, nor
// does a record before and after it let go of its file.
TEST(DicomObject, FrameKeysAreTheRecordsOwn)
{
    // Same UID and same second argument, so nothing the caller passes in tells these two records
    // apart.
    DicomObject object(QStringLiteral("1.2.3"), 1);
    DicomObject copy(QStringLiteral("1.2.3"), 1);
    EXPECT_NE(object.framePixelDataKey(0), object.framePixelDataKey(12));
    EXPECT_NE(object.framePixelDataKey(0), copy.framePixelDataKey(0));
    EXPECT_NE(object.waveformDataKey(), copy.waveformDataKey());
    EXPECT_EQ(object.framePixelDataKey(12).pool(), 0);
    EXPECT_EQ(object.waveformDataKey().pool(), 0);
    // Keys taken before forgetFile, to be compared with those the record gives afterwards.
    const PixelDataCacheKey frame = object.framePixelDataKey(0);
    const PixelDataCacheKey waveform = object.waveformDataKey();
    object.forgetFile();
    copy.forgetFile();
    EXPECT_NE(object.framePixelDataKey(0), frame);
    EXPECT_NE(object.waveformDataKey(), waveform);
    // The one-argument call moves on to a new key after forgetFile, while an explicit 0 as second
    // argument still names the key from before it.
    EXPECT_EQ(object.framePixelDataKey(0, 0), frame);
    // Both records have forgotten their file once, and their keys must still not meet.
    EXPECT_NE(object.framePixelDataKey(0), copy.framePixelDataKey(0));
}

// Without per-frame entries the positions are computed: frame i lies i slice thicknesses from the
// object's position, against the plane's normal. Here the normal is +z and the thickness 2.5, so
// frame 2 lies at 0 - 2 x 2.5 = -5. The record's frameAttributes and the info's own framePosition
// and frameSliceLocation have to agree on it.
TEST(DicomObject, FramePositionOfAStackWithoutEntries)
{
    ImagePixelInfo info = axialInfo();
    info.numberOfFrames = 3;
    info.sliceThickness = 2.5f;
    auto object = loadedObject(info);

    expectNear(object->imagePixelInfo().framePosition(0), Vector3d(0, 0, 0));
    expectNear(object->imagePixelInfo().framePosition(2), Vector3d(0, 0, -5));
    const DicomFrameAttributes frame = object->frameAttributes(2);
    expectNear(frame.position, Vector3d(0, 0, -5));
    expectNear(frame.rowDirection, kX);
    EXPECT_FLOAT_EQ(frame.sliceThickness, 2.5f);
    EXPECT_FLOAT_EQ(frame.pixelSpacing, 0.5f);
    EXPECT_DOUBLE_EQ(object->imagePixelInfo().frameSliceLocation(2), -5.0);
}

// The spacing is signed, so a stack stored from high to low z gives a negative step. One step of
// 2.1 among steps of 2 already makes the stack uneven, and a single frame has no spacing at all.
// In the last row the ends alone would suggest an even 6 / 3 = 2, so the NaN is found only by
// looking at each position.
TEST(DicomObject, FrameSpacing)
{
    const struct {
        QVector<double> positions;
        bool uniform;
        double spacing;
    } cases[] = {
        {{0, 2, 4, 6}, true, 2},
        {{0, 2, 4, 6.1}, false, 0},
        {{6, 4, 2, 0}, true, -2},
        // Descending and uneven: the tolerance is relative to the step's size.
        {{0, -2, -4, -6.1}, false, 0},
        {{0, 2}, true, 2},
        {{0}, false, 0},
        {{0, std::numeric_limits<double>::quiet_NaN()}, false, 0},
        {{0, 2, std::numeric_limits<double>::quiet_NaN(), 6}, false, 0},
    };
    for (const auto &c : cases) {
        ImagePixelInfo info;
        for (double z : c.positions)
            info.frames.append(frameAt(z));
        // A value no case expects, so a call that returns true without writing the spacing fails
        // the check below.
        double spacing = 123.0;
        ASSERT_EQ(info.computeFrameSpacing(spacing), c.uniform) << c.positions.size();
        if (c.uniform) {
            EXPECT_NEAR(spacing, c.spacing, 1e-6);
        }
    }

    // A tilted frame in the stack, and entries without any valid orientation.
    ImagePixelInfo tilted;
    // The positions 0, 2, 4 are evenly spaced, which leaves the third frame's different column
    // direction as the only reason to refuse.
    tilted.frames = {frameAt(0), frameAt(2), frameAt(4, kX, kZ)};
    double spacing = 0;
    EXPECT_FALSE(tilted.computeFrameSpacing(spacing));
    ImagePixelInfo noGeometry;
    noGeometry.frames = {DicomFrameAttributes(), DicomFrameAttributes()};
    EXPECT_FALSE(noGeometry.computeFrameSpacing(spacing));
}

// Each value is looked up in the frame's entry first and in the object after that. Slope and
// intercept go together: a slope of 0 counts as absent, and the intercept that came with it is
// then dropped too, giving 1 and 0 and not 1 and -1024.
TEST(DicomObject, FrameAttributesFillGapsFromTheObject)
{
    // A single-frame CT whose file has an intercept of -1024 but no slope.
    ImagePixelInfo ct = axialInfo();
    ct.rescaleSlope = 0.0f;
    ct.rescaleIntercept = -1024.0f;
    ct.windowCenter = 40.0f;
    ct.windowWidth = 400.0f;
    ct.diffusionBValue = 0.0f;
    ct.sliceThickness = 5.0f;
    DicomFrameAttributes frame = loadedObject(ct)->frameAttributes(0);
    EXPECT_FLOAT_EQ(frame.rescaleSlope(), 1.0f);
    EXPECT_FLOAT_EQ(frame.rescaleIntercept(), 0.0f);
    EXPECT_FLOAT_EQ(frame.windowCenter, 40.0f);
    EXPECT_FLOAT_EQ(frame.windowWidth, 400.0f);
    EXPECT_FLOAT_EQ(frame.sliceThickness, 5.0f);
    EXPECT_FLOAT_EQ(frame.diffusionBValue, 0.0f);

    // With a real slope the same intercept is taken over.
    ct.rescaleSlope = 1.0f;
    frame = loadedObject(ct)->frameAttributes(0);
    EXPECT_FLOAT_EQ(frame.rescaleIntercept(), -1024.0f);

    // Enhanced object: an entry's own window and rescale win; an entry
    // without a window, and a frame past the entries, take the object's.
    ImagePixelInfo enhanced = ct;
    // Every value set here differs from the object's (window 40 / 400, slope 1, spacing 0.5), so a
    // mix-up between the two sources shows.
    DicomFrameAttributes own = frameAt(10);
    own.windowCenter = 100.0f;
    own.windowWidth = 50.0f;
    own.setRescale(2.0f, -10.0f);
    own.pixelSpacing = 0.8f;
    // The second entry has a position and directions but no window or spacing.
    enhanced.frames = {own, frameAt(12)};
    auto object = loadedObject(enhanced);
    frame = object->frameAttributes(0);
    EXPECT_FLOAT_EQ(frame.windowCenter, 100.0f);
    EXPECT_FLOAT_EQ(frame.windowWidth, 50.0f);
    EXPECT_FLOAT_EQ(frame.rescaleSlope(), 2.0f);
    EXPECT_FLOAT_EQ(frame.rescaleIntercept(), -10.0f);
    EXPECT_FLOAT_EQ(frame.pixelSpacing, 0.8f);
    expectNear(frame.position, Vector3d(0, 0, 10));
    // Gaps are filled value by value: the position 12 is the entry's own, while the window and the
    // spacing come from the object.
    frame = object->frameAttributes(1);
    EXPECT_FLOAT_EQ(frame.windowCenter, 40.0f);
    EXPECT_FLOAT_EQ(frame.pixelSpacing, 0.5f);
    expectNear(frame.position, Vector3d(0, 0, 12));
    // Past the entries: the object's stack, one slice thickness per frame.
    frame = object->frameAttributes(7);
    // The object's thickness is 5, so frame 7 lies at -7 x 5 = -35. The entries at 10 and 12 have
    // no part in it.
    expectNear(frame.position, Vector3d(0, 0, -35));
    EXPECT_FLOAT_EQ(frame.windowWidth, 400.0f);
    // A negative index must not reach into the entries; it is answered from the object like one
    // past their end.
    frame = object->frameAttributes(-1);
    expectNear(frame.rowDirection, kX);
}

// A record whose file cannot be opened still answers each getter with a default. The defaults
// differ in kind: a slice thickness of -1 stands for none, while the pixel spacing falls back to
// 1.
TEST(DicomObject, UnreadableRecordStaysUnloadedWithDefaults)
{
    DicomObject object(QStringLiteral("1.2.3"), 1);
    object.setFilePath(QStringLiteral("/nonexistent/file.dcm"));
    // Asked before the flag is checked, since a query on an unreadable file must not leave the
    // record marked as loaded.
    const DicomFrameAttributes frame = object.frameAttributes(0);
    EXPECT_FALSE(object.isLoaded());
    EXPECT_FALSE(frame.isValid());
    EXPECT_FLOAT_EQ(frame.sliceThickness, -1.0f);
    EXPECT_FLOAT_EQ(object.pixelSpacing(), 1.0f);
    EXPECT_DOUBLE_EQ(object.echoTime(), 0.0);
    EXPECT_DOUBLE_EQ(object.slicePosition(), 0.0);
    int low = 0, high = 0;
    EXPECT_FALSE(object.storedValueRange(low, high));
}

// Unsigned values run from 0 to 2^bits - 1 and signed ones from -2^(bits - 1) to 2^(bits - 1) - 1,
// so 12 unsigned bits give 0 to 4095. The results are ints: 31 unsigned bits just fit, and from 32
// bits on the limits are held at those of int, where a plain shift would overflow. Zero bits have
// no range, and the call returns false.
TEST(DicomObject, StoredValueRange)
{
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    const struct {
        int bitsStored;
        int representation;
        bool ok;
        int minimum;
        int maximum;
    } cases[] = {
        {12, 0, true, 0, 4095},
        {16, 1, true, -32768, 32767},
        {1, 0, true, 0, 1},
        {8, 1, true, -128, 127},
        {31, 0, true, 0, intMax},
        {32, 0, true, 0, intMax},
        {32, 1, true, intMin, intMax},
        {255, 0, true, 0, intMax},
        {65535, 1, true, intMin, intMax},
        {0, 0, false, 0, 0},
    };
    for (const auto &c : cases) {
        ImagePixelInfo info;
        info.bitsStored = quint16(c.bitsStored);
        info.pixelRepresentation = c.representation;
        int low = 0, high = 0;
        ASSERT_EQ(loadedObject(info)->storedValueRange(low, high), c.ok) << c.bitsStored;
        if (c.ok) {
            EXPECT_EQ(low, c.minimum) << c.bitsStored;
            EXPECT_EQ(high, c.maximum) << c.bitsStored;
        }
    }
}

// The sources are tried in a fixed order: the position from the geometry, then the slice location,
// then the instance number, then 0. All three are set at the start, and clearing one flag at a
// time uncovers the next.
TEST(DicomObject, SlicePosition)
{
    ImagePixelInfo info;
    info.hasGeometry = true;
    info.slicePosition = -12.5;
    info.hasSliceLocation = true;
    info.sliceLocation = 3.0f;
    info.hasInstanceNumber = true;
    info.instanceNumber = 7;
    EXPECT_DOUBLE_EQ(loadedObject(info)->slicePosition(), -12.5);
    info.hasGeometry = false;
    EXPECT_DOUBLE_EQ(loadedObject(info)->slicePosition(), 3.0);
    info.hasSliceLocation = false;
    EXPECT_DOUBLE_EQ(loadedObject(info)->slicePosition(), 7.0);
    // The conversion wraps modulo 2^32, so -1 becomes 4294967295.
    info.instanceNumber = -1; // taken as unsigned
    EXPECT_DOUBLE_EQ(loadedObject(info)->slicePosition(), 4294967295.0);
    // The number is still stored, but without its flag it does not count.
    info.hasInstanceNumber = false;
    EXPECT_DOUBLE_EQ(loadedObject(info)->slicePosition(), 0.0);
}

// Two frames match when their planes are parallel, whichever way the normals point and however far
// apart the planes lie. Reversing the row turns the normal from +z to -z and still matches. The
// coronal directions give kX x (0, 0, -1) = +y, at a right angle to it, and do not.
TEST(DicomObject, HasSameFrameGeometry)
{
    ImagePixelInfo axial = axialInfo();
    ImagePixelInfo reversedRow = axialInfo();
    reversedRow.rowDirection = Vector3d(-1, 0, 0);
    ImagePixelInfo farAway = axialInfo();
    farAway.position = Vector3d(0, 0, 500);
    ImagePixelInfo coronal = axialInfo();
    coronal.columnDirection = Vector3d(0, 0, -1);
    ImagePixelInfo noOrientation;
    ImagePixelInfo coronalEntry = axialInfo();
    // The object itself is axial and only its entry for frame 0 is coronal, so the answer depends
    // on which frame is asked for.
    coronalEntry.frames = {frameAt(0, kX, Vector3d(0, 0, -1))};

    auto a = loadedObject(axial);
    EXPECT_TRUE(a->hasSameFrameGeometry(loadedObject(reversedRow).get(), 0, 0));
    EXPECT_TRUE(a->hasSameFrameGeometry(loadedObject(farAway).get(), 0, 0));
    EXPECT_FALSE(a->hasSameFrameGeometry(loadedObject(coronal).get(), 0, 0));
    EXPECT_FALSE(a->hasSameFrameGeometry(loadedObject(noOrientation).get(), 0, 0));
    EXPECT_FALSE(a->hasSameFrameGeometry(loadedObject(coronalEntry).get(), 0, 0));
    // The last argument is the frame of the other record. Frame 1 lies past the single entry and
    // takes the object's axial directions.
    EXPECT_TRUE(a->hasSameFrameGeometry(loadedObject(coronalEntry).get(), 0, 1));
    EXPECT_TRUE(a->hasSameFrameGeometry(a.get(), 0, 0));
    EXPECT_FALSE(a->hasSameFrameGeometry(nullptr, 0, 0));

    // The geometry is the same as that of a; only the loaded flag is missing, and either side
    // lacking it is enough to refuse.
    DicomObject unloaded(QStringLiteral("9"), 1);
    unloaded.imagePixelInfo() = axial;
    EXPECT_FALSE(a->hasSameFrameGeometry(&unloaded, 0, 0));
    EXPECT_FALSE(unloaded.hasSameFrameGeometry(a.get(), 0, 0));
}

TEST(DicomObject, PatientCoordinatesRoundTrip)
{
    // The oblique orientation of a real brain MR series.
    DicomFrameAttributes frame;
    frame.position = Vector3d(-120.5, -98.25, 40.0);
    frame.rowDirection = Vector3d(1, 0, 0);
    frame.columnDirection = Vector3d(0, 0.991, 0.134);
    frame.pixelSpacing = 0.9375f;
    ASSERT_TRUE(frame.isValid());

    const QVector3D points[] = {{0, 0, 0}, {255, 255, 0}, {17.5f, 200.25f, 3}, {-4, 7, -12}};
    // The column direction has a squared length of 1.000037, which alone can move the coordinate
    // 255 by 0.0094 on the way there and back. The tolerance of 0.01 leaves room for that.
    for (const QVector3D &p : points) {
        const QVector3D back = frame.fromPatient(frame.toPatient(p));
        EXPECT_NEAR(back.x(), p.x(), 0.01f);
        EXPECT_NEAR(back.y(), p.y(), 0.01f);
        EXPECT_NEAR(back.z(), p.z(), 0.01f);
    }
    const QVector3D corner = frame.toPatient(QVector3D(0, 0, 0));
    EXPECT_NEAR(corner.x(), -120.5f, 1e-4f);
    EXPECT_NEAR(corner.z(), 40.0f, 1e-4f);
    // Taking the difference to the corner removes the position, leaving ten rows of 0.9375 along
    // the column direction: about 9.29 in y and 1.26 in z.
    const QVector3D step = frame.toPatient(QVector3D(0, 10, 0)) - corner;
    EXPECT_NEAR(step.y(), 10 * 0.9375f * 0.991f, 1e-3f);
    EXPECT_NEAR(step.z(), 10 * 0.9375f * 0.134f, 1e-3f);

    // The position projected onto the row and column directions, without dividing by the spacing:
    // y is 0.991 x -98.25 + 0.134 x 40 = -92.00575. The tolerance of 1e-9 holds only if the sum is
    // done in double.
    const QPointF origin = frame.inPlaneOrigin();
    EXPECT_NEAR(origin.x(), -120.5, 1e-9);
    EXPECT_NEAR(origin.y(), 0.991 * -98.25 + 0.134 * 40.0, 1e-9);

    // Without orientation or spacing there is no patient space.
    DicomFrameAttributes flat = frame;
    // A spacing of 0 would put every pixel on one point and leave the way back a division by zero,
    // so both directions answer with the null vector.
    flat.pixelSpacing = 0.0f;
    EXPECT_EQ(flat.toPatient(QVector3D(3, 4, 5)), QVector3D());
    EXPECT_EQ(flat.fromPatient(QVector3D(3, 4, 5)), QVector3D());
    EXPECT_EQ(DicomFrameAttributes().toPatient(QVector3D(3, 4, 5)), QVector3D());
    EXPECT_EQ(DicomFrameAttributes().inPlaneOrigin(), QPointF(0, 0));
}

// A clone takes over the identity, the kind, the file path and the image's date, time and number,
// but neither the header values nor the loaded and written flags. It has to read its header for
// itself.
TEST(DicomObject, CloneStartsUnloaded)
{
    ImagePixelInfo info = axialInfo();
    info.bitsStored = 12;
    auto object = loadedObject(info, QStringLiteral("1.2.3.4"));
    object->setKind(5);
    object->setFilePath(QStringLiteral("/data/IM1"));
    object->setSopClassUid(QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.1"));
    object->setTransferSyntaxUid(QStringLiteral("1.2.840.10008.1.2.1"));
    object->setImageDate(QStringLiteral("20200101"));
    object->setImageTime(QStringLiteral("101010"));
    object->setImageNumber(QStringLiteral("3"));
    // Set so that the copy's false is seen to be a reset and not just the value both records
    // started with.
    object->setWritten(true);

    // clone returns a bare pointer that the caller owns.
    std::unique_ptr<DicomObject> copy(object->clone());
    EXPECT_EQ(copy->sopInstanceUid(), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(copy->kind(), 5);
    EXPECT_EQ(copy->filePath(), QStringLiteral("/data/IM1"));
    EXPECT_EQ(copy->sopClassUid(), object->sopClassUid());
    EXPECT_EQ(copy->transferSyntaxUid(), object->transferSyntaxUid());
    EXPECT_EQ(copy->imageDate(), QStringLiteral("20200101"));
    EXPECT_EQ(copy->imageTime(), QStringLiteral("101010"));
    EXPECT_EQ(copy->imageNumber(), QStringLiteral("3"));
    EXPECT_FALSE(copy->isLoaded());
    EXPECT_FALSE(copy->isWritten());
    EXPECT_EQ(copy->imagePixelInfo().bitsStored, 0);
}

// One process-wide cache: the type ids are set once per process.
TEST(DicomObject, CacheTypesAndFailedLoads)
{
    // Holds only if whatever ran earlier in this process has destroyed its cache. Without a cache
    // the registration reports failure and a lock gives an empty handle.
    ASSERT_EQ(PixelDataCache::instance(), nullptr);
    EXPECT_FALSE(DicomObject::registerCacheTypes());
    DicomObject object(QStringLiteral("1.2.3"), 1);
    EXPECT_EQ(object.lockFramePixelData(0).entry(), nullptr);

    PixelDataCache *cache = PixelDataCache::create();
    ASSERT_NE(cache, nullptr);
    ASSERT_TRUE(DicomObject::registerCacheTypes());
    // The ids follow the order of registration, pixel data first. Registering again succeeds and
    // leaves them as they are.
    EXPECT_EQ(DicomObject::pixelDataCacheType(), 1);
    EXPECT_EQ(DicomObject::waveformCacheType(), 2);
    EXPECT_TRUE(DicomObject::registerCacheTypes());
    EXPECT_EQ(DicomObject::waveformCacheType(), 2);
    // This record was made before the types were registered, yet its keys carry the ids.
    EXPECT_EQ(object.framePixelDataKey(3).type(), 1);
    EXPECT_EQ(object.waveformDataKey().type(), 2);

    // The record has no readable file: the lock fails cleanly and leaves no
    // entry behind, so a later request tries again.
    EXPECT_EQ(object.lockFramePixelData(0).entry(), nullptr);
    EXPECT_EQ(cache->find(object.framePixelDataKey(0)).entry(), nullptr);
    EXPECT_EQ(object.lockWaveformData().entry(), nullptr);
    EXPECT_EQ(cache->find(object.waveformDataKey()).entry(), nullptr);
    EXPECT_EQ(object.lockFramePixelData(0).entry(), nullptr);

    // Null has to be accepted and ignored.
    deleteWaveformData(nullptr);
    PixelDataCache::destroy();
    EXPECT_EQ(PixelDataCache::instance(), nullptr);
}
