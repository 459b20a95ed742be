/*
 * Decides which studies the list shows and how they are ordered. For each row the displayed texts
 * are compared with the stored search criteria, and the first condition that fails hides the row.
 * Dates go through matchDate(), which handles a single digit mask as well as intervals of days,
 * months or years. Sorting by the date column uses the stored date and time instead of the
 * displayed text.
 */
#include "StudySortFilterProxyModel.h"

#include "Constants.h"
#include "StudyListModel.h"

#include <QDate>
#include <QRegularExpression>

namespace {

constexpr int MaskLength = 10;

// The patterns carry no anchors, so the match itself must start at 0 and cover the text.
// "2024-01-05x" matches 10 of its 11 characters and is refused.
bool matchesWhole(const QRegularExpression &pattern, const QString &text)
{
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && match.capturedStart() == 0 && match.capturedLength() == text.size();
}

// The pattern is built on the first call and then reused, since matching can run for every row. It
// checks the shape only: "2024-13-45" passes here and fails later as a date.
const QRegularExpression &fullDatePattern()
{
    static const QRegularExpression pattern(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    return pattern;
}

const QRegularExpression &yearPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[0-9]{4}-\\*\\*-\\*\\*"));
    return pattern;
}

const QRegularExpression &yearMonthPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[0-9]{4}-[0-9]{2}-\\*\\*"));
    return pattern;
}

// Fails on anything but plain ASCII digits, so a value holding stars or other
// digits matches no interval.
bool readNumber(const QString &text, int from, int length, int *number)
{
    // The output is written only on success, so callers must not use it after a false result.
    if (from + length > text.size())
        return false;
    int result = 0;
    for (int i = from; i < from + length; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        result = result * 10 + (c.unicode() - '0');
    }
    *number = result;
    return true;
}

// Gives the numbers used by the criteria's sex field. Any other text gives 0, which equals none of
// the specific choices, so such a study is hidden once a sex is chosen.
int sexCode(const QString &sex)
{
    if (sex == QLatin1String("M"))
        return 1;
    if (sex == QLatin1String("F"))
        return 2;
    if (sex == QLatin1String("O"))
        return 3;
    return 0;
}

// An empty list, or one holding the empty entry, accepts any value.
bool acceptsValue(const QStringList &accepted, const QString &value)
{
    // Strings are compared by content, so QString() also finds an entry that is empty but not
    // null.
    return accepted.isEmpty() || accepted.contains(QString()) || accepted.contains(value);
}

} // namespace

StudySortFilterProxyModel::StudySortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

StudySortFilterProxyModel::~StudySortFilterProxyModel() = default;

void StudySortFilterProxyModel::setCriteria(const StudySearchCriteria &criteria)
{
    // Only stored: rows already filtered keep their state until the proxy filters again, for
    // instance through invalidate(). The same holds for setFilterEnabled().
    m_criteria = criteria;
}

void StudySortFilterProxyModel::setFilterEnabled(bool enabled)
{
    m_filterEnabled = enabled;
}

// An empty upper mask selects the comparison digit by digit with the lower one. Otherwise both
// masks must have the same precision, which picks a comparison by day, year or month, with both
// bounds included.
bool StudySortFilterProxyModel::matchDate(const QString &value, const QString &lowerMask, const QString &upperMask)
{
    if (!matchesWhole(Constants::dateFilterPattern(), value))
        return false;
    if (lowerMask.isEmpty())
        return false;

    if (upperMask.isEmpty()) {
        // Masks of another length are left unmatched rather than read past their end.
        if (lowerMask.size() != MaskLength || value.size() != MaskLength)
            return false;
        // Mask "19**-05-**" accepts "1987-05-12" and refuses "1987-06-12", where the month's
        // second digit differs.
        for (int i = 0; i < MaskLength; ++i) {
            const QChar mask = lowerMask.at(i);
            if (mask != QLatin1Char('*') && mask != value.at(i))
                return false;
        }
        return true;
    }

    if (matchesWhole(fullDatePattern(), lowerMask) && matchesWhole(fullDatePattern(), upperMask)) {
        const QString format = QStringLiteral("yyyy-MM-dd");
        const QDate date = QDate::fromString(value, format);
        const QDate lower = QDate::fromString(lowerMask, format);
        const QDate upper = QDate::fromString(upperMask, format);
        // Text of the right shape can still be no calendar day, such as "2023-02-30", and then
        // nothing matches.
        if (!date.isValid() || !lower.isValid() || !upper.isValid())
            return false;
        return lower <= date && date <= upper;
    }

    if (matchesWhole(yearPattern(), lowerMask) && matchesWhole(yearPattern(), upperMask)) {
        int year = 0, lower = 0, upper = 0;
        if (!readNumber(value, 0, 4, &year) || !readNumber(lowerMask, 0, 4, &lower)
            || !readNumber(upperMask, 0, 4, &upper))
            return false;
        // Only the years count, so "2019-**-**" to "2021-**-**" still includes "2021-12-31".
        return lower <= year && year <= upper;
    }

    if (matchesWhole(yearMonthPattern(), lowerMask) && matchesWhole(yearMonthPattern(), upperMask)) {
        int year = 0, month = 0, lowerYear = 0, lowerMonth = 0, upperYear = 0, upperMonth = 0;
        if (!readNumber(value, 0, 4, &year) || !readNumber(value, 5, 2, &month)
            || !readNumber(lowerMask, 0, 4, &lowerYear) || !readNumber(lowerMask, 5, 2, &lowerMonth)
            || !readNumber(upperMask, 0, 4, &upperYear) || !readNumber(upperMask, 5, 2, &upperMonth))
            return false;
        // Year and month become one number so that intervals can cross a year's end. From 2022-11
        // to 2023-02 the bounds are 202211 and 202302, and 202301 lies between them, though month
        // 1 alone is below 11.
        const int at = year * 100 + month;
        return lowerYear * 100 + lowerMonth <= at && at <= upperYear * 100 + upperMonth;
    }

    // Bounds of different precision, or stars inside a part.
    return false;
}

bool StudySortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (!m_filterEnabled)
        return true;
    const QAbstractItemModel *source = sourceModel();
    if (!source)
        return true;
    // Reads what the source model displays, so the criteria must be written in the displayed form,
    // for dates as for codes.
    auto text = [&](int column) {
        return source->data(source->index(sourceRow, column, sourceParent), Qt::DisplayRole).toString();
    };
    const QString name = text(StudyListModel::NameColumn);
    const QString id = text(StudyListModel::IdColumn);
    const int sex = sexCode(text(StudyListModel::SexColumn));
    const QString birthDate = text(StudyListModel::BirthDateColumn);
    const QString modality = text(StudyListModel::ModalityColumn);
    const QString region = text(StudyListModel::RegionColumn);
    const QString studyDate = text(StudyListModel::DateColumn);

    if (!m_criteria.name.isEmpty() && !name.contains(m_criteria.name, Qt::CaseInsensitive))
        return false;
    if (!m_criteria.patientId.isEmpty() && !id.contains(m_criteria.patientId, Qt::CaseInsensitive))
        return false;
    if (m_criteria.sex != 0 && m_criteria.sex != sex)
        return false;
    // The empty upper mask makes matchDate() treat the birth date as a single mask.
    if (m_criteria.birthDate != StudySearchCriteria::anyDate()
        && !matchDate(birthDate, m_criteria.birthDate, QString()))
        return false;
    if (!acceptsValue(m_criteria.modalities, modality))
        return false;
    if (!acceptsValue(m_criteria.bodyParts, region))
        return false;

    // value() gives an empty text for a missing entry instead of reading past the list. With one
    // entry the upper bound is empty and the lower one acts as a mask; with none, matchDate()
    // refuses the row.
    const QString lower = m_criteria.studyDates.value(0);
    const QString upper = m_criteria.studyDates.value(1);
    if (lower == StudySearchCriteria::anyDate() && upper == StudySearchCriteria::anyDate())
        return true;
    return matchDate(studyDate, lower, upper);
}

bool StudySortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    if (left.column() == StudyListModel::DateColumn && right.column() == StudyListModel::DateColumn) {
        // Stored yyyyMMdd and HHMMSS order chronologically as plain text.
        const QString leftDate = left.data(StudyListModel::StoredDateRole).toString();
        const QString rightDate = right.data(StudyListModel::StoredDateRole).toString();
        // Studies of the same day are ordered by time. Of "20240105" and "20240110" the first
        // sorts lower without the time being read.
        if (leftDate == rightDate)
            return left.data(StudyListModel::StoredTimeRole).toString()
                   < right.data(StudyListModel::StoredTimeRole).toString();
        return leftDate < rightDate;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}
