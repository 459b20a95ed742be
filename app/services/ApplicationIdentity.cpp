/*
 * Keeps the product name, version parts and interface language in one process-wide record behind
 * static accessors. Until setVersion() runs, the parts read 1, 0, 0 and 0, and nothing here has
 * set Qt's application version.
 */
#include "ApplicationIdentity.h"

#include <QCoreApplication>
#include <QLocale>

namespace {

struct Values
{
    QString productName;
    QString major = QStringLiteral("1");
    QString minor = QStringLiteral("0");
    QString patch = QStringLiteral("0");
    QString build = QStringLiteral("0");
    int language = QLocale::Russian;
};

Values &values()
{
    // Built at the first call, so accessors work even from another file's static initialisers.
    static Values v;
    return v;
}

} // namespace

QString ApplicationIdentity::productName() { return values().productName; }
void ApplicationIdentity::setProductName(const QString &name) { values().productName = name; }

void ApplicationIdentity::setVersion(const QString &major, const QString &minor, const QString &patch,
                                     const QString &build)
{
    Values &v = values();
    v.major = major;
    v.minor = minor;
    v.patch = patch;
    v.build = build;
    // The four-argument arg() substitutes in one pass, so a "%" sequence inside one part is not
    // replaced by another.
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4").arg(major, minor, patch, build));
}

QString ApplicationIdentity::versionMajor() { return values().major; }
QString ApplicationIdentity::versionMinor() { return values().minor; }
QString ApplicationIdentity::versionPatch() { return values().patch; }
QString ApplicationIdentity::versionBuild() { return values().build; }

int ApplicationIdentity::uiLanguage() { return values().language; }
void ApplicationIdentity::setUiLanguage(int language) { values().language = language; }
