/*
 * Builds small studies in memory, or reads a sample DICOM directory, and checks how a study's
 * series appear as tiles: the text, tool tip and thumbnail a list model gives, the order a sorting
 * proxy puts them in, and the marks and pixels a delegate paints. Data runs from study to model to
 * proxy, and the delegate reads it through an index of either one. The proxy follows a change of
 * study only once the model's studyChanged is connected to it, so tests that check order connect
 * the two before setStudy. The sort choice lives in a settings store shared by the tests, so those
 * that depend on it reset it first. The macro must stand before the first include that brings in
 * QPixmapCache, because the header declares totalUsed() only when it is defined.
 */
#define Q_TEST_QPIXMAPCACHE // QPixmapCache::totalUsed()
#include "TileTestSupport.h"

#include "DicomDirReader.h"
#include "SeriesListModel.h"
#include "SeriesSortFilterProxyModel.h"
#include "SeriesViewDelegate.h"
#include "SettingsStore.h"
#include "StudyCollection.h"
#include "ThumbnailsLoadThreadContext.h"

#include <QListView>
#include <QPainter>
#include <QPixmapCache>
#include <QSignalSpy>

namespace {

// Registered during static initialization, before the tests run. GoogleTest takes ownership of the
// environment, so it must not be deleted here.
const auto *const s_cache = ::testing::AddGlobalTestEnvironment(new ThumbnailCacheEnvironment);

// A series whose counts the tile shows are given by the test.
class CountedSeries : public Series
{
public:
    CountedSeries(const QString &uid, const QWeakPointer<Study> &study) : Series(uid, study) {}
    // The arguments of both counts are ignored, so a test sets one number and gets it for whatever
    // the delegate asks about.
    int groupCount(int) const override { return groups; }
    int frameCount(int, int) const override { return frames; }
    int imageCount() const override { return images; }

    // With these defaults, one group and neither frames nor images, a tile shows no count text.
    int groups = 1;
    int frames = 0;
    int images = 0;
};

// The texts go into the series exactly as given, so a test can pass empty or malformed dates and
// times.
struct SeriesSpec
{
    QString description;
    QString date;
    QString time;
};

// Series are added in the order of the specs, and the tests rely on seriesAt(i) being the one made
// from specs.at(i). The caller must keep the returned pointer, since the series refer back to
// their study only weakly.
QSharedPointer<Study> studyOf(const QList<SeriesSpec> &specs)
{
    auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.826.0.1.3680043.10.999.21"), nullptr);
    for (int i = 0; i < specs.size(); ++i) {
        // The index ends the UID, which keeps series of one study distinct. Reports of a changed
        // series name it by this UID. The weak reference avoids an ownership cycle between study
        // and series.
        auto series = QSharedPointer<Series>(new CountedSeries(QStringLiteral("1.2.826.0.1.3680043.10.999.21.%1").arg(i),
                                                               study.toWeakRef()));
        series->setSeriesDescription(specs.at(i).description);
        series->setSeriesDate(specs.at(i).date);
        series->setSeriesTime(specs.at(i).time);
        Study::addSeries(study, series);
    }
    return study;
}

// Reads the display texts in the proxy's row order, so comparing the list checks the sorting
// itself.
QStringList shownDescriptions(const SeriesSortFilterProxyModel &proxy)
{
    QStringList texts;
    for (int row = 0; row < proxy.rowCount(); ++row)
        texts << proxy.index(row, 0).data().toString();
    return texts;
}

// Reaches a model index that the model would not hand out.
class IndexMaker : public SeriesListModel
{
public:
    // createIndex() is protected and checks no range, so a derived class can build an index for a
    // row that does not exist and hand it to data().
    QModelIndex forcedIndex(int row) const { return createIndex(row, 0); }
};

} // namespace

TEST(SeriesListModel, WithoutAStudyHasNoRowsAndSaysSo)
{
    IndexMaker model;
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.index(0, 0).isValid());
    EXPECT_EQ(model.data(model.forcedIndex(0)).toString(), "study was not set");
    EXPECT_FALSE(model.data(QModelIndex()).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal).isValid());

    QSignalSpy changed(&model, &SeriesListModel::studyChanged);
    model.setStudy(QSharedPointer<Study>());
    // Setting a null study on a model that has none still emits the signal once.
    EXPECT_EQ(changed.count(), 1);

    // A row beyond the study's series names no series.
    model.setStudy(studyOf({{"a", "", ""}}));
    // Row 5 of a study with one series: the study is there, so the answer differs from the one
    // given without a study.
    EXPECT_EQ(model.data(model.forcedIndex(5)).toString(), "invalid series");
}

TEST(SeriesListModel, ToolTipEscapesTheFilesTexts)
{
    const QSharedPointer<Study> study = studyOf({{"T2 <FLAIR> & more", "20240102", "100507"}});
    // The institution belongs to the study and the other texts to the series; the tool tip joins
    // both.
    study->setInstitutionName(QStringLiteral("St. <Mary>"));
    const QSharedPointer<Series> series = study->seriesAt(0);
    series->setModality(QStringLiteral("MR"));
    series->setBodyPartExamined(QStringLiteral("HEAD"));
    SeriesListModel model;
    model.setStudy(study);
    // The tool tip is rich text, so unescaped angle brackets from the data would be taken for
    // tags. Date and time are reformatted too: 20240102 becomes 2024-01-02 and 100507 becomes
    // 10:05:07.
    EXPECT_EQ(model.index(0, 0).data(Qt::ToolTipRole).toString(),
              "<b>Mod: </b>MR<br><b>Region: </b>HEAD<br><b>Date: </b>2024-01-02<br><b>Time: </b>10:05:07<br>"
              "<b>Institution: </b>St. &lt;Mary&gt;<br><b>Description: </b>T2 &lt;FLAIR&gt; &amp; more");
    // The display text stays unescaped, and a role the model does not serve yields an invalid
    // variant.
    EXPECT_EQ(model.index(0, 0).data().toString(), "T2 <FLAIR> & more");
    EXPECT_FALSE(model.index(0, 0).data(Qt::UserRole).isValid());
}

TEST(SeriesListModel, DecorationAskedOftenQueuesOneLoadPerSeries)
{
    auto *collection = new StudyCollection();
    ASSERT_TRUE(DicomUtils::createStudyListByDicomDir(dicomDirSample(), collection, nullptr));
    QSharedPointer<StudyCollection> owner(collection);
    // Takes the first study with at least three series, so that several loads have to queue.
    QSharedPointer<Study> study;
    for (int i = 0; i < collection->count() && !study; ++i) {
        if (collection->studyAt(i)->seriesCount() >= 3)
            study = collection->studyAt(i);
    }
    ASSERT_TRUE(study);
    const int rows = study->seriesCount();

    // The counter is shared by the whole process, so only its growth during this test is compared.
    const int begunBefore = ThumbnailsLoadThread::seriesBegun();
    SeriesListModel model;
    // Must exist before the first decoration request, or an early delivery would go uncounted.
    QSignalSpy delivered(&model, &QAbstractItemModel::dataChanged);
    model.setStudy(study);
    // Twenty requests per series: with three series, 60 requests may lead to three loads only.
    for (int pass = 0; pass < 20; ++pass) {
        for (int row = 0; row < rows; ++row) {
            const QImage image = model.index(row, 0).data(Qt::DecorationRole).value<QImage>();
            if (pass == 0) {
                // The placeholder at once, before any thumbnail arrived.
                EXPECT_EQ(image.size(), QSize(96, 96));
                EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
                EXPECT_TRUE(isOpaqueBlack(image));
            }
        }
    }
    // An upper bound rather than an exact count, because the loader may already have taken series
    // from the queue.
    EXPECT_LE(model.thumbnailContext()->pendingCount(), rows);
    // qWaitFor keeps the event loop running, which deliveries queued from the loader thread need
    // in order to arrive. It gives up after 60 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.count() >= rows; }, 60000));
    // Only when no loader is left are the counts below final; a surplus load could otherwise still
    // begin after they were read.
    ASSERT_TRUE(QTest::qWaitFor([] { return ThumbnailsLoadThread::liveCount() == 0; }, 60000));
    EXPECT_EQ(ThumbnailsLoadThread::seriesBegun() - begunBefore, rows);
    EXPECT_EQ(delivered.count(), rows);
    EXPECT_EQ(model.thumbnailContext()->pendingCount(), 0);
    for (int row = 0; row < rows; ++row) {
        EXPECT_FALSE(study->seriesAt(row)->thumbnail().isNull());
        // Stored now: asking again loads nothing.
        model.index(row, 0).data(Qt::DecorationRole);
    }
    EXPECT_EQ(model.thumbnailContext()->pendingCount(), 0);
    EXPECT_EQ(model.thumbnailContext()->runningLoader(), nullptr);
}

TEST(SeriesSortFilterProxyModel, OrdersByTimeOrDescriptionAndKeepsTheChoice)
{
    SettingsStore *settings = SettingsStore::instance();
    const QString key = QStringLiteral("Miscellaneous/Series_sort_key");
    // The descriptions mix upper and lower case so that the kind of comparison shows: ignoring
    // case, "b second" comes before "B third", while a case-sensitive sort would put "B third"
    // first.
    const QSharedPointer<Study> study = studyOf({
        {"b second", "20240102", "100507.5"},
        {"A first", "20240102", "100507.25"},
        {"c broken", "2024-13-45", "not a time"},
        {"B third", "20240101", "235959"},
    });
    SeriesListModel model;

    struct Case
    {
        QVariant stored; // invalid: absent
        int key;
    };
    // Only the exact text "SeriesName" selects key 0. A missing, empty, unknown or differently
    // cased value falls back to 1, the time order.
    const Case cases[] = {{QVariant(), 1}, {"SeriesTime", 1}, {"SeriesName", 0}, {"seriesname", 1}, {"", 1},
                          {"garbage", 1}};
    for (const Case &c : cases) {
        if (c.stored.isValid())
            settings->setValue(key, c.stored);
        else
            settings->remove(key);
        // A new proxy for each case, because the stored choice has to be in place before the proxy
        // is constructed.
        SeriesSortFilterProxyModel proxy;
        EXPECT_EQ(proxy.sortKey(), c.key) << c.stored.toString().toStdString();
    }

    settings->remove(key);
    SeriesSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Connected before setStudy, so that the signal it emits reaches the proxy.
    QObject::connect(&model, &SeriesListModel::studyChanged, &proxy, &SeriesSortFilterProxyModel::onStudyChanged);
    model.setStudy(study);
    // Time order: 10:05:07.25 before 10:05:07.5; an unreadable date takes
    // the place Qt gives an invalid date-time, without harm.
    const QStringList byTime = shownDescriptions(proxy);
    // The date outweighs the time of day: 23:59:59 on the 1st comes before 10:05:07 on the 2nd.
    // Where "c broken" lands is left open; the size check only makes sure that its row is kept.
    EXPECT_LT(byTime.indexOf("B third"), byTime.indexOf("A first"));
    EXPECT_LT(byTime.indexOf("A first"), byTime.indexOf("b second"));
    EXPECT_EQ(byTime.size(), 4);

    proxy.onSortByDescription();
    // Choosing an order also writes it to the settings, under the same names the cases above read
    // back.
    EXPECT_EQ(settings->value(key).toString(), "SeriesName");
    EXPECT_EQ(shownDescriptions(proxy), QStringList({"A first", "b second", "B third", "c broken"}));

    proxy.onSortByTime();
    EXPECT_EQ(settings->value(key).toString(), "SeriesTime");
    EXPECT_EQ(shownDescriptions(proxy), byTime);
}

// Series times arrive after the first sort, from the thumbnail thread, and
// reach the tiles queued: a row reports its change when others have changed
// already, unreported. Whenever data arrives the tiles stand in time order,
// in every order of arrival (as Brain-MRA's series did on the sample medium).
TEST(SeriesSortFilterProxyModel, TimeOrderHoldsWhileSeriesTimesArrive)
{
    // Another test may have left a stored choice; without one the proxy sorts by time.
    SettingsStore::instance()->remove(QStringLiteral("Miscellaneous/Series_sort_key"));
    // The times rise with the row, so s0, s1, s2 is the right result whatever the order of
    // arrival. The list below holds all six permutations of three rows.
    const QStringList times = {"045440", "045553", "045747"};
    const QList<QList<int>> arrivals = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const QList<int> &arrival : arrivals) {
        // The first series reported alone, the others set before theirs report.
        SCOPED_TRACE(QStringLiteral("%1%2%3").arg(arrival[0]).arg(arrival[1]).arg(arrival[2]).toStdString());
        // Each permutation starts with a fresh study whose series have no date or time, so the
        // first sort has nothing to go by.
        const QSharedPointer<Study> study = studyOf({{"s0", "", ""}, {"s1", "", ""}, {"s2", "", ""}});
        SeriesListModel model;
        SeriesSortFilterProxyModel proxy;
        proxy.setSourceModel(&model);
        QObject::connect(&model, &SeriesListModel::studyChanged, &proxy, &SeriesSortFilterProxyModel::onStudyChanged);
        model.setStudy(study);
        // Changing a series and announcing the change are separate steps, so the test can place a
        // report after other rows have changed as well.
        auto arrive = [&](int row) {
            study->seriesAt(row)->setSeriesDate(QStringLiteral("20030505"));
            study->seriesAt(row)->setSeriesTime(times.at(row));
        };
        auto report = [&](int row) { emit study->seriesModified(study->seriesAt(row)->seriesInstanceUid()); };
        arrive(arrival[0]);
        report(arrival[0]);
        arrive(arrival[1]);
        arrive(arrival[2]);
        // For the arrival 2, 1, 0 this reports s1 while s0 already has its time but has not been
        // reported. A sort that moved just the reported row would be placing it among rows whose
        // order is out of date.
        report(arrival[1]);
        report(arrival[2]);
        EXPECT_EQ(shownDescriptions(proxy), QStringList({"s0", "s1", "s2"}));
    }
}

TEST(SeriesSortFilterProxyModel, ReadsFractionsAsMilliseconds)
{
    const QSharedPointer<Study> study = studyOf({{"x", "20240102", "100507.25"}, {"y", "20240102", ""}});
    const QDateTime quarter = SeriesSortFilterProxyModel::seriesDateTime(*study->seriesAt(0));
    // The digits after the point are a decimal fraction of a second: .25 is 250 ms, not 25 ms.
    EXPECT_EQ(quarter, QDateTime(QDate(2024, 1, 2), QTime(10, 5, 7, 250)));
    // A valid date with an empty time gives an invalid date-time, not midnight.
    EXPECT_FALSE(SeriesSortFilterProxyModel::seriesDateTime(*study->seriesAt(1)).isValid());
}

TEST(SeriesViewDelegate, MarksShowCountsModalityAndSource)
{
    const QSharedPointer<Study> study = studyOf({{"a", "", ""}, {"b", "", ""}, {"c", "", ""}, {"d", "", ""},
                                                 {"e", "", ""}});
    // The cast holds because studyOf creates every series as a CountedSeries.
    auto counted = [&](int row) { return static_cast<CountedSeries *>(study->seriesAt(row).data()); };
    // Frames and images differ so that the expected "(120)" shows which of the two was used.
    counted(0)->frames = 120;
    counted(0)->images = 1;
    counted(0)->setModality(QStringLiteral("CT"));
    counted(0)->setSourceKind(1);
    counted(0)->setAvailable(true);
    counted(1)->groups = 3;
    counted(1)->frames = 40;
    counted(1)->setSourceKind(4);
    counted(1)->setAvailable(true);
    counted(2)->frames = 0; // one group, nothing to count
    counted(2)->setSourceKind(2);
    counted(3)->images = 7; // layout 1 takes the larger count
    counted(3)->setSourceKind(3);
    counted(4)->setSourceKind(0);

    SeriesListModel model;
    model.setStudy(study);
    // The two delegates differ in the layout number and in the last flag, which turns on the fixed
    // tile width.
    SeriesViewDelegate layout1(&model, nullptr, 1, true);
    SeriesViewDelegate layout2(&model, nullptr, 2, false);
    const QRect tile(10, 20, 108, 130);
    // Left edge of a 96 pixel wide band centred in the tile: 10 + 54 - 48. Layout 1 places its
    // marks relative to this band, layout 2 relative to the tile's own left edge.
    const int band = int(10 + 108 * 0.5 - 48); // 16

    const SeriesViewDelegate::TileMarks first = layout1.tileMarks(tile, model.index(0, 0));
    EXPECT_EQ(first.countText, "(120)");
    EXPECT_EQ(first.countBox, QRect(band + 2, 22, 94, 20));
    EXPECT_EQ(first.modality, "CT");
    EXPECT_EQ(first.modalityBox, QRect(band + 2, 20 + 84, 94, 20));
    EXPECT_EQ(first.sourceFlag, ":/StudyListViewerModule/images/folder-flag-16");
    EXPECT_EQ(first.sourceFlagPos, QPoint(band + 1, 22));
    // An available series from a source other than storage gets the storage flag as a second mark,
    // 17 pixels to the right of the first.
    EXPECT_EQ(first.secondFlag, ":/StudyListViewerModule/images/storage-flag-16");
    EXPECT_EQ(first.secondFlagPos.x() - first.sourceFlagPos.x(), 17);

    const SeriesViewDelegate::TileMarks grouped = layout1.tileMarks(tile, model.index(1, 0));
    // With more than one group the text is groups by frames; with a single group it is one number
    // in brackets.
    EXPECT_EQ(grouped.countText, "(3x40)");
    // The storage source is flagged once, available or not.
    EXPECT_EQ(grouped.sourceFlag, ":/StudyListViewerModule/images/storage-flag-16");
    EXPECT_TRUE(grouped.secondFlag.isEmpty());

    EXPECT_TRUE(layout1.tileMarks(tile, model.index(2, 0)).countText.isEmpty());
    EXPECT_EQ(layout1.tileMarks(tile, model.index(2, 0)).sourceFlag, ":/StudyListViewerModule/images/cdr-flag-16");
    EXPECT_EQ(layout1.tileMarks(tile, model.index(3, 0)).countText, "(7)");
    // Layout 2 does not fall back to the image count: this series has 7 images but no frames, so
    // nothing is shown.
    EXPECT_TRUE(layout2.tileMarks(tile, model.index(3, 0)).countText.isEmpty());
    EXPECT_EQ(layout1.tileMarks(tile, model.index(3, 0)).sourceFlag, ":/StudyListViewerModule/images/remote-flag-16");
    EXPECT_TRUE(layout1.tileMarks(tile, model.index(4, 0)).sourceFlag.isEmpty());

    const SeriesViewDelegate::TileMarks left = layout2.tileMarks(tile, model.index(0, 0));
    // Two pixels in from the tile's left edge at 10. The flags start at 14 and 32, 18 apart
    // instead of the 17 of layout 1.
    EXPECT_EQ(left.countBox.topLeft(), QPoint(12, 22));
    EXPECT_EQ(left.modalityBox.topLeft(), QPoint(12, 20 + 82));
    EXPECT_EQ(left.sourceFlagPos, QPoint(14, 22));
    EXPECT_EQ(left.secondFlagPos, QPoint(32, 22));

    // Through a proxy the same marks come out.
    SeriesSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // The delegate was built on the source model but is given a proxy index here, whose row may
    // differ from the source row. mapFromSource keeps the check independent of the current sort
    // order.
    EXPECT_EQ(layout1.tileMarks(tile, proxy.mapFromSource(model.index(1, 0))).countText, "(3x40)");

    QStyleOptionViewItem option;
    option.rect = tile;
    EXPECT_EQ(layout1.sizeHint(option, model.index(0, 0)).width(), 108);

    // Painted: the flag images sit where the marks say.
    QImage canvas(200, 200, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        layout1.paint(&painter, option, model.index(0, 0));
    }
    const QImage folderFlag(first.sourceFlag);
    const QImage storageFlag(first.secondFlag);
    ASSERT_FALSE(folderFlag.isNull());
    ASSERT_FALSE(storageFlag.isNull());
    // Compares only fully opaque flag pixels, since translucent ones are blended with what lies
    // beneath. Requiring at least one comparison keeps a flag without opaque pixels from passing
    // unseen.
    auto opaqueMatches = [&](const QImage &flag, const QPoint &at) {
        int compared = 0;
        for (int y = 0; y < flag.height(); ++y) {
            for (int x = 0; x < flag.width(); ++x) {
                const QRgb pixel = flag.pixel(x, y);
                if (qAlpha(pixel) != 255)
                    continue;
                ++compared;
                if (canvas.pixel(at + QPoint(x, y)) != pixel)
                    return false;
            }
        }
        return compared > 0;
    };
    EXPECT_TRUE(opaqueMatches(folderFlag, first.sourceFlagPos));
    EXPECT_TRUE(opaqueMatches(storageFlag, first.secondFlagPos));
}

// A selected tile is painted again each time the study list's tab comes
// back: it must look as the plain delegate paints it and leave nothing in
// the process's pixmap cache, however often it is painted.
TEST(SeriesViewDelegate, RepaintingASelectedTileKeepsThePixmapCacheAsItWas)
{
    const QSharedPointer<Study> study = studyOf({{"a", "", ""}});
    // Large enough for the cache's megabytes to show each entry.
    QImage thumbnail(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < thumbnail.height(); ++y)
        for (int x = 0; x < thumbnail.width(); ++x)
            thumbnail.setPixel(x, y, qRgb(x, y, 128));
    // With the thumbnail already stored the model returns it at once, so no placeholder is
    // painted; the assertion on the size confirms this.
    study->seriesAt(0)->setThumbnail(thumbnail);
    SeriesListModel model;
    model.setStudy(study);
    ASSERT_EQ(model.index(0, 0).data(Qt::DecorationRole).value<QImage>().size(), thumbnail.size());

    // Without the fixed width the tile's option is the one given.
    SeriesViewDelegate tiles(&model, nullptr, 1, false);
    QItemDelegate plain;
    QStyleOptionViewItem option;
    // Leaves room around the 256 pixel thumbnail for the description.
    option.rect = QRect(0, 0, 280, 300);
    option.decorationSize = thumbnail.size();
    option.decorationPosition = QStyleOptionViewItem::Top;
    option.decorationAlignment = Qt::AlignCenter;
    // Paints one tile onto a fresh black image, with its own copy of the option, so neither pixels
    // nor state carry over from one call to the next.
    const auto paint = [&](const QItemDelegate &delegate, QStyle::State state) {
        QImage target(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        target.fill(Qt::black);
        QPainter painter(&target);
        QStyleOptionViewItem tile(option);
        tile.state = state;
        delegate.paint(&painter, tile, model.index(0, 0));
        return target;
    };
    // Selection is also tried without the enabled state, as Qt takes the highlight from a
    // different palette group for disabled items.
    const QStyle::State selected = QStyle::State_Selected | QStyle::State_Enabled;
    for (const QStyle::State state : {QStyle::State(QStyle::State_Enabled), selected, QStyle::State(QStyle::State_Selected)})
        EXPECT_EQ(paint(tiles, state), paint(plain, state)) << int(state);

    // QItemDelegate keeps its tinted copies of selected pixmaps in this cache, so the comparison
    // above has filled it. Starting empty makes an entry added by the first of the 50 paints
    // visible, where a leftover one could be reused without any growth.
    QPixmapCache::clear();
    const int used = QPixmapCache::totalUsed();
    for (int i = 0; i < 50; ++i)
        paint(tiles, selected);
    EXPECT_EQ(QPixmapCache::totalUsed(), used);
}
