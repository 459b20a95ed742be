/*
 * Hands out the lists, patterns and text templates that several classes share. Lists, patterns and
 * the digest prefix are built at the first call and returned by reference to one lasting instance,
 * while the two hotkey templates come back by value with "%1" still to be filled.
 */
#include "Constants.h"

namespace Constants {

const QStringList &bodyPartList()
{
    // The null string at index 0 is an entry that names no body part; code using indexes must
    // allow for it.
    static const QStringList list = {
        QString(), "ABDOMEN", "ANKLE", "BRAIN", "BREAST", "CERVICAL", "CERVICAL SPINE", "CHEST",
        "CHIROPRACTIC SPINE", "CLAVICLE", "COCCYX", "ELBOW", "FINGER", "FOOT", "FOREARM", "HAND",
        "HEART", "HIP", "KNEE", "LUMBAR", "LUMBAR SPINE", "PELVIS", "SHOULDER", "SINUSES", "SKULL",
        "SPINE", "THORACIC", "THORACIC SPINE", "THORAX", "THUMB", "VERTEBRAL SPINE"};
    return list;
}

const QStringList &modalityList()
{
    static const QStringList list = {QString(), "CR", "CT", "DX", "ECG", "ES", "MG", "MR",
                                     "NM", "OT", "PT", "SC", "SR", "US", "XA", "XC"};
    return list;
}

const QStringList &nonImageModalities()
{
    static const QStringList list = {"KO", "PS", "SR"};
    return list;
}

const QStringList &secondaryCaptureModalities()
{
    static const QStringList list = {"SC"};
    return list;
}

const QList<int> &cineSpeedList()
{
    static const QList<int> list = {5, 10, 20, 25};
    return list;
}

const QVector<QChar> &settingsKeyEscapeCharacters()
{
    static const QVector<QChar> list = {QLatin1Char('%'), QLatin1Char('/'), QLatin1Char('\\')};
    return list;
}

const QRegularExpression &settingsXmlElementNamePattern()
{
    // Anchored at the start only: "ab c" matches through "ab", so a whole-name check must also
    // compare the matched length. Ignoring case makes the lookahead refuse "XmlKey" too.
    static const QRegularExpression pattern(QStringLiteral("^(?!xml)[a-z][\\w0-9-]*"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString hotkeyWarningTemplate()
{
    return QStringLiteral("<font color='red'>%1</font>");
}

QString hotkeyLinkTemplate()
{
    return QStringLiteral("<a href=\"#conflicts\" color='blue'>%1.</a>");
}

const QByteArray &programDigestPrefix()
{
    static const QByteArray prefix("source text md5: ");
    return prefix;
}

const QRegularExpression &dateFilterPattern()
{
    // "*" may stand for any digit, as in "2024-**-01". Ranges are not checked, and without anchors
    // a longer text containing such a run matches too.
    static const QRegularExpression pattern(QStringLiteral("[\\d*]{4}-[\\d*]{2}-[\\d*]{2}"));
    return pattern;
}

} // namespace Constants
