#pragma once

#include <QString>

// Product name, version parts and interface language of the process. They live
// apart from the application object so that code running without one (crash
// dumps, module descriptors in tests) can read them. Written during start-up
// before any worker thread exists, only read afterwards.
class ApplicationIdentity
{
public:
    static QString productName();
    static void setProductName(const QString &name);

    // Also sets the application version "major.minor.patch.build".
    static void setVersion(const QString &major, const QString &minor, const QString &patch, const QString &build);
    static QString versionMajor();
    static QString versionMinor();
    static QString versionPatch();
    static QString versionBuild();

    // A QLocale::Language value; the interface is Russian (96) unless changed.
    static int uiLanguage();
    static void setUiLanguage(int language);
};
