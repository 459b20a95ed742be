/*
 * Presents the studies of a shared collection as table cells and takes edits back. A cell request
 * is mapped by row to a study in the collection and by column to one of its getters. Installing a
 * collection or calling refresh() resets the model, after which attached views ask for everything
 * again. Edits run the opposite way, through setData() into the same Study objects, and only the
 * name and description columns accept them.
 */
#include "StudyListModel.h"

#include "Study.h"
#include "StudyCollection.h"

#include <QSize>

namespace {

constexpr int ColumnCount = 9;
constexpr Qt::Alignment Left = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment Centre = Qt::AlignHCenter | Qt::AlignVCenter;

// Both tables are indexed by the Column enum, so a new column needs an entry at the same place in
// each, in the header texts and in ColumnCount. Column 2 (Sex), for example, is centred and 50
// wide.
const Qt::Alignment ColumnAlignments[ColumnCount] = {Left, Left, Centre, Centre, Centre, Centre, Left, Centre, Left};
const int HeaderWidths[ColumnCount] = {250, 200, 50, 120, 50, 50, 100, 120, 400};
constexpr int HeaderHeight = 25;
constexpr int DefaultWidth = 50;

} // namespace

StudyListModel::StudyListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    // The order must follow the Column enum. columnCount() is the length of this list, so it has
    // to stay equal to ColumnCount, which bounds the two tables.
    m_headers << tr("Name") << tr("ID") << tr("Sex") << tr("DOB") << tr("Mod") << tr("# Img") << tr("Region")
              << tr("Date") << tr("Description");
}

StudyListModel::~StudyListModel() = default;

void StudyListModel::setStudyCollection(const QSharedPointer<StudyCollection> &collection)
{
    // The swap sits between the two reset calls so that no view combines rows of the old
    // collection with data of the new one.
    beginResetModel();
    m_collection = collection;
    endResetModel();
}

void StudyListModel::refresh()
{
    // An empty reset is enough because no cell is cached here; it also makes views drop their
    // selection and current index.
    beginResetModel();
    endResetModel();
}

int StudyListModel::rowCount(const QModelIndex &parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    if (parent.isValid() || !m_collection)
        return 0;
    return m_collection->count();
}

int StudyListModel::columnCount(const QModelIndex &) const
{
    return m_headers.size();
}

QVariant StudyListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        if (column < 0 || column >= ColumnCount)
            return QVariant();
        return int(ColumnAlignments[column]);
    }
    if (role == Qt::SizeHintRole)
        return QSize(DefaultWidth, HeaderHeight);
    if (!m_collection) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return QStringLiteral("model was not initialized");
        return QVariant();
    }
    const QSharedPointer<Study> study = m_collection->studyAt(index.row());
    if (!study)
        return QStringLiteral("invalid study");

    // Must come before the role filter below, which would turn these custom roles away.
    if (role == StoredDateRole || role == StoredTimeRole) {
        if (column != DateColumn)
            return QVariant();
        return role == StoredDateRole ? study->studyDate() : study->studyTime();
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();

    switch (column) {
    case NameColumn:
        return study->formattedPatientName();
    case IdColumn:
        return study->patientId();
    case SexColumn:
        return study->patientSex();
    case BirthDateColumn:
        return study->formattedPatientBirthDate();
    case ModalityColumn:
        return study->modality();
    case ImageCountColumn: {
        // A study without images shows a blank cell instead of "0"; a count of 12 becomes the text
        // "12".
        const int count = study->instanceCount();
        return count == 0 ? QString() : QString::number(count);
    }
    case RegionColumn:
        return study->bodyPartExamined();
    case DateColumn:
        return study->formattedStudyDate();
    case DescriptionColumn:
        return study->studyDescription();
    default:
        return QStringLiteral("unknown column");
    }
}

bool StudyListModel::setData(const QModelIndex &index, const QVariant &value, int)
{
    if (!index.isValid() || !m_collection)
        return false;
    const QSharedPointer<Study> study = m_collection->studyAt(index.row());
    if (!study)
        return false;
    // The result tells the caller whether a study was changed; the accepted columns must match
    // those flags() marks editable.
    switch (index.column()) {
    case NameColumn:
        study->setPatientName(value.toString());
        return true;
    case DescriptionColumn:
        study->setStudyDescription(value.toString());
        return true;
    default:
        return false;
    }
}

QVariant StudyListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        // value() gives an empty string past the last header, so section 9 gets no text and,
        // below, the default width of 50.
        return m_headers.value(section);
    case Qt::TextAlignmentRole:
        return int(Centre);
    case Qt::SizeHintRole:
        return QSize(section < ColumnCount ? HeaderWidths[section] : DefaultWidth, HeaderHeight);
    default:
        return QVariant();
    }
}

Qt::ItemFlags StudyListModel::flags(const QModelIndex &index) const
{
    // No edit permission is consulted here: both columns are always reported as editable.
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == NameColumn || index.column() == DescriptionColumn)
        result |= Qt::ItemIsEditable;
    return result;
}
