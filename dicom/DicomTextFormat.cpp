#include "DicomTextFormat.h"

#include <QRegularExpression>

// Only values that are dates or times are rearranged: anything else (legacy
// forms already punctuated, free text written by another system) is shown as
// stored, so the user never sees a value cut into pieces.

namespace {

QString withoutPadding(const QString &text)
{
    int length = text.size();
    while (length > 0 && (text.at(length - 1) == QChar(0) || text.at(length - 1) == QLatin1Char(' ')))
        --length;
    return text.left(length);
}

} // namespace

QString DicomUtils::formatDate(const QString &date)
{
    static const QRegularExpression plain(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    // The dotted form of older ACR-NEMA writers.
    static const QRegularExpression dotted(QStringLiteral("^(\\d{4})\\.(\\d{2})\\.(\\d{2})$"));
    const QString text = withoutPadding(date);
    QRegularExpressionMatch match = plain.match(text);
    if (!match.hasMatch())
        match = dotted.match(text);
    if (!match.hasMatch())
        return text;
    return match.captured(1) + QLatin1Char('-') + match.captured(2) + QLatin1Char('-')
        + match.captured(3);
}

QString DicomUtils::formatTime(const QString &time)
{
    // HH, HHMM or HHMMSS, the seconds with an optional fraction.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{2})(\\d{2})?(\\d{2}(\\.\\d{1,6})?)?$"));
    const QString text = withoutPadding(time);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return text;
    QString result = match.captured(1);
    if (match.capturedLength(2) != 0)
        result += QLatin1Char(':') + match.captured(2);
    if (match.capturedLength(3) != 0)
        result += QLatin1Char(':') + match.captured(3);
    return result;
}

QString DicomUtils::formatPersonName(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('^'), QLatin1Char(' '));
    return text;
}
