/*
 * Sorts DICOM identifiers into small kind numbers. SOP classes are tested in turn against UID
 * families and single UIDs, and the first match decides; modalities are compared as exact text,
 * and transfer syntaxes by exact UID or by the number after a common prefix. No state is kept
 * besides constant tables. An unknown SOP class or transfer syntax gives 0, whereas an unknown
 * modality counts as an image.
 */
#include "DicomKinds.h"

#include <QStringList>

namespace {

// A root names a family of classes: the UID itself, or the root followed by a
// dot anywhere in the UID. Substring, not prefix, on purpose: private classes
// that embed a standard root are classified by it.
bool matchesRoot(const QString &uid, const QString &root)
{
    return uid == root || uid.contains(root + QLatin1Char('.'));
}

bool matchesRootExcept(const QString &uid, const QString &root, const QString &excluded)
{
    // Only the excluded UID itself is left out. A longer UID that starts with it still belongs to
    // the root: 88.59 is passed over, 88.59.1 would match 88.
    return uid == root || (uid.contains(root + QLatin1Char('.')) && uid != excluded);
}

} // namespace

int DicomUtils::objectKindBySopClass(const QString &sopClassUid)
{
    if (sopClassUid.isEmpty())
        return 0;

    static const QStringList imageRoots = {
        QStringLiteral("1.2.840.10008.5.1.4.1.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.4"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.5"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.6"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.7"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.12"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.20"),
    };
    for (const QString &root : imageRoots) {
        if (matchesRoot(sopClassUid, root))
            return 1;
    }
    // Visible light, except the stereometric relationship, which holds no pixels.
    if (matchesRootExcept(sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.77"),
                          QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.5.3")))
        return 1;
    if (matchesRoot(sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.128"))
        || matchesRoot(sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.129")))
        return 1;
    // These two are compared whole, so a UID that merely extends one of them does not count as an
    // image.
    if (sopClassUid == QLatin1String("1.2.840.10008.5.1.1.29")
        || sopClassUid == QLatin1String("1.2.840.10008.5.1.1.30"))
        return 1;

    if (matchesRoot(sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.11")))
        return 3;
    // Structured reports, except key object selection (below).
    if (matchesRootExcept(sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.88"),
                          QStringLiteral("1.2.840.10008.5.1.4.1.1.88.59")))
        return 4;
    if (matchesRoot(sopClassUid, QStringLiteral("1.2.840.10008.5.1.4.1.1.481")))
        return 4;
    // Reached because the structured report test above leaves this one UID out; without that
    // exception it would already have returned 4.
    if (sopClassUid == QLatin1String("1.2.840.10008.5.1.4.1.1.88.59"))
        return 2;

    static const QStringList waveformClasses = {
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.2"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.1.3"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.2.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.3.1"),
        QStringLiteral("1.2.840.10008.5.1.4.1.1.9.4.1"),
    };
    // Whole UIDs again, not a root: a class under 1.1.9 that is not in the list falls through to
    // 0.
    if (waveformClasses.contains(sopClassUid))
        return 5;
    return 0;
}

// The comparison is case-sensitive and the fallback is image, so an empty modality gives 1. Kinds
// 0 and 3 never come from here.
int DicomUtils::objectKindByModality(const QString &modality)
{
    if (modality == QLatin1String("ECG"))
        return 5;
    if (modality == QLatin1String("SR"))
        return 4;
    if (modality == QLatin1String("KO"))
        return 2;
    return 1;
}

int DicomUtils::transferSyntaxKind(const QString &transferSyntaxUid)
{
    static const QString jpegPrefix = QStringLiteral("1.2.840.10008.1.2.4.");

    // Equality matters here: the deflated syntax 1.2.840.10008.1.2.1.99 extends the second UID,
    // matches none of the three, lacks the prefix tested below and so ends as 0.
    if (transferSyntaxUid == QLatin1String("1.2.840.10008.1.2")
        || transferSyntaxUid == QLatin1String("1.2.840.10008.1.2.1")
        || transferSyntaxUid == QLatin1String("1.2.840.10008.1.2.2"))
        return 1;
    if (transferSyntaxUid == QLatin1String("1.2.840.10008.1.2.5"))
        return 4;
    if (!transferSyntaxUid.startsWith(jpegPrefix))
        return 0;

    // Only the exact decimal texts count: "050" or "5 0" name no syntax.
    const QString process = transferSyntaxUid.mid(jpegPrefix.size());
    bool isNumber = false;
    const int number = process.toInt(&isNumber);
    if (!isNumber || process != QString::number(number))
        return 0;
    // A last number of 57 gives 2 and 91 gives 3, while 67 to 69 and 92 fall between the ranges
    // and give 0.
    if ((number >= 50 && number <= 66) || number == 70 || number == 80 || number == 81)
        return 2;
    if (number == 90 || number == 91)
        return 3;
    return 0;
}
