/*
 * Checks how DomModel presents a DICOM file, rendered as an XML document, as a Qt item tree, and
 * how edits, insertions, removals and searches behave on it. Most tests load a file through
 * LoadedModel, find a row by its tag and then compare cell texts, row counts or parents; a few
 * build a small document by hand where the exact shape matters. The model works on the same DOM
 * that the loaded document holds, so some tests compare the tree with that DOM. Row indexes go
 * stale once rows shift, so tests that insert or remove look the rows up again.
 */
#include "TagEditorFixtures.h"

#include "DicomXmlDocument.h"
#include "DomModel.h"
#include "DomModelItem.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Keeps a loaded document together with the model built on its DOM. The three index helpers rely
// on the top level being the XML declaration at row 0 and file-format at row 1, with the meta
// header and the data set as rows 0 and 1 below it.
struct LoadedModel
{
    // Must stay declared before the model: members are initialised in declaration order, and the
    // model is constructed from this document's DOM. Destruction runs the other way, so the model
    // goes first.
    DicomXmlDocument document;
    std::unique_ptr<DomModel> model;

    // Sample files are read as cp-1251, which is what later makes the saved text declare
    // windows-1251.
    explicit LoadedModel(const QString &name) : LoadedModel(sampleFile(name), QStringLiteral("cp-1251")) {}
    LoadedModel(const QString &path, const QString &encoding)
        : document(loadDicomXmlDocument(path, encoding)), model(std::make_unique<DomModel>(document.dom()))
    {
    }

    QModelIndex fileFormat() const { return model->index(1, 0); }
    QModelIndex metaHeader() const { return model->index(0, 0, fileFormat()); }
    QModelIndex dataSet() const { return model->index(1, 0, fileFormat()); }

    // The row under `parent` whose Tag column reads `tag`.
    QModelIndex rowOfTag(const QModelIndex &parent, const QString &tag, int column = 0) const
    {
        // A linear scan over the direct children only, so the first match wins and nested elements
        // with the same tag are not found.
        for (int row = 0; row < model->rowCount(parent); ++row)
            if (model->index(row, 1, parent).data().toString() == tag)
                return model->index(row, column, parent);
        // Callers assert validity before using the result as a parent, because to a Qt model an
        // invalid parent means the root.
        return QModelIndex();
    }
};

// Accepts an index in any column of the row, since it moves sideways to the wanted column before
// reading.
QString text(const QModelIndex &index, int column)
{
    return index.sibling(index.row(), column).data().toString();
}

} // namespace

// Reads a sample without changing it and pins the layout the other tests depend on: name in column
// 0, tag in 1, VR in 2 and value in 5.
TEST(DomModel, ShowsTheRenderedFile)
{
    LoadedModel loaded(QStringLiteral("CT_small"));
    DomModel &model = *loaded.model;
    // Fatal mode aborts the run at the first inconsistency between indexes, parents and row
    // counts, so merely attaching the tester is already a check.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("xml"));
    EXPECT_EQ(model.index(1, 0).data().toString(), QStringLiteral("file-format"));
    EXPECT_EQ(model.columnCount(), 6);
    EXPECT_EQ(model.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Text"));
    EXPECT_TRUE(text(loaded.metaHeader(), 0).startsWith(QStringLiteral("meta-header (xfer: ")));
    EXPECT_TRUE(text(loaded.dataSet(), 0).endsWith(QLatin1Char(')')));

    const QModelIndex name = loaded.rowOfTag(loaded.dataSet(), QStringLiteral("0010,0010"));
    ASSERT_TRUE(name.isValid());
    EXPECT_EQ(text(name, 0), QStringLiteral("PatientName"));
    EXPECT_EQ(text(name, 2), QStringLiteral("PN"));
    // The value is a text node in the DOM, yet it is shown in the Text column of its element and
    // does not count as a child row.
    EXPECT_EQ(model.rowCount(name), 0);
    // Here the value cell supplies a font of its own while the tag cell returns nothing for
    // FontRole, which leaves the view's default in place.
    EXPECT_EQ(name.sibling(name.row(), 5).data(Qt::FontRole).value<QFont>().weight(), 75);
    EXPECT_FALSE(name.sibling(name.row(), 1).data(Qt::FontRole).isValid());

    const QModelIndex pixels = loaded.rowOfTag(loaded.dataSet(), QStringLiteral("7fe0,0010"));
    // Pixel data shows this fixed text instead of its value, and the string has to match the
    // model's character for character.
    EXPECT_EQ(text(pixels, 5), QStringLiteral("Bynary content. Hidden."));
    EXPECT_EQ(elementKindOf(pixels), Element);
    EXPECT_EQ(elementKindOf(loaded.dataSet()), DataSet);
    EXPECT_EQ(elementKindOf(QModelIndex()), None);

    // An empty cell cannot become current.
    const QModelIndex emptyCell = loaded.metaHeader().sibling(loaded.metaHeader().row(), 3);
    EXPECT_EQ(model.flags(emptyCell), Qt::NoItemFlags);
    EXPECT_EQ(model.flags(name), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The cell lacks the editable flag although setData accepts a new value for it, so views open
    // no in-place editor and changes come through explicit setData calls.
    EXPECT_FALSE(model.flags(name.sibling(name.row(), 5)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.isModified());
}

// Two elements differ in having the binary attribute: the one that carries it shows the
// placeholder, the other shows its own text.
TEST(DomModel, BinaryAttributeHidesTheValueWhateverItSays)
{
    QDomDocument dom;
    ASSERT_TRUE(dom.setContent(QByteArray(
        "<?xml version=\"1.0\"?><file-format><data-set><element tag=\"0009,0010\" binary=\"base64\">QUJD</element>"
        "<element tag=\"0010,0020\">x</element></data-set></file-format>")));
    DomModel model(dom);
    // This document has no meta header, so the data set is row 0 of file-format, not row 1 as in a
    // loaded file.
    const QModelIndex dataSet = model.index(0, 0, model.index(1, 0));
    EXPECT_EQ(text(model.index(0, 0, dataSet), 5), QStringLiteral("Bynary content. Hidden."));
    EXPECT_EQ(text(model.index(1, 0, dataSet), 5), QStringLiteral("x"));
}

// Runs setData once per table row against PatientID and checks the return value, the change
// signal, the modified flag and the four visible cells together.
TEST(DomModel, EditingCells)
{
    // A tag edit needs exactly two hexadecimal parts separated by a comma. " 0x10, 0x10" resolves
    // to group 0010, element 0010, so the name and VR become those of PatientName, while the tag
    // cell keeps the text as typed. For 0011,0099 no VR is found and the old LO stays.
    struct Case
    {
        const char *label;
        int column;
        QString value;
        int role;
        bool accepted;
        // An empty name means only that the row must no longer read PatientID. An empty shown
        // value means the Text cell must be what it was before the edit.
        QString tag, vr, name, shown;
    };
    // Starting from PatientID (0010,0020, LO).
    const QList<Case> cases = {
        {"known tag", 1, "0010,0010", Qt::EditRole, true, "0010,0010", "PN", "PatientName", ""},
        {"0x and spaces", 1, " 0x10, 0x10", Qt::EditRole, true, " 0x10, 0x10", "PN", "PatientName", ""},
        {"unknown key keeps vr", 1, "0011,0099", Qt::EditRole, true, "0011,0099", "LO", "", ""},
        {"one part", 1, "0010", Qt::EditRole, false, "0010,0020", "LO", "PatientID", ""},
        {"three parts", 1, "0010,0010,0", Qt::EditRole, false, "0010,0020", "LO", "PatientID", ""},
        {"not hex", 1, "zz,10", Qt::EditRole, false, "0010,0020", "LO", "PatientID", ""},
        {"empty", 1, "", Qt::EditRole, false, "0010,0020", "LO", "PatientID", ""},
        {"vr unchecked", 2, "XX", Qt::EditRole, true, "0010,0020", "XX", "PatientID", ""},
        {"text", 5, "NEWID", Qt::EditRole, true, "0010,0020", "LO", "PatientID", "NEWID"},
        {"display role refused", 5, "NEWID", Qt::DisplayRole, false, "0010,0020", "LO", "PatientID", ""},
        {"name column ignored", 0, "Other", Qt::EditRole, true, "0010,0020", "LO", "PatientID", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh model for each case keeps one edit, and its modified flag, from leaking into the
        // next.
        LoadedModel loaded(QStringLiteral("CT_small"));
        const QModelIndex id = loaded.rowOfTag(loaded.dataSet(), QStringLiteral("0010,0020"));
        ASSERT_TRUE(id.isValid());
        const QString before = text(id, 5);
        int changes = 0;
        QObject::connect(loaded.model.get(), &DomModel::dataChanged, [&] { ++changes; });

        EXPECT_EQ(loaded.model->setData(id.sibling(id.row(), c.column), c.value, c.role), c.accepted);
        // Being accepted and having a visible effect are different things: writing to the name
        // column changes no cell, yet it returns true, emits one signal and marks the model as
        // modified.
        EXPECT_EQ(changes, c.accepted ? 1 : 0);
        EXPECT_EQ(loaded.model->isModified(), c.accepted);
        EXPECT_EQ(text(id, 1), c.tag);
        EXPECT_EQ(text(id, 2), c.vr);
        if (!c.name.isEmpty())
            EXPECT_EQ(text(id, 0), c.name);
        else
            EXPECT_NE(text(id, 0), QStringLiteral("PatientID"));
        EXPECT_EQ(text(id, 5), c.shown.isEmpty() ? before : c.shown);
    }
}

// A newly inserted element has no text node, so setting its value has to create one. That node
// must surface in the Text column and not as a child row.
TEST(DomModel, TextOnAnEmptyElementAddsNoRows)
{
    LoadedModel loaded(QStringLiteral("rtplan"));
    DomModel &model = *loaded.model;
    model.insertChildNode(0, loaded.dataSet(), Element);
    const QModelIndex created = model.index(0, 0, loaded.dataSet());
    // With neither a tag nor a name to show, the row falls back to the node's own name.
    EXPECT_EQ(text(created, 0), QStringLiteral("element"));
    EXPECT_TRUE(text(created, 1).isEmpty());
    EXPECT_TRUE(model.setData(created.sibling(0, 5), QStringLiteral("value")));
    EXPECT_EQ(text(created, 5), QStringLiteral("value"));
    EXPECT_EQ(model.rowCount(created), 0);
}

// Rows added under an element that shows a value: the rows counted are the
// rows announced, each with an index.
TEST(DomModel, RowsInsertedUnderAValueAreTheRowsCounted)
{
    LoadedModel loaded(QStringLiteral("CT_small"));
    DomModel &model = *loaded.model;
    const QModelIndex name = loaded.rowOfTag(loaded.dataSet(), QStringLiteral("0010,0010"));
    // The element already has a text node below it that is not counted. If inserting a sibling
    // made that node count as well, there would be two rows after announcing one.
    ASSERT_EQ(model.rowCount(name), 0);
    int announced = 0;
    // The range in rowsInserted includes both ends, so first 0 and last 0 add one row.
    QObject::connect(&model, &DomModel::rowsInserted,
                     [&](const QModelIndex &, int first, int last) { announced += last - first + 1; });

    ASSERT_TRUE(model.insertChildNode(0, name, Element));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(model.rowCount(name), announced);
    for (int row = 0; row < model.rowCount(name); ++row)
        EXPECT_TRUE(model.index(row, 0, name).isValid()) << row;
    EXPECT_EQ(text(model.index(0, 0, name), 0), QStringLiteral("element"));
}

// A sequence of thousands of items and Pixel Data of tens of thousands of
// fragments: every row is there, knows its parent and is found.
TEST(DomModel, LongElementsKeepEveryRow)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.dcm"));
    ASSERT_TRUE(SyntheticDicom::writeFile(path, longElementsFile(5000, 20000)));
    // The path constructor is used because the file is generated in a temporary directory and is
    // not one of the samples.
    LoadedModel loaded(path, QStringLiteral("utf-8"));
    ASSERT_TRUE(loaded.document.ok());
    DomModel &model = *loaded.model;

    struct Case
    {
        const char *tag;
        int rows;
        const char *rowName;
    };
    // The fragments follow the offset table, also a row.
    const Case cases[] = {{"0008,1140", 5000, "item"}, {"7fe0,0010", 20001, "pixel-item"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        const QModelIndex element = loaded.rowOfTag(loaded.dataSet(), QString::fromLatin1(c.tag));
        ASSERT_TRUE(element.isValid());
        ASSERT_EQ(model.rowCount(element), c.rows);
        // One past the end has to give an invalid index, so the row count is exact and not just a
        // lower bound.
        EXPECT_FALSE(model.index(c.rows, 0, element).isValid());
        for (int row = 0; row < c.rows; ++row) {
            const QModelIndex child = model.index(row, 0, element);
            ASSERT_EQ(child.row(), row);
            // Index equality covers row, column and internal pointer, so this also proves that
            // every child reports the element's correct row.
            ASSERT_EQ(model.parent(child), element) << row;
            ASSERT_EQ(child.data().toString(), QLatin1String(c.rowName)) << row;
        }
    }

    const QModelIndex sequence = loaded.rowOfTag(loaded.dataSet(), QStringLiteral("0008,1140"));
    // A hit limit of -1 means no limit, so the search must return all 20000 fragments plus the
    // offset table.
    EXPECT_EQ(model.match(loaded.fileFormat(), Qt::DisplayRole, QStringLiteral("pixel-item"), -1,
                          Qt::MatchFlags())
                  .size(),
              20001);
    // The searched text lies in an element's value, and the single hit has to sit inside the last
    // item, which shows that the search reaches values at the far end of the tree.
    const QModelIndexList last = model.match(loaded.fileFormat(), Qt::DisplayRole,
                                             QStringLiteral(".996.4999"), -1, Qt::MatchFlags());
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(model.parent(last.front()), model.index(4999, 0, sequence));

    // Each item is paired with its own loaded item.
    EXPECT_TRUE(loaded.document.linksComplete());
    // Relies on the model storing a DomModelItem pointer in each index, which leads from a row
    // back to its DOM node.
    const auto nodeOf = [](const QModelIndex &index) {
        return static_cast<DomModelItem *>(index.internalPointer())->node();
    };
    // A link is a path of positions: 1 as in the data set's row, then the sequence's row, then the
    // item. The first, middle and last items are sampled; the element inside the last item adds a
    // final 0.
    for (const int row : {0, 2500, 4999})
        EXPECT_EQ(loaded.document.linkOf(nodeOf(model.index(row, 0, sequence))),
                  DicomXmlLink({1, sequence.row(), row}));
    EXPECT_EQ(loaded.document.linkOf(nodeOf(last.front())), DicomXmlLink({1, sequence.row(), 4999, 0}));
}

// Pixel Data lists its offset table and its first 100 000 fragments one by
// one; the fragments after them are one row, with their count and bytes.
TEST(DomModel, FragmentsPastTheListedOnesAreOneRow)
{
    struct Case
    {
        int fragments; // of two bytes each
        QString summary; // the Text of the last row; none when every fragment is listed
    };
    // The cases sit on both sides of the limit: exactly at it, one past it for the singular
    // wording, and three past it for the plural.
    const Case cases[] = {
        {100000, QString()},
        {100001, QStringLiteral("1 more fragment, 2 bytes in all, not listed one by one")},
        {100003, QStringLiteral("3 more fragments, 6 bytes in all, not listed one by one")},
    };
    // The offset table plus 100000 fragments, so the last listed row is row 100000.
    constexpr int listed = 100001;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fragments);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("fragments.dcm"));
        ASSERT_TRUE(SyntheticDicom::writeFile(path, longElementsFile(0, c.fragments)));
        LoadedModel loaded(path, QStringLiteral("utf-8"));
        ASSERT_TRUE(loaded.document.ok());
        // Summarising the remaining fragments must not make the document count as partly parsed.
        ASSERT_TRUE(loaded.document.parsedCompletely());
        EXPECT_TRUE(loaded.document.linksComplete());
        DomModel &model = *loaded.model;
        const QModelIndex pixelData = loaded.rowOfTag(loaded.dataSet(), QStringLiteral("7fe0,0010"));
        ASSERT_TRUE(pixelData.isValid());
        // The element still counts every item, as DCMTK does.
        const auto *item = static_cast<DomModelItem *>(pixelData.internalPointer());
        EXPECT_EQ(item->attribute(QStringLiteral("card")), QString::number(c.fragments + 1));

        const int rows = model.rowCount(pixelData);
        // At the limit there is no summary row, giving 100001 rows. Past it there is exactly one
        // more, so 100001 and 100003 fragments both give 100002 rows.
        ASSERT_EQ(rows, c.summary.isNull() ? c.fragments + 1 : listed + 1);
        for (const int row : {0, listed - 1})
            EXPECT_EQ(text(model.index(row, 0, pixelData), 0), QStringLiteral("pixel-item")) << row;
        if (c.summary.isNull())
            continue;
        const QModelIndex last = model.index(rows - 1, 0, pixelData);
        EXPECT_EQ(text(last, 0), QStringLiteral("pixel-items"));
        // With 100003 fragments, 100004 items minus the 100001 listed leaves 3, and at two bytes
        // each the cell reads 6.
        EXPECT_EQ(text(last, 4), QString::number(2 * (c.fragments + 1 - listed)));
        EXPECT_EQ(text(last, 5), c.summary);
        EXPECT_EQ(model.rowCount(last), 0);
    }
}

// Follows one sequence while rows are inserted above it, appended after it and removed again, with
// the tester attached to check the model's signals along the way.
TEST(DomModel, InsertingAndRemovingKeepsRowsAndParents)
{
    LoadedModel loaded(QStringLiteral("rtplan"));
    DomModel &model = *loaded.model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    const QModelIndex dataSet = loaded.dataSet();
    const QModelIndex sequence = loaded.rowOfTag(dataSet, QStringLiteral("300a,0010"));
    ASSERT_TRUE(sequence.isValid());
    const int sequenceRow = sequence.row();
    const QModelIndex item = model.index(0, 0, sequence);
    const QModelIndex inner = model.index(0, 0, item);
    ASSERT_TRUE(inner.isValid());
    // A plain QModelIndex is not updated when rows move, but a persistent one is, so this one can
    // show whether the ancestors were shifted properly.
    const QPersistentModelIndex persistentInner(inner);
    const int rows = model.rowCount(dataSet);

    ASSERT_TRUE(model.insertChildNode(0, dataSet, Element));
    EXPECT_EQ(model.rowCount(dataSet), rows + 1);
    EXPECT_TRUE(model.isModified());
    // The node below a shifted row still names its parent's current row.
    EXPECT_EQ(persistentInner.parent().parent().row(), sequenceRow + 1);
    EXPECT_EQ(model.parent(model.index(0, 0, model.index(sequenceRow + 1, 0, dataSet))).row(),
              sequenceRow + 1);
    EXPECT_EQ(text(model.index(sequenceRow + 1, 0, dataSet), 1), QStringLiteral("300a,0010"));

    // At the row count appends; past it, under a text node or of another
    // kind is refused.
    ASSERT_TRUE(model.insertChildNode(rows + 1, dataSet, Sequence));
    EXPECT_EQ(text(model.index(rows + 1, 0, dataSet), 0), QStringLiteral("sequence"));
    // The data set now has rows + 2 children, so rows + 2 would still append and rows + 3 is the
    // first position out of range.
    EXPECT_FALSE(model.insertChildNode(rows + 3, dataSet, Element));
    EXPECT_FALSE(model.insertChildNode(-1, dataSet, Element));
    EXPECT_FALSE(model.insertChildNode(0, dataSet, DataSet));
    EXPECT_EQ(model.rowCount(dataSet), rows + 2);

    // Fetched again because the earlier index still holds the row from before the insertion at 0.
    const QModelIndex movedSequence = model.index(sequenceRow + 1, 0, dataSet);
    ASSERT_TRUE(model.insertChildNode(0, movedSequence, Item));
    EXPECT_EQ(text(model.index(0, 0, movedSequence), 0), QStringLiteral("item"));

    ASSERT_TRUE(model.removeChildNode(0, dataSet));
    EXPECT_EQ(model.rowCount(dataSet), rows + 1);
    EXPECT_EQ(text(model.index(sequenceRow, 0, dataSet), 1), QStringLiteral("300a,0010"));
    EXPECT_FALSE(model.removeChildNode(rows + 5, dataSet));
    // Counting the DOM's own children shows that the edits reached the document itself, not only
    // the model's view of it.
    EXPECT_EQ(loaded.document.dom().elementsByTagName(QStringLiteral("data-set")).at(0).childNodes().count(),
              rows + 1);

    // Saving clears the modified flag; the inserted nodes stay in the document.
    model.modelSaved();
    EXPECT_FALSE(model.isModified());
    EXPECT_TRUE(model.toXmlText().startsWith(QStringLiteral("<?xml version='1.0' encoding='windows-1251'?>")))
        << model.toXmlText().left(80).toStdString();
}

// Covers letter case, hit order and the exclusion of the starting row in the model's own match,
// whose rules differ from Qt's default one.
TEST(DomModel, SearchListsALevelBeforeWhatIsBelowIt)
{
    LoadedModel loaded(QStringLiteral("CT_small"));
    DomModel &model = *loaded.model;
    const QModelIndexList any =
        model.match(loaded.fileFormat(), Qt::DisplayRole, QStringLiteral("patient"), -1, Qt::MatchFlags());
    QStringList names;
    for (const QModelIndex &hit : any)
        names << hit.data().toString();
    EXPECT_TRUE(names.contains(QStringLiteral("PatientName")));
    EXPECT_TRUE(names.contains(QStringLiteral("PatientID")));
    for (const QModelIndex &hit : any)
        EXPECT_EQ(hit.column(), 0);
    // Only exactly MatchCaseSensitive respects case.
    EXPECT_EQ(model.match(loaded.fileFormat(), Qt::DisplayRole, QStringLiteral("patient"), -1,
                          Qt::MatchCaseSensitive | Qt::MatchRecursive),
              any);
    const QModelIndexList exact = model.match(loaded.fileFormat(), Qt::DisplayRole,
                                              QStringLiteral("patient"), -1, Qt::MatchCaseSensitive);
    // A lowercase search with case respected must not return names beginning with a capital; the
    // loop also passes when there are no hits.
    for (const QModelIndex &hit : exact)
        EXPECT_FALSE(hit.data().toString().startsWith(QStringLiteral("Patient")));

    // A, B, A1: the matching rows of a level come before the matches below.
    QDomDocument dom;
    ASSERT_TRUE(dom.setContent(QByteArray(
        "<?xml version=\"1.0\"?><file-format><item name=\"pA\"><element name=\"pA1\">v</element></item>"
        "<item name=\"pB\"/></file-format>")));
    // pA holds pA1, and pB follows pA. A depth-first walk would give pA, pA1, pB, so the expected
    // order tells the two kinds of search apart.
    DomModel small(dom);
    QStringList order;
    for (const QModelIndex &hit :
         small.match(small.index(1, 0), Qt::DisplayRole, QStringLiteral("P"), -1, Qt::MatchFlags()))
        order << hit.data().toString();
    EXPECT_EQ(order, QStringList({"pA", "pB", "pA1"}));
    // The start itself is never a hit: "file-format" and "xml" stay out.
    EXPECT_TRUE(small.match(small.index(1, 0), Qt::DisplayRole, QStringLiteral("file-format"), -1,
                            Qt::MatchFlags())
                    .isEmpty());
}

// Edits one element deep inside a sequence and checks that its DOM node, and no other element in
// the document, is reported as edited.
TEST(DomModel, MarksExactlyTheEditedNode)
{
    LoadedModel loaded(QStringLiteral("rtplan"));
    DomModel &model = *loaded.model;
    const QModelIndex sequence = loaded.rowOfTag(loaded.dataSet(), QStringLiteral("300a,0010"));
    const QModelIndex inner = model.index(0, 0, model.index(0, 0, sequence));
    ASSERT_TRUE(model.setData(inner.sibling(inner.row(), 5), QStringLiteral("7")));
    ASSERT_EQ(model.editedNodes().size(), 1);

    int marked = 0;
    const QDomNodeList elements = loaded.document.dom().elementsByTagName(QStringLiteral("element"));
    // Goes through every element in the DOM, not just the edited list, so a mark spreading to
    // siblings or to elements elsewhere would raise the count.
    for (int i = 0; i < elements.count(); ++i)
        marked += model.isEdited(elements.at(i)) ? 1 : 0;
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(model.isEdited(static_cast<DomModelItem *>(inner.internalPointer())->node()));
    // A refused or unchanging edit marks nothing more.
    EXPECT_FALSE(model.setData(inner.sibling(inner.row(), 1), QStringLiteral("zz,1")));
    // The call is accepted, yet the list stays at one entry: the node is already in it and is not
    // added a second time.
    EXPECT_TRUE(model.setData(inner.sibling(inner.row(), 3), QStringLiteral("2")));
    EXPECT_EQ(model.editedNodes().size(), 1);
}
