/*
 * Presents the study views as a two-level tree and writes the user's edits into the series views
 * behind it. index() stores the row number in a top-level index and the study view's pointer in a
 * child, and parentRowOf() tells the levels apart by looking that value up in m_studyViews.
 * data(), setData() and flags() all rely on that test. No distance is stored here: data() works it
 * out from the reference series view and the row's own, so choosing another reference changes just
 * two row numbers and what the column shows.
 */
#include "SyncDistanceModel.h"

#include "ImageSeriesView.h"
#include "Series.h"
#include "SeriesView.h"
#include "Study.h"
#include "StudyView.h"

namespace {

const char EmptyCellName[] = "EmptySeriesView";

// A cell is recognised as empty by its object name alone, and rowCount() leaves such cells out.
bool isEmptySyncCell(const SeriesView *cell)
{
    return cell && cell->objectName() == QLatin1String(EmptyCellName);
}

} // namespace

// The study views are kept as raw pointers and not deleted here, so they must outlive the model.
// The list must hold no null: row 0 carries the value 0, which would then be found in the list and
// taken for a child.
SyncDistanceModel::SyncDistanceModel(const QVector<StudyView *> &studyViews, int referenceStudyRow,
                                     int referenceSeriesRow, QObject *parent)
    : QAbstractItemModel(parent),
      m_studyViews(studyViews),
      m_referenceStudyRow(referenceStudyRow),
      m_referenceSeriesRow(referenceSeriesRow)
{
}

SyncDistanceModel::~SyncDistanceModel() = default;

// Top-level indexes carry their row, children the study view of their
// parent: a study view is never at an address as small as a row number.
int SyncDistanceModel::studyRowOf(const QModelIndex &index) const
{
    // An index of another model is refused too, since its internal value would mean nothing here.
    if (!index.isValid() || index.model() != this || parentRowOf(index) >= 0)
        return -1;
    return index.row();
}

int SyncDistanceModel::parentRowOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return -1;
    auto *studyView = static_cast<StudyView *>(index.internalPointer());
    // For a top-level index the "pointer" is really a row number, so the search fails and gives
    // -1. A study view listed twice would resolve to its first row.
    return m_studyViews.indexOf(studyView);
}

StudyView *SyncDistanceModel::studyViewAt(int row) const
{
    // Out-of-range rows give null, so callers can pass on the -1 of studyRowOf() or parentRowOf()
    // unchecked.
    return row >= 0 && row < m_studyViews.size() ? m_studyViews.at(row) : nullptr;
}

SeriesView *SyncDistanceModel::seriesViewOf(const QModelIndex &child) const
{
    const StudyView *studyView = studyViewAt(parentRowOf(child));
    return studyView ? studyView->seriesView(child.row()) : nullptr;
}

ImageSeriesView *SyncDistanceModel::referenceSeriesView() const
{
    const StudyView *studyView = studyViewAt(m_referenceStudyRow);
    // Null while no reference is chosen (row -1), and also when the reference cell is not an image
    // series view.
    return studyView ? qobject_cast<ImageSeriesView *>(studyView->seriesView(m_referenceSeriesRow)) : nullptr;
}

bool SyncDistanceModel::isReference(const QModelIndex &child) const
{
    // Callers check first that the index is a child: a top-level index has parent row -1, the same
    // value as an unset reference study.
    return parentRowOf(child) == m_referenceStudyRow && child.row() == m_referenceSeriesRow;
}

QModelIndex SyncDistanceModel::index(int row, int column, const QModelIndex &parent) const
{
    // hasIndex() checks against rowCount() and columnCount(), so the row is within m_studyViews
    // below.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, quintptr(row));
    const int studyRow = studyRowOf(parent);
    if (studyRow < 0)
        return QModelIndex();
    return createIndex(row, column, m_studyViews.at(studyRow));
}

QModelIndex SyncDistanceModel::parent(const QModelIndex &child) const
{
    const int row = parentRowOf(child);
    if (row < 0)
        return QModelIndex();
    // Uses column 0 and the same internal value as index(), because Qt compares both when it
    // decides whether two indexes are equal.
    return createIndex(row, 0, quintptr(row));
}

int SyncDistanceModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return m_studyViews.size();
    // Only the first column has children, as Qt's views expect. Series rows get 0 as well, because
    // studyRowOf() returns -1 for them, which ends the tree at two levels.
    if (parent.column() != 0)
        return 0;
    const StudyView *studyView = studyViewAt(studyRowOf(parent));
    if (!studyView)
        return 0;
    int count = 0;
    for (int i = 0; i < studyView->seriesViewCount(); ++i) {
        if (!isEmptySyncCell(studyView->seriesView(i)))
            ++count;
    }
    return count;
}

int SyncDistanceModel::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant SyncDistanceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const bool child = parentRowOf(index) >= 0;
    if (role == Qt::CheckStateRole) {
        if (child && index.column() == ReferenceColumn)
            return isReference(index) ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    }
    // Display, edit and tooltip share one text, so an editor opens with the number the cell shows.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return QVariant();
    const StudyView *studyView = studyViewAt(child ? parentRowOf(index) : index.row());
    const QSharedPointer<Study> study = studyView ? studyView->study() : QSharedPointer<Study>();
    if (!study)
        return QVariant();

    if (index.column() == SeriesColumn && !child) {
        QStringList parts;
        for (const QString &part : { study->formattedPatientName(), study->patientId(), study->patientSex(),
                                     study->formattedPatientBirthDate(), study->modality(),
                                     study->bodyPartExamined(), study->formattedStudyDate(),
                                     study->studyDescription() }) {
            // Missing details are dropped before joining, so they leave no stray commas.
            if (!part.isEmpty())
                parts.append(part);
        }
        return parts.join(QStringLiteral(", "));
    }
    if (!child)
        return QVariant();
    const SeriesView *cell = seriesViewOf(index);
    if (index.column() == SeriesColumn) {
        const QSharedPointer<Series> series = cell ? cell->series() : QSharedPointer<Series>();
        if (!series)
            return QVariant();
        // The index counts from 0 and the label from 1: index 0 reads "Series #1".
        return tr("Series #") + QString::number(study->seriesIndex(series->seriesInstanceUid()) + 1);
    }
    if (index.column() == DistanceColumn) {
        const auto *row = qobject_cast<const ImageSeriesView *>(cell);
        const ImageSeriesView *reference = referenceSeriesView();
        if (!row || !reference)
            return QVariant();
        // With the reference at 12.5 and this row at 10 the cell reads "2.50". Typing 4 makes
        // setData() store 12.5 - 4 = 8.5, which reads back as "4.00".
        return QString::number(reference->syncDistance() - row->syncDistance(), 'f', 2);
    }
    return QVariant();
}

bool SyncDistanceModel::setData(const QModelIndex &index, const QVariant &value, int)
{
    const int studyRow = parentRowOf(index);
    if (studyRow < 0)
        return false;
    if (index.column() == DistanceColumn) {
        auto *row = qobject_cast<ImageSeriesView *>(seriesViewOf(index));
        const ImageSeriesView *reference = referenceSeriesView();
        if (!row || !reference)
            return false;
        // Stored so that the column shows what was typed, relative to the reference.
        row->setSyncDistance(reference->syncDistance() - value.toDouble());
        // Other rows are measured from the reference, not from this row, so one cell is enough to
        // refresh.
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() == ReferenceColumn) {
        // The value is not looked at: any edit of the check box makes its row the reference. The
        // old reference loses its mark because data() derives the check state from these two rows.
        m_referenceStudyRow = studyRow;
        m_referenceSeriesRow = index.row();
        for (int i = 0; i < m_studyViews.size(); ++i) {
            const QModelIndex study = this->index(i, 0);
            const int rows = rowCount(study);
            // Every distance and check mark depends on the reference, so both columns are
            // refreshed under each study. Studies without rows are skipped, as rows - 1 would give
            // no valid index.
            if (rows > 0)
                emit dataChanged(this->index(0, DistanceColumn, study), this->index(rows - 1, ReferenceColumn, study));
        }
        emit modelChanged();
        return true;
    }
    return false;
}

QVariant SyncDistanceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case SeriesColumn:
        return tr("Series");
    case DistanceColumn:
        return tr("Distance(mm)");
    case ReferenceColumn:
        return tr("Reference");
    default:
        return QVariant();
    }
}

Qt::ItemFlags SyncDistanceModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable;
    const bool child = parentRowOf(index) >= 0;
    // The reference row is disabled, so in a view its box cannot be unticked, nor its distance to
    // itself edited. Another row has to be ticked instead.
    if (!(child && isReference(index)))
        result |= Qt::ItemIsEnabled;
    if (child && index.column() == DistanceColumn)
        result |= Qt::ItemIsEditable;
    if (child && index.column() == ReferenceColumn)
        result |= Qt::ItemIsUserCheckable;
    return result;
}
