/*
 * Checks how a Series orders its image frames and answers queries about them. Kind 0 is the
 * natural order, in which objects were added or key frames listed; kind 1 is the spatial order,
 * which prepareFrameSequence(1) must build before it can be queried. Slices that share a location
 * are dealt out over parallel stacks, called groups. A case fills an empty series, builds the
 * sequence, then compares UIDs, positions, spacings and cache keys with literals. A built sequence
 * ignores objects added later until resetDerivedSequences() drops it, whereas a failed build is
 * tried afresh on the next call.
 */
#include "SeriesFixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cmath>
#include <functional>
#include <limits>

using namespace SeriesFixtures;

namespace {

// NaN compares unequal even to itself, so results that should be NaN are tested with std::isnan
// rather than EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

struct SequenceCase
{
    const char *name;
    // Returns void because the fatal ASSERT_ macros of GoogleTest can only be used in functions
    // that return nothing.
    std::function<void(Series &series)> run;
};

// Gives each case a series of its own, so sequences built in one cannot leak into the next. A
// failed ASSERT_ returns from that case's lambda only, and the loop goes on; the trace adds the
// case name to the failure message.
void runCases(const std::vector<SequenceCase> &cases)
{
    for (const SequenceCase &c : cases) {
        SCOPED_TRACE(c.name);
        Series series(QStringLiteral("UID"), QWeakPointer<Study>());
        c.run(series);
    }
}

// The default instance number makes slices tie on it, so a case that leaves it out depends on
// position alone. Cases with several slices at one location pass it, as it decides which stack a
// slice joins.
void addAxial(Series &series, const QString &uid, double z, int instanceNumber = 1)
{
    series.addObject(imageObject(uid, axialAt(z), instanceNumber));
}

// A volume key without the digest of the series' files it names.
QString keyShape(const Series &series, const QString &key)
{
    // Works on a copy because QString::remove edits in place. What remains can be compared with a
    // literal: "UID#3#1_v" is the UID, three slices per stack, stack 1 and the caller's suffix.
    QString shape = key;
    return shape.remove(QLatin1Char('@') + series.filesKey());
}

// Reads one stack front to back as UIDs, so an order can be compared in one line. A missing
// sequence or group has a frame count of 0 and gives an empty list.
QStringList stack(const Series &series, int kind, int group)
{
    QStringList uids;
    for (int i = 0; i < series.frameCount(kind, group); ++i)
        uids << uidOf(series, kind, i, group);
    return uids;
}

// Fails the build, leaves no sequence, and is tried again once mended.
void expectFailsThenRetries(Series &series, const std::function<void()> &mend)
{
    // The queries after a failed build must give zero counts and a null object, not a half-built
    // sequence.
    EXPECT_FALSE(series.prepareFrameSequence(1));
    EXPECT_FALSE(series.hasFrameSequence(1));
    EXPECT_EQ(series.groupCount(1), 0);
    EXPECT_EQ(series.frameCount(1, 0), 0);
    EXPECT_EQ(series.frameEntry(1, 0, 0).object, nullptr);
    // Asking again without a change must fail again: the first attempt may not leave anything that
    // passes for a finished sequence.
    EXPECT_FALSE(series.prepareFrameSequence(1));
    // No resetDerivedSequences() comes between the mend and the next build, so a failure must not
    // be remembered either.
    mend();
    EXPECT_TRUE(series.prepareFrameSequence(1));
    EXPECT_TRUE(series.hasFrameSequence(1));
}

} // namespace

TEST(FrameSequence, EdgeCases)
{
    runCases({
        {"CT at 10, 30, 20", [](Series &s) {
             // Added out of spatial order, so that the natural order (a, b, c) and the spatial one
             // (b, c, a) differ and cannot be mistaken for each other.
             addAxial(s, QStringLiteral("a"), 10.0);
             addAxial(s, QStringLiteral("b"), 30.0);
             addAxial(s, QStringLiteral("c"), 20.0);
             EXPECT_TRUE(s.prepareFrameSequence(0));
             // Kind 0 needs no building and reports success; kind 2 cannot be built.
             EXPECT_FALSE(s.prepareFrameSequence(2));
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(s.groupCount(1), 1);
             // The spatial sequence runs from the highest position to the lowest: 30, 20, 10.
             EXPECT_EQ(stack(s, 1, 0), QStringList({"b", "c", "a"}));
             EXPECT_EQ(s.sequenceFirstPosition(1), 30.0);
             EXPECT_EQ(s.sequenceLastPosition(1), 10.0);
             // First and last positions belong to the built sequence; for the natural order the
             // answer is 0, although its first slice lies at 10.
             EXPECT_EQ(s.sequenceFirstPosition(0), 0.0);
             // Spacing is the second slice's position minus the first's, with its sign: 20 - 30 =
             // -10 in the spatial order, 30 - 10 = 20 in the natural one.
             EXPECT_EQ(s.sliceSpacing(1, 0), -10.0);
             EXPECT_EQ(s.sliceSpacing(0, 0), 20.0);
             // A group that does not exist gives 0, but an unknown kind gives NaN.
             EXPECT_EQ(s.sliceSpacing(1, 1), 0.0);
             EXPECT_TRUE(std::isnan(s.sliceSpacing(3, 0)));
             // Natural order untouched; the built sequence is kept.
             EXPECT_EQ(stack(s, 0, 0), QStringList({"a", "b", "c"}));
             // The new slice shows up in the natural order at once, while the second prepare call
             // returns true without rebuilding, so the sequence still has three frames.
             addAxial(s, QStringLiteral("d"), 40.0);
             EXPECT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(s.frameCount(1, 0), 3);
             // Drops the spatial sequence only; the natural order stays, now with four frames.
             s.resetDerivedSequences();
             EXPECT_FALSE(s.hasFrameSequence(1));
             EXPECT_TRUE(s.hasFrameSequence(0));
             EXPECT_EQ(s.frameCount(0, 0), 4);
         }},
        {"six objects at three locations", [](Series &s) {
             // At each location the slices are ranked by instance number, and rank n goes to stack
             // n. At 9 the numbers are 3 and 8, at 5 they are 1 and 6, at 0 they are 2 and 5, so
             // stack 0 gets 3, 1, 2 and stack 1 gets 8, 6, 5.
             addAxial(s, QStringLiteral("z0-n5"), 0.0, 5);
             addAxial(s, QStringLiteral("z5-n1"), 5.0, 1);
             addAxial(s, QStringLiteral("z0-n2"), 0.0, 2);
             addAxial(s, QStringLiteral("z9-n8"), 9.0, 8);
             addAxial(s, QStringLiteral("z5-n6"), 5.0, 6);
             addAxial(s, QStringLiteral("z9-n3"), 9.0, 3);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             ASSERT_EQ(s.groupCount(1), 2);
             EXPECT_EQ(stack(s, 1, 0), QStringList({"z9-n3", "z5-n1", "z0-n2"}));
             EXPECT_EQ(stack(s, 1, 1), QStringList({"z9-n8", "z5-n6", "z0-n5"}));
             EXPECT_EQ(keyShape(s, s.frameCacheKey(0, 1, QStringLiteral("_v"))), QStringLiteral("UID#3#1_v"));
         }},
        {"sizes (2, 2, 1)", [](Series &s) {
             // Stacks need the same number of slices at every location. With one slice at 2.0
             // against two elsewhere the build fails; adding c2 makes the sizes (2, 2, 2) and
             // gives two stacks.
             addAxial(s, QStringLiteral("a1"), 0.0, 1);
             addAxial(s, QStringLiteral("a2"), 0.0, 2);
             addAxial(s, QStringLiteral("b1"), 1.0, 1);
             addAxial(s, QStringLiteral("b2"), 1.0, 2);
             addAxial(s, QStringLiteral("c1"), 2.0, 1);
             expectFailsThenRetries(s, [&s] { addAxial(s, QStringLiteral("c2"), 2.0, 2); });
             EXPECT_EQ(s.groupCount(1), 2);
         }},
        {"locations 0.0005 apart", [](Series &s) {
             // A difference of 0.0005 is within the tolerance of 0.001, so both slices count as
             // being at one location.
             addAxial(s, QStringLiteral("a"), 0.0, 1);
             addAxial(s, QStringLiteral("b"), 0.0005, 2);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             // One position, so one slice in each of two stacks.
             EXPECT_EQ(s.groupCount(1), 2);
             EXPECT_EQ(s.frameCount(1, 0), 1);
             // With more than one stack the key names the stack even when it is number 0;
             // otherwise the two stacks' volumes would share a key.
             EXPECT_EQ(keyShape(s, s.frameCacheKey(0, 0, QString())), QStringLiteral("UID#1#0"));
         }},
        {"locations 0.002 apart", [](Series &s) {
             // Just beyond the tolerance, so these are two locations in a single stack.
             addAxial(s, QStringLiteral("a"), 0.0, 1);
             addAxial(s, QStringLiteral("b"), 0.002, 2);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(s.groupCount(1), 1);
             EXPECT_EQ(stack(s, 1, 0), QStringList({"b", "a"}));
         }},
        {"the group key is the first entry of a group", [](Series &s) {
             // 0.0008 steps: each within 0.001 of the previous one, but the
             // third is 0.0016 from the first.
             addAxial(s, QStringLiteral("a"), 0.0016, 1);
             // Sorted from the top, b is 0.0008 from a and joins it; c is 0.0016 from a and opens
             // a new group, which d joins. That gives {a, b} and {c, d}, hence two stacks.
             // Comparing neighbours instead would chain the four into one location and give four
             // stacks.
             addAxial(s, QStringLiteral("b"), 0.0008, 2);
             addAxial(s, QStringLiteral("c"), 0.0, 3);
             addAxial(s, QStringLiteral("d"), -0.0008, 4);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(s.groupCount(1), 2);
             EXPECT_EQ(stack(s, 1, 0), QStringList({"a", "c"}));
         }},
        {"findFrame of (UID, 3) on an object with 2 frames", [](Series &s) {
             addAxial(s, QStringLiteral("single"), 0.0);
             s.addObject(imageObject(QStringLiteral("two"), axialAt(1.0), 2, 2));
             // Starts from values no lookup returns, so the checks at the end can only pass on
             // what findFrame wrote.
             int index = -9, group = -9, frame = -9;
             // Frames count from 0, so an object with two frames has 0 and 1; both 2 and 3 are out
             // of range.
             EXPECT_FALSE(s.findFrame(0, DicomFrameRef(QStringLiteral("two"), 3), index, group, frame));
             EXPECT_FALSE(s.findFrame(0, DicomFrameRef(QStringLiteral("two"), 2), index, group, frame));
             // The frame exists, but the spatial sequence has not been built, so there is nowhere
             // to find it.
             EXPECT_FALSE(s.findFrame(1, DicomFrameRef(QStringLiteral("two"), 0), index, group, frame));
             EXPECT_FALSE(s.findFrame(0, DicomFrameRef(QStringLiteral("none"), 0), index, group, frame));
             ASSERT_TRUE(s.findFrame(0, DicomFrameRef(QStringLiteral("two"), 1), index, group, frame));
             // The object takes a single entry at index 1, and the frame within it comes back
             // separately.
             EXPECT_EQ(index, 1);
             EXPECT_EQ(group, 0);
             EXPECT_EQ(frame, 1);
         }},
        {"a tie goes to the first", [](Series &s) {
             addAxial(s, QStringLiteral("a"), 10.0);
             addAxial(s, QStringLiteral("b"), 30.0);
             addAxial(s, QStringLiteral("c"), 20.0);
             // 15 is 5 away from both a (index 0) and c (index 2); the lower index wins.
             EXPECT_EQ(s.nearestFrameIndex(0, QVector3D(0, 0, 15), 0), 0);
             EXPECT_EQ(s.nearestFrameIndex(0, QVector3D(0, 0, 29), 0), 1);
             EXPECT_EQ(s.nearestFrameIndexByLocation(0, 15.0, 0), 0);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             // In the sequence 30, 20, 10 the point at 25 ties between indexes 0 and 1. The x and
             // y offsets do not change which slice is nearest.
             EXPECT_EQ(s.nearestFrameIndex(1, QVector3D(5, 5, 25), 0), 0);
             EXPECT_EQ(s.nearestFrameIndex(1, QVector3D(5, 5, 15), 0), 1);
             // There is no limit on distance: a point far below the stack still gets the last
             // slice.
             EXPECT_EQ(s.nearestFrameIndex(1, QVector3D(5, 5, -100), 0), 2);
             EXPECT_EQ(s.nearestFrameIndexByLocation(1, 25.0, 0), 0);
             EXPECT_EQ(s.nearestFrameIndexByLocation(1, 11.0, 0), 2);
             EXPECT_EQ(s.nearestFrameIndex(2, QVector3D(), 0), -1);
             EXPECT_EQ(s.nearestFrameIndexByLocation(2, 0.0, 0), -1);
         }},
        {"UID#40_x and UID#40#1_x", [](Series &s) {
             // Only a first argument of 0 gives a key here; 1 and 2 give an empty one, even after
             // the sequence is built.
             EXPECT_TRUE(s.frameCacheKey(1, 0, QStringLiteral("_x")).isEmpty());
             for (int i = 0; i < 40; ++i)
                 addAxial(s, QStringLiteral("a%1").arg(i), i, 1);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             // A single stack leaves the stack number out of the key, unlike the "#1" once there
             // are two.
             EXPECT_EQ(keyShape(s, s.frameCacheKey(0, 0, QStringLiteral("_x"))), QStringLiteral("UID#40_x"));
             EXPECT_TRUE(s.frameCacheKey(1, 0, QStringLiteral("_x")).isEmpty());
             EXPECT_TRUE(s.frameCacheKey(2, 0, QStringLiteral("_x")).isEmpty());
             // Without this the sequence of 40 slices would be kept and the second set, at the
             // same positions with instance number 2, would never form stack 1.
             s.resetDerivedSequences();
             for (int i = 0; i < 40; ++i)
                 addAxial(s, QStringLiteral("b%1").arg(i), i, 2);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(keyShape(s, s.frameCacheKey(0, 1, QStringLiteral("_x"))), QStringLiteral("UID#40#1_x"));
         }},
        {"setKeyFrames with a missing object", [](Series &s) {
             addAxial(s, QStringLiteral("a"), 0.0);
             addAxial(s, QStringLiteral("b"), 1.0);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             // One unknown reference rejects the whole list: the natural order stays as it was,
             // though the spatial sequence already built is dropped.
             EXPECT_FALSE(s.setKeyFrames({DicomFrameRef(QStringLiteral("b"), 0),
                                          DicomFrameRef(QStringLiteral("gone"), 0)}));
             EXPECT_FALSE(s.hasFrameSequence(1));
             EXPECT_EQ(stack(s, 0, 0), QStringList({"a", "b"}));
             EXPECT_EQ(s.firstFrameRef(), DicomFrameRef(QStringLiteral("a"), 0));

             // An accepted list replaces the natural order, in the order given. Frame -1 stands
             // for the object as a whole rather than one of its frames.
             ASSERT_TRUE(s.setKeyFrames({DicomFrameRef(QStringLiteral("b"), 0),
                                         DicomFrameRef(QStringLiteral("a"), -1)}));
             EXPECT_EQ(stack(s, 0, 0), QStringList({"b", "a"}));
             EXPECT_EQ(s.frameEntry(0, 0, 0).frame, 0);
             EXPECT_EQ(s.frameEntry(0, 2, 0).object, nullptr);
             EXPECT_EQ(s.firstFrameRef(), DicomFrameRef(QStringLiteral("b"), 0));
             EXPECT_EQ(s.imageFrameRef(1), DicomFrameRef(QStringLiteral("a"), -1));
             EXPECT_EQ(s.imageFrameRef(2), DicomFrameRef());
             // As entry 1 names no frame of its own, the frame passed by the caller is used.
             EXPECT_EQ(s.frameRef(0, 1, 0, 4), DicomFrameRef(QStringLiteral("a"), 4));
             ASSERT_TRUE(s.prepareFrameSequence(1));
             // The spatial sequence is built from the key frames and sorted by position; entry b
             // keeps its frame number 0.
             EXPECT_EQ(stack(s, 1, 0), QStringList({"b", "a"}));
             EXPECT_EQ(s.frameEntry(1, 0, 0).frame, 0);
         }},
        {"localizers never enter the spatial sequence", [](Series &s) {
             addAxial(s, QStringLiteral("a"), 0.0);
             // At 50 the scout would head the sequence if it were let in. It still counts as an
             // image and stays in the natural order.
             DicomObject *scout = imageObject(QStringLiteral("scout"), axialAt(50.0));
             scout->imagePixelInfo().isLocalizer = true;
             s.addObject(scout);
             addAxial(s, QStringLiteral("b"), 1.0);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(stack(s, 1, 0), QStringList({"b", "a"}));
             EXPECT_EQ(s.frameCount(0, 0), 3);
             EXPECT_EQ(s.imageCount(), 3);
         }},
        {"one multi-frame object", [](Series &s) {
             // When a series consists of one multi-frame object, each frame becomes an entry of
             // its own, as if it were a separate slice.
             s.addObject(multiFrameObject(QStringLiteral("mf"), 5));
             ASSERT_TRUE(s.isSingleMultiFrameVolume());
             const QVector<DicomFrameEntry> natural = s.naturalFrameEntries();
             ASSERT_EQ(natural.size(), 5);
             EXPECT_EQ(natural.at(3).frame, 3);
             EXPECT_EQ(s.imageCount(), 5);
             EXPECT_EQ(s.frameCount(0, 0), 5);
             EXPECT_EQ(s.frameEntry(0, 4, 0).frame, 4);
             EXPECT_EQ(s.frameEntry(0, 0, 1).object, nullptr);
             EXPECT_EQ(s.imageFrameRef(2), DicomFrameRef(QStringLiteral("mf"), 2));
             EXPECT_EQ(s.imageFrameRef(5), DicomFrameRef());
             int index = -1, group = -1, frame = -1;
             ASSERT_TRUE(s.findFrame(0, DicomFrameRef(QStringLiteral("mf"), 3), index, group, frame));
             EXPECT_EQ(index, 3);
             // The entry already stands for frame 3, so the frame within the entry is 0. An object
             // among others gives the opposite split: one index, with the frame counted inside it.
             EXPECT_EQ(frame, 0);
             EXPECT_EQ(s.nearestFrameIndex(0, QVector3D(0, 0, 2.2f), 0), 2);
             // Before the sort: the slice thickness, as no spacing between
             // frames was computed.
             EXPECT_EQ(s.sliceSpacing(1, 0), 1.0);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             ASSERT_TRUE(s.findFrame(1, DicomFrameRef(QStringLiteral("mf"), 3), index, group, frame));
             EXPECT_EQ(index, 1);  // frames 4, 3, 2, 1, 0
             EXPECT_EQ(s.sliceSpacing(1, 0), -1.0);
             EXPECT_EQ(s.sequenceFirstPosition(1), 4.0);
             const ImageFrameInfo info = s.frameInfo(1, 0, 0, 0);
             // The first entry is now frame 4, and its instance number is the frame number plus
             // one.
             EXPECT_EQ(info.instanceNumber, 5);
             EXPECT_EQ(info.frameCount, 1);
             EXPECT_EQ(info.size, QSize(64, 64));
             // The entry holds one frame, so asking for a second gives an empty description.
             EXPECT_EQ(s.frameInfo(1, 0, 0, 1).size, QSize());
             // The frames lie at 0 to 4 along z, so the middle of the volume is at 2.
             const QVector3D centre = s.volumeCenter(1);
             EXPECT_FLOAT_EQ(centre.x(), 0.0f);
             EXPECT_FLOAT_EQ(centre.y(), 0.0f);
             EXPECT_FLOAT_EQ(centre.z(), 2.0f);
         }},
        {"slice spacing needs two sized, parallel frames", [](Series &s) {
             addAxial(s, QStringLiteral("a"), 0.0);
             Plane tilted = axialAt(2.0);
             // Still a unit vector, but tilted by nearly 6 degrees. The distance between planes
             // that are not parallel has no single value, so the spacing is 0.
             tilted.column = Vector3d(0.0, 0.995, 0.0998749);
             s.addObject(imageObject(QStringLiteral("tilted"), tilted));
             EXPECT_EQ(s.sliceSpacing(0, 0), 0.0);

             Series unsized(QStringLiteral("u"), QWeakPointer<Study>());
             unsized.addObject(imageObject(QStringLiteral("b"), axialAt(0.0)));
             DicomObject *headerless = imageObject(QStringLiteral("c"), axialAt(1.0));
             // Without columns the frame has no size, and the answer is NaN rather than the 0
             // given for tilted planes.
             headerless->imagePixelInfo().columns = 0;
             unsized.addObject(headerless);
             EXPECT_TRUE(std::isnan(unsized.sliceSpacing(0, 0)));
         }},
        {"orientation matrix", [](Series &s) {
             double matrix[16];
             // A filler value shows that an empty series returns false without writing to the
             // first element.
             std::fill(matrix, matrix + 16, 7.0);
             EXPECT_FALSE(s.orientationMatrix(matrix));
             EXPECT_EQ(matrix[0], 7.0);
             Plane plane = axialAt(0.0);
             plane.row = Vector3d(0.0, 1.0, 0.0);
             plane.column = Vector3d(0.0, 0.0, -1.0);
             s.addObject(imageObject(QStringLiteral("sag"), plane));
             ASSERT_TRUE(s.orientationMatrix(matrix));
             // Row by row, with the directions in the columns: the first is the row direction (0,
             // 1, 0), the second the column direction (0, 0, -1), the third their cross product
             // (-1, 0, 0).
             const double expected[16] = {0, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1};
             for (int i = 0; i < 16; ++i)
                 EXPECT_EQ(matrix[i], expected[i]) << i;
         }},
        {"frame descriptions", [](Series &s) {
             DicomObject *object = imageObject(QStringLiteral("a"), axialAt(0.0), 12);
             // Rows are the height and columns the width, so 8 rows by 16 columns must come back
             // as QSize(16, 8).
             object->imagePixelInfo().overlayRows = 8;
             object->imagePixelInfo().overlayColumns = 16;
             object->imagePixelInfo().overlayOrigin = QPoint(2, 3);
             object->imagePixelInfo().sliceLocation = 4.5f;
             object->imagePixelInfo().hasSliceLocation = true;
             s.addObject(object);
             DicomObject *unnumbered = imageObject(QStringLiteral("b"), axialAt(1.0));
             // An empty image number is reported as -1, which is also what an index past the end
             // gives.
             unnumbered->setImageNumber(QString());
             s.addObject(unnumbered);
             const ImageFrameInfo info = s.frameInfo(0, 0, 0, 0);
             EXPECT_EQ(info.instanceNumber, 12);
             EXPECT_EQ(info.overlaySize, QSize(16, 8));
             EXPECT_EQ(info.overlayOrigin, QPoint(2, 3));
             EXPECT_EQ(info.sliceLocation, 4.5f);
             EXPECT_EQ(info.bitsStored, 12);
             EXPECT_FLOAT_EQ(info.attributes.pixelSpacing, 0.5f);
             EXPECT_EQ(s.frameInfo(0, 1, 0, 0).instanceNumber, -1);
             EXPECT_TRUE(std::isnan(s.frameInfo(0, 1, 0, 0).sliceLocation));
             EXPECT_FALSE(s.frameInfo(0, 1, 0, 0).overlaySize.isValid());
             EXPECT_FALSE(s.frameInfo(0, 2, 0, 0).size.isValid());
             EXPECT_EQ(s.frameInfo(0, 2, 0, 0).instanceNumber, -1);
         }},
    });
}

TEST(FrameSequence, BadGeometry)
{
    const Vector3d nanRow(NaN, 0.0, 0.0);
    const Vector3d infRow(Inf, 0.0, 0.0);
    const Vector3d zero(0.0, 0.0, 0.0);
    struct OrientationCase
    {
        const char *name;
        Vector3d row;
        Vector3d column;
    };
    // None of these directions defines a plane: a component is not finite, or the cross product of
    // row and column is zero and leaves no normal to sort along.
    const OrientationCase orientations[] = {
        {"NaN row", nanRow, Vector3d(0.0, 1.0, 0.0)},
        {"infinite row", infRow, Vector3d(0.0, 1.0, 0.0)},
        {"all-zero orientation", zero, zero},
        {"parallel row and column", Vector3d(1.0, 0.0, 0.0), Vector3d(1.0, 0.0, 0.0)},
    };
    for (const OrientationCase &c : orientations) {
        SCOPED_TRACE(c.name);
        Series s(QStringLiteral("UID"), QWeakPointer<Study>());
        addAxial(s, QStringLiteral("a"), 0.0);
        Plane plane = axialAt(1.0);
        plane.row = c.row;
        plane.column = c.column;
        DicomObject *broken = imageObject(QStringLiteral("broken"), plane);
        s.addObject(broken);
        addAxial(s, QStringLiteral("c"), 2.0);
        // The slice position is a field of its own, so it is written along with the directions. At
        // 1.0 the mended slice sorts between c at 2 and a at 0.
        expectFailsThenRetries(s, [broken] {
            broken->imagePixelInfo().rowDirection = Vector3d(1.0, 0.0, 0.0);
            broken->imagePixelInfo().columnDirection = Vector3d(0.0, 1.0, 0.0);
            broken->imagePixelInfo().slicePosition = 1.0;
        });
        EXPECT_EQ(stack(s, 1, 0), QStringList({"c", "broken", "a"}));
    }

    runCases({
        {"slices at one position: one slice per stack", [](Series &s) {
             // The instance numbers run 3, 2, 1, so t2 has the lowest and opens stack 0. A stack
             // of one slice has no neighbour to measure to, hence the spacing of 0.
             for (int i = 0; i < 3; ++i)
                 addAxial(s, QStringLiteral("t%1").arg(i), 5.0, 3 - i);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(s.groupCount(1), 3);
             EXPECT_EQ(uidOf(s, 1, 0, 0), QStringLiteral("t2"));
             EXPECT_EQ(s.sliceSpacing(1, 0), 0.0);
         }},
        {"NaN and infinite positions fail the build", [](Series &s) {
             addAxial(s, QStringLiteral("a"), 0.0);
             addAxial(s, QStringLiteral("nan"), NaN);
             addAxial(s, QStringLiteral("inf"), Inf);
             DicomObject *nan = s.object(QStringLiteral("nan"));
             DicomObject *inf = s.object(QStringLiteral("inf"));
             // Both objects have to be mended, each in its position and in the slice position used
             // for sorting.
             expectFailsThenRetries(s, [nan, inf] {
                 nan->imagePixelInfo().position.z = 1.0;
                 nan->imagePixelInfo().slicePosition = 1.0;
                 inf->imagePixelInfo().position.z = 2.0;
                 inf->imagePixelInfo().slicePosition = 2.0;
             });
             EXPECT_EQ(stack(s, 1, 0), QStringList({"inf", "nan", "a"}));
         }},
        {"sort keys that are not numbers go last", [](Series &s) {
             // Enough entries for the sort to partition; every third key is
             // NaN or infinite while the planes themselves are sound.
             for (int i = 0; i < 90; ++i) {
                 DicomObject *object = imageObject(QStringLiteral("o%1").arg(i), axialAt(i), 1);
                 // Marks 30 of the 90 objects. NaN is neither less nor greater than any number, so
                 // a plain less-than would break the strict weak ordering that std::sort requires.
                 if (i % 3 == 1)
                     object->imagePixelInfo().slicePosition = NaN;
                 s.addObject(object);
             }
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(s.groupCount(1), 1);
             ASSERT_EQ(s.frameCount(1, 0), 90);
             // The 60 objects with a real key come first and the 30 without one follow.
             for (int i = 0; i < 60; ++i) {
                 const DicomObject *o = s.frameEntry(1, i, 0).object;
                 EXPECT_FALSE(std::isnan(o->slicePosition())) << i;
             }
             for (int i = 60; i < 90; ++i)
                 EXPECT_TRUE(std::isnan(s.frameEntry(1, i, 0).object->slicePosition())) << i;
         }},
        {"a crafted Number of Frames of 2147483647", [](Series &s) {
             // The frame count comes from the object's header. Making an entry per claimed frame
             // would take over two billion of them, so the object stays a single entry with frame
             // -1.
             s.addObject(imageObject(QStringLiteral("huge"), axialAt(0.0), 1,
                                     std::numeric_limits<int>::max()));
             QElapsedTimer timer;
             timer.start();
             EXPECT_FALSE(s.isSingleMultiFrameVolume());
             EXPECT_EQ(s.naturalFrameEntries().size(), 1);
             EXPECT_EQ(s.frameCount(0, 0), 1);
             EXPECT_EQ(s.imageCount(), 1);
             ASSERT_TRUE(s.prepareFrameSequence(1));
             EXPECT_EQ(s.frameEntry(1, 0, 0).frame, -1);
             EXPECT_EQ(s.nearestFrameIndex(1, QVector3D(0, 0, 3), 0), 0);
             EXPECT_EQ(s.nearestFrameIndexByLocation(1, 3.0, 0), 0);
             int index = 0, group = 0, frame = 0;
             // 2000000000 is below the claimed count, so the reference is found, and without
             // stepping through the frames.
             EXPECT_TRUE(s.findFrame(1, DicomFrameRef(QStringLiteral("huge"), 2000000000), index, group, frame));
             // A generous limit in milliseconds: it catches loops over the claimed frames, not a
             // slow machine.
             EXPECT_LT(timer.elapsed(), 20000);
         }},
        {"no frame without geometry wins the nearest frame", [zero](Series &s) {
             Plane flat = axialAt(0.0);
             flat.row = zero;
             s.addObject(imageObject(QStringLiteral("no orientation"), flat));
             Plane unspaced = axialAt(0.0);
             unspaced.pixelSpacing = 0.0f;
             s.addObject(imageObject(QStringLiteral("no spacing"), unspaced));
             s.addObject(imageObject(QStringLiteral("far"), axialAt(10.0)));
             // Both objects at 0 are nearer, but one has no orientation and the other no pixel
             // spacing, so the slice 10 away wins.
             EXPECT_EQ(s.nearestFrameIndex(0, QVector3D(0, 0, 0), 0), 2);
             // The slice location needs an orientation only.
             EXPECT_EQ(s.nearestFrameIndexByLocation(0, 0.0, 0), 1);
             // No distance to a NaN target can be compared, so there is no nearest frame at all.
             EXPECT_EQ(s.nearestFrameIndex(0, QVector3D(NaN, 0, 0), 0), -1);
             EXPECT_EQ(s.nearestFrameIndexByLocation(0, NaN, 0), -1);

             Series single(QStringLiteral("frames"), QWeakPointer<Study>());
             DicomObject *object = multiFrameObject(QStringLiteral("mf"), 3);
             // The value is cleared in the frame and in the object, so neither can supply it.
             // Frame 0 thus lacks an orientation and frame 1 a pixel spacing, which leaves frame
             // 2, though it is the farthest from the point.
             object->imagePixelInfo().frames[0].rowDirection = zero;
             object->imagePixelInfo().rowDirection = zero;
             object->imagePixelInfo().frames[1].pixelSpacing = 0.0f;
             object->imagePixelInfo().hasPixelSpacing = false;
             single.addObject(object);
             ASSERT_TRUE(single.isSingleMultiFrameVolume());
             EXPECT_EQ(single.nearestFrameIndex(0, QVector3D(0, 0, 0), 0), 2);
         }},
    });
}
