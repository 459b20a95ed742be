// The markers of a volume: records, their edit state and the one
// dataChanged() per acting change.
#include "MarkerData.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

// Radius 3, line width 1 and these two points are what the cases below expect to find in a record
// that a change left alone. The marker is created with new, and the tests pass it straight to
// addMarker().
Marker3D *twoPointMarker(const QString &text)
{
    auto *marker = new Marker3D(MarkerProperties(3.0f, Qt::green, text, 1.0f));
    marker->addPoint(QVector3D(1, 2, 3));
    marker->addPoint(QVector3D(4, 5, 6));
    return marker;
}

} // namespace

// Pins down how bad indexes are treated: a bad selection becomes -1 instead of being clamped to
// the nearest point, and a bad setPoint() is ignored.
TEST(Marker3DTest, StartsNewAndKeepsIndexesInsideItsPoints)
{
    Marker3D marker(MarkerProperties(1.5f, Qt::red, QStringLiteral("a"), 2.0f));
    EXPECT_EQ(marker.state(), MarkerState::New);
    EXPECT_TRUE(marker.points().isEmpty());
    EXPECT_EQ(marker.selectedPoint(), -1);
    EXPECT_EQ(marker.properties().radius, 1.5f);
    EXPECT_EQ(marker.properties().color, QColor(Qt::red));
    EXPECT_EQ(marker.properties().text, QStringLiteral("a"));
    EXPECT_EQ(marker.properties().lineWidth, 2.0f);

    marker.addPoint(QVector3D(1, 1, 1));
    marker.addPoint(QVector3D(2, 2, 2));
    // A valid selection comes first, so that the following call with 2, one past the end, is seen
    // to reset it and not just to leave it at -1.
    marker.setSelectedPoint(1);
    EXPECT_EQ(marker.selectedPoint(), 1);
    marker.setSelectedPoint(2);
    EXPECT_EQ(marker.selectedPoint(), -1);
    marker.setSelectedPoint(-5);
    EXPECT_EQ(marker.selectedPoint(), -1);
    // Index 2 equals the number of points; it must neither append a point nor change one.
    marker.setPoint(2, QVector3D(9, 9, 9));
    marker.setPoint(-1, QVector3D(9, 9, 9));
    EXPECT_EQ(marker.points(), (QList<QVector3D>{QVector3D(1, 1, 1), QVector3D(2, 2, 2)}));
    marker.setPoint(1, QVector3D(7, 7, 7));
    EXPECT_EQ(marker.points().at(1), QVector3D(7, 7, 7));
}

// Each case starts from two two-point records "a" and "b" (the empty case
// clears them first) and names how many dataChanged() its change emits.
TEST(MarkerDataTest, EachActingChangeEmitsOnceAndBadIndexesNothing)
{
    struct Case
    {
        const char *name;
        // Runs after the signal spy is attached, so every dataChanged() it causes is counted.
        std::function<void(MarkerData &)> change;
        int emitted;
        // May be empty where the signal count says enough; the loop tests it before calling.
        std::function<void(MarkerData &)> check;
    };
    // The points twoPointMarker() creates. The lambdas capture a copy to show that a record kept
    // them.
    const QList<QVector3D> original{QVector3D(1, 2, 3), QVector3D(4, 5, 6)};
    // What decides about the signal is the record index, not whether anything changed. Point 5 of
    // record 0 leaves the points as they were and still emits once, while any change to record 2
    // or -1 emits nothing. The selected index is stored unchecked and always announced in these
    // cases, and clear() emits on an empty list too, hence 2 for two calls.
    const Case cases[] = {
        {"remove at count", [](MarkerData &d) { d.removeMarker(2); }, 0,
         [](MarkerData &d) { EXPECT_EQ(d.count(), 2); }},
        {"remove at -1", [](MarkerData &d) { d.removeMarker(-1); }, 0,
         [](MarkerData &d) { EXPECT_EQ(d.count(), 2); }},
        {"remove first", [](MarkerData &d) { d.removeMarker(0); }, 1,
         [](MarkerData &d) {
             // A fatal assertion leaves just this lambda, which is enough to keep marker(0) from
             // being dereferenced when the count is wrong.
             ASSERT_EQ(d.count(), 1);
             EXPECT_EQ(d.marker(0)->properties().text, QStringLiteral("b"));
         }},
        {"point index 5 of two", [](MarkerData &d) { d.setMarkerPoint(0, 5, QVector3D(9, 9, 9)); }, 1,
         [original](MarkerData &d) { EXPECT_EQ(d.marker(0)->points(), original); }},
        {"point of no record", [](MarkerData &d) { d.setMarkerPoint(2, 0, QVector3D(9, 9, 9)); }, 0,
         [original](MarkerData &d) { EXPECT_EQ(d.marker(1)->points(), original); }},
        {"second point", [](MarkerData &d) { d.setMarkerPoint(1, 1, QVector3D(9, 9, 9)); }, 1,
         [](MarkerData &d) { EXPECT_EQ(d.marker(1)->points().at(1), QVector3D(9, 9, 9)); }},
        {"text", [](MarkerData &d) { d.setMarkerText(1, QStringLiteral("c")); }, 1,
         [](MarkerData &d) { EXPECT_EQ(d.marker(1)->properties().text, QStringLiteral("c")); }},
        {"text of no record", [](MarkerData &d) { d.setMarkerText(-1, QStringLiteral("c")); }, 0, nullptr},
        {"radius", [](MarkerData &d) { d.setMarkerRadius(0, 0.25f); }, 1,
         [](MarkerData &d) { EXPECT_EQ(d.marker(0)->properties().radius, 0.25f); }},
        {"radius of no record", [](MarkerData &d) { d.setMarkerRadius(2, 0.25f); }, 0,
         [](MarkerData &d) { EXPECT_EQ(d.marker(1)->properties().radius, 3.0f); }},
        {"colour", [](MarkerData &d) { d.setMarkerColor(0, Qt::blue); }, 1,
         [](MarkerData &d) { EXPECT_EQ(d.marker(0)->properties().color, QColor(Qt::blue)); }},
        {"colour of no record", [](MarkerData &d) { d.setMarkerColor(7, Qt::blue); }, 0, nullptr},
        {"line width", [](MarkerData &d) { d.setMarkerLineWidth(1, 4.0f); }, 1,
         [](MarkerData &d) { EXPECT_EQ(d.marker(1)->properties().lineWidth, 4.0f); }},
        {"line width of no record", [](MarkerData &d) { d.setMarkerLineWidth(-3, 4.0f); }, 0, nullptr},
        {"selected index unchecked", [](MarkerData &d) { d.setSelectedIndex(7); }, 1,
         [](MarkerData &d) {
             EXPECT_EQ(d.selectedIndex(), 7);
             // An index without a record yields a null pointer, so a stored selection cannot be
             // assumed to name a marker.
             EXPECT_EQ(d.marker(7), nullptr);
         }},
        {"add", [](MarkerData &d) { d.addMarker(new Marker3D(MarkerProperties())); }, 1,
         [](MarkerData &d) { EXPECT_EQ(d.count(), 3); }},
        {"clear", [](MarkerData &d) { d.clear(); }, 1, [](MarkerData &d) { EXPECT_EQ(d.count(), 0); }},
        {"clear when empty",
         [](MarkerData &d) {
             d.clear();
             d.clear();
         },
         2, [](MarkerData &d) { EXPECT_EQ(d.count(), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case keeps the selection and the records of one case out of the next.
        MarkerData data;
        data.addMarker(twoPointMarker(QStringLiteral("a")));
        data.addMarker(twoPointMarker(QStringLiteral("b")));
        // Attached after the two records are in, because addMarker() emits as well and would raise
        // every count by two.
        QSignalSpy changed(&data, &MarkerData::dataChanged);
        c.change(data);
        EXPECT_EQ(changed.count(), c.emitted);
        if (c.check)
            c.check(data);
    }
}

// Covers what a caller holding an index or a list must know: clear() does not reset the selection,
// and markers() returns pointers to the same records, not duplicates.
TEST(MarkerDataTest, SelectionOutlivesClearAndRecordsAreShared)
{
    MarkerData data;
    // An empty object has no selection, and asking it for record 0 gives null.
    EXPECT_EQ(data.selectedIndex(), -1);
    EXPECT_EQ(data.count(), 0);
    EXPECT_EQ(data.marker(0), nullptr);
    data.addMarker(twoPointMarker(QStringLiteral("a")));
    data.addMarker(twoPointMarker(QStringLiteral("b")));
    data.setSelectedIndex(1);

    // The copy shares the records with the list.
    const QList<Marker3D *> copy = data.markers();
    // Pointers are compared here, not contents. This happens before clear(), and the copied list
    // is not used after it.
    ASSERT_EQ(copy.size(), 2);
    EXPECT_EQ(copy.at(1), data.marker(1));

    data.clear();
    // The selection still says 1 although the list is empty, so code that looks up the selected
    // marker has to check for null.
    EXPECT_EQ(data.selectedIndex(), 1);
    EXPECT_EQ(data.marker(data.selectedIndex()), nullptr);
}
