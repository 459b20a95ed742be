// The modules' own dialogs as the settings dialog's "Modules" page runs them
// for a user: the real descriptors, each dialog through exec(), closed every
// way a user closes it. A dialog that deletes itself when it closes must not
// be deleted a second time by the page (run under the sanitizers).
#include "ApplicationMain.h"
#include "DialogRunner.h"
#include "FrameManager.h"
#include "ImageViewerSettingsDialog.h"
#include "ModuleRegistry.h"
#include "ModulesSettingsPage.h"
#include "ModulesListModel.h"
#include "PixelDataCache.h"
#include "SettingsDialog.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// The ways a user can end a dialog; only the first is an OK.
enum class Close { Accept, Reject, Escape, WindowClose };

// Supplies the trace text for a failure. The switch has no default, so a compiler can warn about a
// new enumerator left out; the last return serves values outside the enum.
const char *closeName(Close how)
{
    switch (how) {
    case Close::Accept:
        return "accept";
    case Close::Reject:
        return "reject";
    case Close::Escape:
        return "Escape";
    case Close::WindowClose:
        return "window close";
    }
    return "";
}

// Sets up the real modules together with the cache and frame manager, which are created first and
// torn down last, so that both exist for as long as the modules do.
class ModuleSettingsDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(PixelDataCache::create(), nullptr);
        ASSERT_TRUE(FrameManager::createInstance());
        ASSERT_TRUE(ModuleRegistry::createInstance());
        ModuleRegistry *registry = ModuleRegistry::instance();
        registerModules(registry);
        registry->initializeModules();
    }

    void TearDown() override
    {
        // The runner holds a pointer to a list local to the test, which is gone by now, so it is
        // removed before anything else.
        DialogRunner::setRunner(nullptr);
        // deleteLater() takes effect only when its event is delivered. That is forced here for
        // every object, while the modules and the cache still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ModuleRegistry::destroyInstance();
        FrameManager::deleteInstance();
        PixelDataCache::destroy();
    }

    // Runs every dialog for real, filled first when asked, and closed from
    // its own event loop the given way.
    static void closeEveryDialog(Close how, QStringList *shown,
                                 const std::function<void(QDialog *)> &fill = nullptr)
    {
        // The runner stays installed after this function returns, so the list behind shown must
        // outlive every dialog run with it.
        DialogRunner::setRunner([how, shown, fill](QDialog *dialog) {
            shown->append(dialog->windowTitle());
            if (fill)
                fill(dialog);
            // A timer of zero fires once exec() has its event loop running. With the dialog as
            // context, the timer is dropped should the dialog go first.
            QTimer::singleShot(0, dialog, [dialog, how] {
                switch (how) {
                case Close::Accept:
                    dialog->accept();
                    break;
                case Close::Reject:
                    dialog->reject();
                    break;
                case Close::Escape:
                    QTest::keyClick(dialog, Qt::Key_Escape);
                    break;
                case Close::WindowClose:
                    dialog->close();
                    break;
                }
            });
            return dialog->exec();
        });
    }
};

// Seven modules times four ways of closing make 28 rounds, all on one page, so damage done by one
// round can show in a later one.
TEST_F(ModuleSettingsDialogsTest, EveryModulesDialogsCloseOnceWhateverTheAnswer)
{
    SettingsDialog settings(nullptr);
    auto *page = qobject_cast<ModulesSettingsPage *>(settings.pages()->widget(SettingsDialog::ModulesPage));
    ASSERT_NE(page, nullptr);
    QPushButton *infoButton = nullptr;
    // The button is found by its caption, so the test depends on the text "Module Info" being
    // shown untranslated.
    for (QPushButton *button : page->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Module Info"))
            infoButton = button;
    }
    ASSERT_NE(infoButton, nullptr);
    QAbstractItemModel *model = page->view()->model();
    // Registering another module, or dropping one, means changing this number.
    ASSERT_EQ(model->rowCount(), 7);

    QStringList withSettings;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString module = model->index(row, 0).data().toString();
        page->view()->selectRow(row);
        ASSERT_EQ(page->view()->currentIndex().row(), row);
        for (Close how : {Close::Accept, Close::Reject, Close::Escape, Close::WindowClose}) {
            SCOPED_TRACE(qPrintable(module + QStringLiteral(", ") + QLatin1String(closeName(how))));
            QStringList shown;
            closeEveryDialog(how, &shown);
            // The click comes back only after the dialog has been shown and closed, so shown can
            // be examined right below.
            infoButton->click();
            if (page->settingsButton()->isEnabled())
                page->settingsButton()->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Both are gone, and the page and its dialog are still there to use.
            EXPECT_TRUE(page->findChildren<QDialog *>().isEmpty());
            // Two titles when the module has settings, the information dialog and its own;
            // otherwise just the information dialog.
            EXPECT_EQ(shown.size(), page->settingsButton()->isEnabled() ? 2 : 1);
            // Noted in the accept round only, or each module would be listed four times.
            if (how == Close::Accept && shown.size() == 2)
                withSettings.append(module);
        }
    }
    EXPECT_EQ(withSettings, (QStringList{QStringLiteral("Image viewer"), QStringLiteral("Study list"),
                                         QStringLiteral("3D reconstruction")}));
}

// What OK stored stays; Cancel and Escape store nothing.
TEST_F(ModuleSettingsDialogsTest, ImageViewerSettingsStoredOnOkOnly)
{
    const QString key = QStringLiteral("View/Image_arrangement/Row_count");
    // Starts from a value that no case types, so that the first stored 3 must come from the
    // dialog.
    SettingsStore::instance()->setValue(key, 1);
    SettingsDialog settings(nullptr);
    auto *page = qobject_cast<ModulesSettingsPage *>(settings.pages()->widget(SettingsDialog::ModulesPage));
    ASSERT_NE(page, nullptr);
    // Row 0 has to be the image viewer; the cast in the fill function below fails otherwise.
    page->view()->selectRow(0);
    ASSERT_TRUE(page->settingsButton()->isEnabled());

    struct Case
    {
        Close how;
        int typed;
        int stored;
    };
    // Reads as one sequence: 3 is stored, then 5, 6 and 7 are typed but leave 3 in place, and at
    // last 2 is accepted. The final case shows that the refused ones do not block a later OK.
    const Case cases[] = {{Close::Accept, 3, 3}, {Close::Reject, 5, 3}, {Close::Escape, 6, 3},
                          {Close::WindowClose, 7, 3}, {Close::Accept, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(closeName(c.how));
        QStringList shown;
        // Runs before exec(), so the value is typed before the dialog is closed. Capturing the
        // case by reference works because the click below finishes within the same iteration.
        closeEveryDialog(c.how, &shown, [&c](QDialog *dialog) {
            auto *viewer = qobject_cast<ImageViewerSettingsDialog *>(dialog);
            ASSERT_NE(viewer, nullptr);
            viewer->imageRowsSpin()->setValue(c.typed);
        });
        page->settingsButton()->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(shown, QStringList{QStringLiteral("Image viewer settings")});
        EXPECT_EQ(SettingsStore::instance()->value(key).toInt(), c.stored);
    }
}

} // namespace
