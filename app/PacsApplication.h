#pragma once

#include <QApplication>
#include <QList>
#include <QString>

class InitializationTask;

// The system's application object. Creates the process-wide services in a
// fixed order and destroys them in a fixed order, applies the skin and the
// module style sheets, installs the translations, registers the DICOM
// decoders, writes the start and finish lines of the log, runs the start-up
// tasks and hides the floating frames while another application is active.
class PacsApplication : public QApplication
{
    Q_OBJECT

public:
    PacsApplication(int &argc, char **argv);
    ~PacsApplication() override;

    // Frame manager, logger, module registry and pixel-data cache; false when
    // one of them cannot be created.
    bool init();
    // True when a skin style sheet was applied.
    bool loadSkin();
    bool appendModuleStyleSheets();
    void installTranslators();
    bool installModuleTranslators();
    // Runs the modules' tasks, then the given ones, under the initialisation
    // dialog and deletes them all; true when every task succeeded.
    bool runInitializationTasks(const QList<InitializationTask *> &tasks, const QString &logoPath);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Process-wide values, reachable without an application object.
    static QString productName();
    static void setProductName(const QString &name);
    static void setVersion(const QString &major, const QString &minor, const QString &patch, const QString &build);
    static QString versionMajor();
    static QString versionMinor();
    static QString versionPatch();
    static QString versionBuild();
    static int uiLanguage();
    static void setUiLanguage(int language);

    // Desktop composition belongs to one desktop window manager; elsewhere
    // there is nothing to switch off.
    static void disableDesktopComposition();
};
