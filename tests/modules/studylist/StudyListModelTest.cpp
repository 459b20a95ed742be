/*
 * Checks what the study list's table shows, how it sorts and filters, and which dates fit a date
 * mask. StudyTable turns plain rows into studies, gathers them in a collection, hands that to the
 * model and puts the proxy on top, so that the sort and filter tests can compare the proxy's order
 * as a list of names. The cell, sort and filter tests start from the same fixed patients but build
 * their own StudyTable, so an edit made in one does not reach another. Cell tests index the model
 * directly, in the order of the rows; the mask test calls the proxy's static matcher with plain
 * strings and needs no model.
 */
#include "Study.h"
#include "StudyCollection.h"
#include "StudyListModel.h"
#include "StudySearchCriteria.h"
#include "StudySortFilterProxyModel.h"

#include <gtest/gtest.h>

#include <QSize>

namespace {

// The raw values of one study as the setters receive them: names with their caret, dates without
// dashes. Rows are filled by position, so a member moved or inserted here shifts the values of
// each row below.
struct StudyRow
{
    const char *name;
    const char *id;
    const char *sex;
    const char *birthDate; // stored yyyyMMdd
    const char *modality;
    const char *region;
    const char *date;
    const char *time;
    // Zero is a case of its own: its cell is blank, not "0".
    int images;
};

// A model over a collection of the given studies, a proxy sorting and filtering it.
class StudyTable
{
public:
    explicit StudyTable(const QList<StudyRow> &rows)
        : collection(QSharedPointer<StudyCollection>::create())
    {
        int n = 0;
        for (const StudyRow &row : rows) {
            auto study = QSharedPointer<Study>::create(QStringLiteral("1.2.3.%1").arg(++n), collection.data());
            study->setPatientName(QString::fromUtf8(row.name));
            study->setPatientId(QString::fromUtf8(row.id));
            study->setPatientSex(QString::fromUtf8(row.sex));
            study->setPatientBirthDate(QString::fromUtf8(row.birthDate));
            study->setModality(QString::fromUtf8(row.modality));
            study->setBodyPartExamined(QString::fromUtf8(row.region));
            study->setStudyDate(QString::fromUtf8(row.date));
            study->setStudyTime(QString::fromUtf8(row.time));
            study->setInstanceCount(row.images);
            collection->addStudy(study);
        }
        // The collection is complete before the model receives it, so the tests do not depend on
        // the model following later additions.
        model.setStudyCollection(collection);
        proxy.setSourceModel(&model);
        // Makes the proxy sort and filter again when the source model reports a change.
        proxy.setDynamicSortFilter(true);
    }

    // The Name column top to bottom as the proxy shows it.
    QStringList names()
    {
        // Reads the displayed text, so a stored "SMITH^JOHN" is expected as "SMITH JOHN".
        QStringList result;
        for (int row = 0; row < proxy.rowCount(); ++row)
            result << proxy.index(row, StudyListModel::NameColumn).data().toString();
        return result;
    }

    // Applies the criteria and returns the names that remain, in the order of whatever sort was
    // set before. The filter stays on and the criteria stay in the proxy after the call.
    QStringList filtered(const StudySearchCriteria &criteria)
    {
        proxy.setFilterEnabled(true);
        proxy.setCriteria(criteria);
        // Comes after both setters so that the rows are judged by the new state.
        proxy.invalidate();
        return names();
    }

    // Members are destroyed in reverse order: the proxy goes before the model it reads, and the
    // model before this reference to the collection.
    QSharedPointer<StudyCollection> collection;
    StudyListModel model;
    StudySortFilterProxyModel proxy;
};

// The shared sample, built on the first call. Row positions matter to the cell test: row 0 is
// Smith, row 2 has no images, row 3 has no sex and no dates. The values are picked for the edges:
// counts of 100, 12 and 2 that sort differently as text, birth years 1899, 1900 and 1999 around a
// "19**" mask, and ids with digits after letters.
const QList<StudyRow> &patients()
{
    static const QList<StudyRow> rows = {
        {"SMITH^JOHN", "AB12CD", "M", "19650412", "CT", "CHEST", "20150315", "101500", 12},
        {"Jones^Mary", "XY99", "F", "19991231", "MR", "BRAIN", "20150228", "090000", 9},
        {"Brown^Ola", "Q7", "O", "20010101", "CT", "ABDOMEN", "20150601", "080000", 0},
        {"Undated^Una", "ZZ", "", "", "US", "", "", "", 3},
        {"Archer^April", "QQ12", "F", "18991231", "MR", "HEAD", "20150430", "235959", 100},
        {"Baker^Ben", "B1", "M", "19000101", "CR", "CHEST", "20140105", "120000", 2},
    };
    return rows;
}

} // namespace

TEST(StudyListModelTest, HeadersAlignmentAndSizeHints)
{
    // Headers have to work before a collection is set, so this model gets none.
    StudyListModel model;
    const QStringList headers = {"Name", "ID", "Sex", "DOB", "Mod", "# Img", "Region", "Date", "Description"};
    // Matched to the headers by position: "Name" is 250 wide, "Sex" 50.
    const int widths[] = {250, 200, 50, 120, 50, 50, 100, 120, 400};
    ASSERT_EQ(model.columnCount(), 9);
    for (int column = 0; column < 9; ++column) {
        EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(), headers.at(column));
        EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                  int(Qt::AlignHCenter | Qt::AlignVCenter));
        EXPECT_EQ(model.headerData(column, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(widths[column], 25));
    }
    // One past the last column still yields a size, 50 by 25, while a vertical header or a
    // negative section yields an invalid value.
    EXPECT_EQ(model.headerData(9, Qt::Horizontal, Qt::SizeHintRole).toSize(), QSize(50, 25));
    EXPECT_FALSE(model.headerData(0, Qt::Vertical).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal).isValid());

    // No collection: no rows, so a view shows nothing and no error text.
    EXPECT_EQ(model.rowCount(), 0);
    // Asks for a cell that does not exist; data() has to answer with an invalid value.
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

TEST(StudyListModelTest, CellsRolesFlagsAndEditing)
{
    StudyTable table(patients());
    StudyListModel &model = table.model;
    ASSERT_EQ(model.rowCount(), 6);
    // The table is flat: a cell has no child rows.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);

    // Indexes here belong to the source model, so no sorting or filtering moves the rows.
    const QModelIndex smith = model.index(0, 0);
    EXPECT_EQ(smith.data().toString(), "SMITH JOHN");
    EXPECT_EQ(model.index(0, StudyListModel::BirthDateColumn).data().toString(), "1965-04-12");
    EXPECT_EQ(model.index(0, StudyListModel::DateColumn).data().toString(), "2015-03-15");
    EXPECT_EQ(model.index(0, StudyListModel::ImageCountColumn).data().toString(), "12");
    EXPECT_EQ(model.index(2, StudyListModel::ImageCountColumn).data().toString(), "");
    // The stored roles give the raw text, "20150315" where the cell shows "2015-03-15". They
    // answer on the Date column and not on the Name column.
    EXPECT_EQ(model.index(0, StudyListModel::DateColumn).data(StudyListModel::StoredDateRole).toString(), "20150315");
    EXPECT_EQ(model.index(0, StudyListModel::DateColumn).data(StudyListModel::StoredTimeRole).toString(), "101500");
    EXPECT_FALSE(model.index(0, StudyListModel::NameColumn).data(StudyListModel::StoredDateRole).isValid());
    EXPECT_EQ(model.index(0, StudyListModel::SexColumn).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignHCenter | Qt::AlignVCenter));
    EXPECT_EQ(model.index(0, StudyListModel::RegionColumn).data(Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignLeft | Qt::AlignVCenter));
    EXPECT_EQ(model.index(3, 4).data(Qt::SizeHintRole).toSize(), QSize(50, 25));
    EXPECT_FALSE(smith.data(Qt::ToolTipRole).isValid());

    for (int column = 0; column < 9; ++column) {
        // The two columns that setData() is expected to accept below; the others stay selectable
        // but offer no editor.
        const bool editable = column == StudyListModel::NameColumn || column == StudyListModel::DescriptionColumn;
        EXPECT_EQ(bool(model.flags(model.index(0, column)) & Qt::ItemIsEditable), editable) << column;
        EXPECT_TRUE(model.flags(model.index(0, column)) & Qt::ItemIsSelectable);
    }

    // Edits change the study in memory; the name keeps its caret, the cell shows a blank.
    EXPECT_TRUE(model.setData(smith, QStringLiteral("DOE^JANE")));
    // The same object that the model shows in row 0, so a change made through the model is visible
    // here.
    const QSharedPointer<Study> study = table.collection->studyAt(0);
    EXPECT_EQ(study->patientName(), "DOE^JANE");
    EXPECT_EQ(smith.data().toString(), "DOE JANE");
    EXPECT_TRUE(model.setData(model.index(0, StudyListModel::DescriptionColumn), QStringLiteral("Follow-up")));
    EXPECT_EQ(study->studyDescription(), "Follow-up");
    // A refused edit has to leave the study as it was, which the next line confirms.
    EXPECT_FALSE(model.setData(model.index(0, StudyListModel::IdColumn), QStringLiteral("X")));
    EXPECT_EQ(study->patientId(), "AB12CD");
    EXPECT_FALSE(model.setData(QModelIndex(), QStringLiteral("X")));
}

TEST(StudyListModelTest, SortsImageCountAsTextAndDateChronologically)
{
    StudyTable table(patients());
    // Texts compare character by character, so Archer's "100" precedes Smith's "12" because '0'
    // comes before '2', and Baker's "2" follows both.
    table.proxy.sort(StudyListModel::ImageCountColumn, Qt::AscendingOrder);
    // Texts: "" < "100" < "12" < "2" < "3" < "9".
    EXPECT_EQ(table.names(), QStringList({"Brown Ola", "Archer April", "SMITH JOHN", "Baker Ben", "Undated Una",
                                          "Jones Mary"}));

    // A study without a date comes first, then 2014-01-05, 2015-02-28, 2015-03-15, 2015-04-30 and
    // 2015-06-01.
    table.proxy.sort(StudyListModel::DateColumn, Qt::AscendingOrder);
    EXPECT_EQ(table.names(), QStringList({"Undated Una", "Baker Ben", "Jones Mary", "SMITH JOHN", "Archer April",
                                          "Brown Ola"}));

    // One date: the stored time decides.
    StudyTable sameDay({{"Late", "", "", "", "", "", "20150315", "180000", 1},
                        {"Early", "", "", "", "", "", "20150315", "073000.5", 1},
                        {"Noon", "", "", "", "", "", "20150315", "120000", 1}});
    // The rows went in as Late, Early, Noon, so neither the insertion order nor its reverse passes
    // by chance. "073000.5" adds a fraction of a second, which must not upset the comparison.
    sameDay.proxy.sort(StudyListModel::DateColumn, Qt::AscendingOrder);
    EXPECT_EQ(sameDay.names(), QStringList({"Early", "Noon", "Late"}));

    // Text by character code: upper case before lower case.
    StudyTable names({{"adams", "", "", "", "", "", "", "", 1}, {"Zed", "", "", "", "", "", "", "", 1}});
    // 'Z' is 90 and 'a' is 97, so "Zed" leads; a comparison ignoring case would put "adams" first.
    names.proxy.sort(StudyListModel::NameColumn, Qt::AscendingOrder);
    EXPECT_EQ(names.names(), QStringList({"Zed", "adams"}));
}

TEST(StudyListModelTest, FilterByCriteria)
{
    struct Case
    {
        // Printed when the case fails, since all cases share one loop.
        const char *what;
        StudySearchCriteria criteria;
        QStringList expected; // sorted by name
    };
    // Starts from default criteria and applies one change, so each case names just the fields that
    // differ from the defaults.
    auto criteria = [](auto change) {
        StudySearchCriteria c;
        change(c);
        return c;
    };
    // Sex is a number: 1 finds "M", 2 "F" and 3 "O"; Undated, whose sex is empty, fits none of
    // them. Two study dates form a range with both ends included, and a study without a date falls
    // outside it. The mask "19**-**-**" takes 1900, 1965 and 1999 but leaves out 1899 and 2001. An
    // empty entry among the modalities lifts that filter even when "CT" stands beside it.
    const QList<Case> cases = {
        {"defaults accept all", StudySearchCriteria(),
         {"Archer April", "Baker Ben", "Brown Ola", "Jones Mary", "SMITH JOHN", "Undated Una"}},
        {"name ignores case", criteria([](StudySearchCriteria &c) { c.name = "smi"; }), {"SMITH JOHN"}},
        {"name across the caret shown as blank", criteria([](StudySearchCriteria &c) { c.name = "h j"; }),
         {"SMITH JOHN"}},
        {"id digits between letters", criteria([](StudySearchCriteria &c) { c.patientId = "12"; }),
         {"Archer April", "SMITH JOHN"}},
        {"id ignores case", criteria([](StudySearchCriteria &c) { c.patientId = "xy"; }), {"Jones Mary"}},
        {"sex male", criteria([](StudySearchCriteria &c) { c.sex = 1; }), {"Baker Ben", "SMITH JOHN"}},
        {"sex female", criteria([](StudySearchCriteria &c) { c.sex = 2; }), {"Archer April", "Jones Mary"}},
        {"sex other", criteria([](StudySearchCriteria &c) { c.sex = 3; }), {"Brown Ola"}},
        {"born 19xx, none without a date", criteria([](StudySearchCriteria &c) { c.birthDate = "19**-**-**"; }),
         {"Baker Ben", "Jones Mary", "SMITH JOHN"}},
        {"born on the 31st", criteria([](StudySearchCriteria &c) { c.birthDate = "****-**-31"; }),
         {"Archer April", "Jones Mary"}},
        {"modalities", criteria([](StudySearchCriteria &c) { c.modalities = QStringList{"CT", "US"}; }),
         {"Brown Ola", "SMITH JOHN", "Undated Una"}},
        {"modality match is exact", criteria([](StudySearchCriteria &c) { c.modalities = QStringList{"ct"}; }), {}},
        {"the empty modality entry accepts all",
         criteria([](StudySearchCriteria &c) { c.modalities = QStringList{"CT", ""}; }),
         {"Archer April", "Baker Ben", "Brown Ola", "Jones Mary", "SMITH JOHN", "Undated Una"}},
        {"body parts", criteria([](StudySearchCriteria &c) { c.bodyParts = QStringList{"CHEST"}; }),
         {"Baker Ben", "SMITH JOHN"}},
        {"March to May 2015", criteria([](StudySearchCriteria &c) { c.studyDates = QStringList{"2015-03-**", "2015-05-**"}; }),
         {"Archer April", "SMITH JOHN"}},
        {"years 2014 to 2015", criteria([](StudySearchCriteria &c) { c.studyDates = QStringList{"2014-**-**", "2015-**-**"}; }),
         {"Archer April", "Baker Ben", "Brown Ola", "Jones Mary", "SMITH JOHN"}},
        {"whole of March 2015", criteria([](StudySearchCriteria &c) { c.studyDates = QStringList{"2015-03-01", "2015-03-31"}; }),
         {"SMITH JOHN"}},
        {"mixed precision matches nothing",
         criteria([](StudySearchCriteria &c) { c.studyDates = QStringList{"2014-**-**", "2015-05-**"}; }), {}},
        {"combined", criteria([](StudySearchCriteria &c) {
             // The criteria have to hold together: sex leaves Archer and Jones, both are MR, and
             // the dates drop Jones with 2015-02-28, leaving Archer with 2015-04-30.
             c.sex = 2;
             c.modalities = QStringList{"MR"};
             c.studyDates = QStringList{"2015-04-01", "2015-12-31"};
         }),
         {"Archer April"}},
    };

    StudyTable table(patients());
    // Set once before the loop; the expected lists rely on this order.
    table.proxy.sort(StudyListModel::NameColumn, Qt::AscendingOrder);
    for (const Case &c : cases)
        EXPECT_EQ(table.filtered(c.criteria), c.expected) << c.what;

    // Switched off, every study shows whatever the criteria; on again, the last criteria hold.
    table.filtered(cases.at(1).criteria);
    // The criteria are left in place, so the six rows come back through the switch alone.
    table.proxy.setFilterEnabled(false);
    table.proxy.invalidate();
    EXPECT_EQ(table.names().size(), 6);
    // No criteria are set again here: Smith alone remains because the proxy still holds "smi".
    table.proxy.setFilterEnabled(true);
    table.proxy.invalidate();
    EXPECT_EQ(table.names(), QStringList({"SMITH JOHN"}));
}

TEST(StudyListModelTest, MatchDate)
{
    // A value to test against one mask, or against a range when upper is not empty.
    struct Case
    {
        const char *value;
        const char *lower;
        const char *upper;
        bool expected;
    };
    // With one mask, '*' stands for any digit, but the value must be a full date: "1965-4-12"
    // fails even "****-**-**". With two, both ends count: "2015-05-31" lies in "2015-03-**" to
    // "2015-05-**" and "2015-06-01" does not. Both masks need the same precision, by year, month
    // or day, so "2015-**-**" with "2015-03-**" matches nothing, nor does a half-masked month such
    // as "0*". "2015-02-30" is refused although it lies between its bounds as text, because there
    // is no such day.
    const Case cases[] = {
        {"1965-04-12", "19**-**-**", "", true},
        {"2001-04-12", "19**-**-**", "", false},
        {"", "19**-**-**", "", false},
        {"1965-04-12", "****-**-**", "", true},
        {"1965-04-12", "", "", false},
        {"1965-04-12", "", "2015-**-**", false},
        {"1965-4-12", "****-**-**", "", false},
        {"65-04-12", "****-**-**", "", false},
        // Masks of another length are left unmatched, not read past their end.
        {"1965-04-12", "1965", "", false},
        {"1965-04-12", "1965-04-12-extra", "", false},
        {"2015-02-28", "2015-03-**", "2015-05-**", false},
        {"2015-03-01", "2015-03-**", "2015-05-**", true},
        {"2015-04-15", "2015-03-**", "2015-05-**", true},
        {"2015-05-31", "2015-03-**", "2015-05-**", true},
        {"2015-06-01", "2015-03-**", "2015-05-**", false},
        {"2014-12-31", "2015-**-**", "2016-**-**", false},
        {"2016-12-31", "2015-**-**", "2016-**-**", true},
        {"2015-03-31", "2015-03-01", "2015-03-31", true},
        {"2015-04-01", "2015-03-01", "2015-03-31", false},
        {"2015-02-30", "2015-02-01", "2015-03-31", false},
        {"2015-03-01", "2015-**-**", "2015-03-**", false},
        {"2015-03-01", "2015-0*-**", "2015-05-**", false},
        {"2015-03-01", "2015-**-01", "2015-**-31", false},
        {"19**-**-**", "1900-**-**", "1999-**-**", false},
    };
    for (const Case &c : cases) {
        // An empty literal becomes an empty string, which is how a case leaves out a bound.
        EXPECT_EQ(StudySortFilterProxyModel::matchDate(QString::fromLatin1(c.value), QString::fromLatin1(c.lower),
                                                       QString::fromLatin1(c.upper)),
                  c.expected)
            << c.value << " " << c.lower << " " << c.upper;
    }
}
