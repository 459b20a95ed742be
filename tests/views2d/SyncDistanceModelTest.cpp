// The sync-distance table on two real study views: its tree, the distances
// relative to the reference, the reference check boxes and the delegate's
// number editing under a locale that writes a decimal comma.
#include "SeriesViewsFixtures.h"

#include "ImageSeriesView.h"
#include "Series.h"
#include "SettingsStore.h"
#include "StudyView.h"
#include "SyncDistacneDelegate.h"
#include "SyncDistanceModel.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyleOptionViewItem>

#include <memory>

using namespace SeriesViewsFixtures;

namespace {

// Sets up two studies side by side: study 0 has three series and full patient data, study 1 has
// one series and no patient name. The views must outlive a model built on them, which holds
// because models are locals of the test body and are gone before TearDown().
class SyncDistanceModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Lets signal spies and queued calls carry SeriesView pointers.
        qRegisterMetaType<SeriesView *>();
        SettingsStore *settings = SettingsStore::instance();
        // Three series in a 2 x 2 grid leave one empty cell at the end.
        settings->setValue(QStringLiteral("View/Series_arrangement/Row_count"), 2);
        settings->setValue(QStringLiteral("View/Series_arrangement/Column_count"), 2);

        const QSharedPointer<Study> first = studyWithSeries(3, 2, QStringLiteral("9.1"));
        first->setPatientName(QStringLiteral("Doe^Jane"));
        first->setModality(QStringLiteral("MR"));
        first->setPatientSex(QStringLiteral("F"));
        first->setStudyDate(QStringLiteral("20200304"));
        first->setStudyDescription(QStringLiteral("Chest"));
        const QSharedPointer<Study> second = studyWithSeries(1, 2, QStringLiteral("9.2"));
        second->setModality(QStringLiteral("CT"));
        for (const QSharedPointer<Study> &study : { first, second }) {
            auto view = std::make_unique<StudyView>(nullptr, nullptr);
            view->setStudy(study);
            view->resize(400, 400);
            view->setupStudy(0, seriesUid(study, 0));
            // setupStudy() has opened series 0, so the loop adds the rest. The second study has
            // one series and skips it.
            for (int s = 1; s < study->seriesCount(); ++s)
                view->openSeries(0, seriesUid(study, s), -1);
            m_views.push_back(std::move(view));
        }
        QCoreApplication::processEvents();
    }

    void TearDown() override
    {
        // Destroying the views first lets the next line carry out the deletions they leave behind.
        m_views.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SettingsStore *settings = SettingsStore::instance();
        settings->remove(QStringLiteral("View/Series_arrangement/Row_count"));
        settings->remove(QStringLiteral("View/Series_arrangement/Column_count"));
        // Undoes the German default of the delegate test. Doing it here also covers a test that a
        // failed ASSERT ends early.
        QLocale::setDefault(QLocale::c());
    }

    // The pointers are borrowed: the fixture keeps ownership, and they are valid until TearDown().
    QVector<StudyView *> views() const
    {
        QVector<StudyView *> result;
        for (const auto &view : m_views)
            result.append(view.get());
        return result;
    }

    // Gives null for a placeholder, as it is no ImageSeriesView, so callers must name a cell that
    // holds a series.
    ImageSeriesView *cell(int study, int row) const
    {
        return qobject_cast<ImageSeriesView *>(m_views.at(size_t(study))->seriesView(row));
    }

    // A std::vector because QVector needs copyable elements and a unique_ptr can only be moved.
    std::vector<std::unique_ptr<StudyView>> m_views;
};

} // namespace

TEST_F(SyncDistanceModelTest, TreeOfStudiesAndTheirSeries)
{
    ASSERT_EQ(m_views[0]->seriesViewCount(), 4);
    EXPECT_EQ(m_views[0]->seriesView(3)->objectName(), QStringLiteral("EmptySeriesView"));

    SyncDistanceModel model(views(), 0, 0);
    // Checks the model's index and parent rules on its own and aborts on the first breach, so the
    // checks below can concentrate on the content.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 3);
    const QModelIndex first = model.index(0, 0);
    const QModelIndex second = model.index(1, 0);
    EXPECT_EQ(model.rowCount(first), 3);   // the empty cell is no row
    EXPECT_EQ(model.rowCount(second), 1);
    // Series are leaves: asking one for its children gives 0 rows.
    EXPECT_EQ(model.rowCount(model.index(0, 1, first)), 0);
    // The parent of a cell in column 1 is still the study's index in column 0, as tree views
    // expect.
    EXPECT_EQ(model.index(2, 1, first).parent(), first);
    EXPECT_FALSE(first.parent().isValid());

    // The stored "Doe^Jane" and "20200304" are turned into readable text: the caret becomes a
    // space and the date gets dashes.
    EXPECT_EQ(first.data().toString(), QStringLiteral("Doe Jane, ID7, F, MR, 2020-03-04, Chest"));
    // No patient name: the text starts with the ID, and no empty field leaves a double separator.
    EXPECT_EQ(second.data().toString(), QStringLiteral("ID7, CT"));
    for (int row = 0; row < 3; ++row) {
        const QSharedPointer<Series> series = cell(0, row)->series();
        ASSERT_TRUE(series);
        // The number comes from the place of the series in its study, plus one, and not from the
        // table row.
        EXPECT_EQ(model.index(row, 0, first).data().toString(),
                  QStringLiteral("Series #%1").arg(m_views[0]->study()->seriesIndex(series->seriesInstanceUid()) + 1));
    }
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Series"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Distance(mm)"));
    EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Reference"));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

TEST_F(SyncDistanceModelTest, DistancesAreShownAndSetRelativeToTheReference)
{
    // The table shows the reference's offset minus the cell's own. With 100 as reference, 90 reads
    // as 100 - 90 = 10.00 and -20.25 reads as 100 + 20.25 = 120.25.
    cell(0, 0)->setSyncDistance(100.0);
    cell(0, 1)->setSyncDistance(90.0);
    cell(1, 0)->setSyncDistance(-20.25);
    SyncDistanceModel model(views(), 0, 0);
    const QModelIndex first = model.index(0, 0);
    const QModelIndex second = model.index(1, 0);

    const QModelIndex reference = model.index(0, 1, first);
    EXPECT_EQ(reference.data().toString(), QStringLiteral("0.00"));
    EXPECT_EQ(model.index(0, 2, first).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(model.index(1, 2, first).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    EXPECT_FALSE(model.index(0, 1, first).data(Qt::CheckStateRole).isValid());
    // The reference row is locked in both columns. Its distance is zero by definition, and its
    // check mark moves only when another series is chosen, so one reference stays set.
    EXPECT_FALSE(model.flags(reference) & Qt::ItemIsEnabled);
    EXPECT_FALSE(model.flags(model.index(0, 2, first)) & Qt::ItemIsEnabled);
    EXPECT_EQ(model.index(1, 1, first).data().toString(), QStringLiteral("10.00"));
    EXPECT_EQ(model.index(0, 1, second).data(Qt::ToolTipRole).toString(), QStringLiteral("120.25"));

    const Qt::ItemFlags distance = model.flags(model.index(1, 1, first));
    EXPECT_TRUE((distance & Qt::ItemIsEditable) && (distance & Qt::ItemIsEnabled) && (distance & Qt::ItemIsSelectable));
    EXPECT_TRUE(model.flags(model.index(1, 2, first)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(first) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);

    // Writing reverses the formula: the cell's offset becomes 100 - 12.5 = 87.5, and reading it
    // back gives 12.50 again.
    EXPECT_TRUE(model.setData(model.index(1, 1, first), 12.5));
    EXPECT_DOUBLE_EQ(cell(0, 1)->syncDistance(), 100.0 - 12.5);
    EXPECT_EQ(model.index(1, 1, first).data().toString(), QStringLiteral("12.50"));
    // The name column takes no edits, and neither does a study row, which has no offset of its
    // own.
    EXPECT_FALSE(model.setData(model.index(1, 0, first), 3.0));
    EXPECT_FALSE(model.setData(model.index(0, 1), 3.0));   // a study row

    // Another reference: every distance reads relative to it.
    QSignalSpy changed(&model, &SyncDistanceModel::modelChanged);
    // Checking the box of study 1 makes -20.25 the new base. The offsets themselves do not change,
    // so the old reference now reads -20.25 - 100 = -120.25 and becomes editable.
    EXPECT_TRUE(model.setData(model.index(0, 2, second), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model.referenceStudyRow(), 1);
    EXPECT_EQ(model.referenceSeriesRow(), 0);
    EXPECT_EQ(model.index(0, 1, second).data().toString(), QStringLiteral("0.00"));
    EXPECT_EQ(model.index(0, 1, first).data().toString(), QStringLiteral("-120.25"));
    EXPECT_TRUE(model.flags(model.index(0, 1, first)) & Qt::ItemIsEnabled);
    EXPECT_EQ(model.index(0, 2, first).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    // A reference that names no image series cell shows no distances.
    SyncDistanceModel nowhere(views(), 0, 7);
    EXPECT_FALSE(nowhere.index(0, 1, nowhere.index(0, 0)).data().isValid());
    EXPECT_FALSE(nowhere.setData(nowhere.index(0, 1, nowhere.index(0, 0)), 1.0));
}

TEST_F(SyncDistanceModelTest, DelegateEditsNumbersInTheUsersLocale)
{
    // Set before the model and the delegate exist, so that the editor and its validator are
    // created under the decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    cell(0, 0)->setSyncDistance(50.0);
    cell(0, 1)->setSyncDistance(37.5);
    SyncDistanceModel model(views(), 0, 0);
    SyncDistacneDelegate delegate;
    QWidget parent;
    const QStyleOptionViewItem option;
    const QModelIndex first = model.index(0, 0);

    // Study rows have no editor in any of the three columns, and neither has an invalid index.
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(delegate.createEditor(&parent, option, model.index(0, column)), nullptr) << column;
    EXPECT_EQ(delegate.createEditor(&parent, option, QModelIndex()), nullptr);

    const QModelIndex distance = model.index(1, 1, first);
    // Declared after the parent widget, so the editor is deleted first and the parent does not
    // delete it again.
    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, option, distance));
    auto *edit = qobject_cast<QLineEdit *>(editor.get());
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(edit->validator(), nullptr);
    // The validator belongs to the line edit and goes away with it, so repeated edits leave
    // nothing behind.
    EXPECT_EQ(edit->validator()->parent(), edit);
    // The offsets 50 and 37.5 give a distance of 12.5, which the editor shows with the locale's
    // comma.
    delegate.setEditorData(edit, distance);
    EXPECT_EQ(edit->text(), QStringLiteral("12,5"));

    edit->setText(QStringLiteral("-3,25"));
    // "-3,25" is read as -3.25, so the stored offset becomes 50 + 3.25 = 53.25. The table text
    // below keeps its decimal point; only the editor follows the locale.
    delegate.setModelData(edit, &model, distance);
    EXPECT_DOUBLE_EQ(cell(0, 1)->syncDistance(), 53.25);
    EXPECT_EQ(distance.data().toString(), QStringLiteral("-3.25"));

    // A text that reads as no number leaves the offset alone.
    for (const char *text : { "", "-", "abc" }) {
        // setText() bypasses the validator, so setModelData() also receives text that could not be
        // typed, such as "abc". It must reject this itself and not store it as a distance of 0,
        // which would set the offset to 50.
        edit->setText(QString::fromLatin1(text));
        delegate.setModelData(edit, &model, distance);
        EXPECT_DOUBLE_EQ(cell(0, 1)->syncDistance(), 53.25) << text;
    }
}
