// The volume viewer's settings page on a fixed device list, alone and opened
// from the settings dialog. With ORBILUX_SCREENSHOT_DIR set, the screen with
// the page open is saved there as "volume-settings-page.png".
#include "DialogRunner.h"
#include "FakeRenderDevices.h"
#include "ModuleRegistry.h"
#include "ModulesListModel.h"
#include "ModulesSettingsPage.h"
#include "RenderDeviceManager.h"
#include "SettingsDialog.h"
#include "SettingsStore.h"
#include "VolumeViewerModuleConfigDialog.h"
#include "VolumeViewerModuleInfo.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace volume_settings_page_test {

// The tests write these three settings before they build a page and read them back after Save.
// clearSettings() removes the same keys, so a key added here has to be added there too.
const QString kDeviceKey = QStringLiteral("Volume/Render_device");
const QString kModeKey = QStringLiteral("Volume/SeriesSlicesMode");
const QString kMprKey = QStringLiteral("Volume/Save_mpr_view_sizes");

class VolumeSettingsPageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: a device's position is the data of its combo box entry and the number
        // currentDevice() returns. CPU is 0, Fast 1, Broken 2 and Slow 3, and the expected values
        // in the tests below rely on that.
        m_devices.devices = {
            {HXDeviceCPU, QStringLiteral("CPU"), QStringLiteral("software.CPU"), 3.0},
            {HXDeviceCUDA, QStringLiteral("Fast"), QStringLiteral("CUDA.Fast"), 30.0},
            {HXDeviceOpenCL, QStringLiteral("Broken"), QStringLiteral("opencl.Broken"), 5.0},
            {HXDeviceOpenCL, QStringLiteral("Slow"), QStringLiteral("opencl.Slow"), 5.0},
        };
        RenderDeviceManager::setDeviceList(&m_devices);
        // Clearing comes first because the removed keys include the parent of the "enabled" flag
        // written next.
        clearSettings();
        // Disabled by the program preparation of an earlier start.
        settings()->setValue(QStringLiteral("Volume/Render_device_list/opencl.Broken/enabled"), 0);
    }
    void TearDown() override
    {
        clearSettings();
        // The manager was given a pointer to a member of this fixture, so it is taken back before
        // the fixture is destroyed.
        RenderDeviceManager::setDeviceList(nullptr);
    }
    static SettingsStore *settings() { return SettingsStore::instance(); }
    static void clearSettings()
    {
        for (const QString &key : {kDeviceKey, kModeKey, kMprKey, QStringLiteral("Volume/Render_device_list")})
            settings()->remove(key);
    }
    // Turns each entry into "text=data", so that one list comparison checks order, labels and
    // device positions together. An entry without data would read as 0, the same as the CPU.
    static QStringList items(QComboBox *box)
    {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i)
            texts.append(QStringLiteral("%1=%2").arg(box->itemText(i)).arg(box->itemData(i).toInt()));
        return texts;
    }

    FakeRenderDevices m_devices;
};

} // namespace volume_settings_page_test

using VolumeSettingsPageTest = volume_settings_page_test::VolumeSettingsPageTest;
using volume_settings_page_test::kDeviceKey;
using volume_settings_page_test::kModeKey;
using volume_settings_page_test::kMprKey;

TEST_F(VolumeSettingsPageTest, ListsAutoAndTheEnabledDevices)
{
    VolumeViewerModuleConfigDialog page(nullptr);
    // The data is the position in the device list, not the combo box row. Fast sits in row 2 with
    // data 1, because Auto takes row 0. Broken is left out but the numbers do not close up, so
    // Slow keeps 3.
    EXPECT_EQ(items(page.deviceComboBox()), (QStringList{"Auto=-1", "CPU(software)=0", "Fast(CUDA)=1", "Slow(OpenCL)=3"}));
    EXPECT_EQ(page.deviceComboBox()->currentText(), QStringLiteral("Auto"));
    auto *tabs = page.findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->count(), 3);
    // Joining the titles checks their text and order in one comparison.
    EXPECT_EQ(tabs->tabText(0) + tabs->tabText(1) + tabs->tabText(2), QStringLiteral("RenderReconstructionUI"));
    EXPECT_EQ(page.saveButton()->text(), QStringLiteral("Save"));

    struct Case
    {
        const char *name;
        QString stored;
        QString shown;
        QString saved;
    };
    // Each case presses Save without touching the page. A stored device that is disabled or gone
    // is shown as Auto, and saving then replaces the old identifier: "opencl.Broken" does not
    // survive the round trip.
    const Case cases[] = {
        {"an enabled device", "opencl.Slow", "Slow(OpenCL)", "opencl.Slow"},
        {"a disabled device", "opencl.Broken", "Auto", ""},
        {"a device that is gone", "CUDA.Some GPU", "Auto", ""},
        {"the automatic choice", "", "Auto", ""},
    };
    for (const Case &c : cases) {
        settings()->setValue(kDeviceKey, c.stored);
        VolumeViewerModuleConfigDialog dialog(nullptr);
        EXPECT_EQ(dialog.deviceComboBox()->currentText(), c.shown) << c.name;
        dialog.saveButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.name;
        EXPECT_EQ(settings()->value(kDeviceKey), QVariant(c.saved)) << c.name;
    }

    // Here the user moves from a stored device back to Auto, which is row 0. The manager must then
    // stop using Slow and pick for itself, which with this list gives position 1, Fast.
    settings()->setValue(kDeviceKey, QStringLiteral("opencl.Slow"));
    VolumeViewerModuleConfigDialog dialog(nullptr);
    dialog.deviceComboBox()->setCurrentIndex(0);
    dialog.saveButton()->click();
    EXPECT_EQ(settings()->value(kDeviceKey), QVariant(QString()));
    EXPECT_EQ(RenderDeviceManager::currentDevice(), 1);
}

TEST_F(VolumeSettingsPageTest, SlicesModeAndViewSizesRoundTrip)
{
    struct Case
    {
        // An invalid QVariant means that the key is absent, not that an empty value is stored.
        QVariant storedMode;
        bool first, second;
        int click; // 0: none, 1 or 2: that button
        int savedMode;
    };
    // Mode 1 belongs to the first button and mode 2 to the second. Mode 3 checks neither, so Save
    // alone leaves 3 in place, while a click on the second button replaces it with 2.
    const Case cases[] = {
        {QVariant(), true, false, 0, 1}, // the table's default
        {1, true, false, 2, 2},
        {2, false, true, 0, 2},
        {2, false, true, 1, 1},
        {3, false, false, 0, 3}, // unknown: kept
        {3, false, false, 2, 2},
    };
    for (const Case &c : cases) {
        const QString name = QStringLiteral("stored %1, click %2").arg(c.storedMode.toString()).arg(c.click);
        // Both starting values are tried because the check box is clicked once per round: false
        // must be saved as true, and true as false.
        for (bool sizes : {false, true}) {
            // The Save of the previous round left a mode behind. Without this removal the case
            // with no stored mode would read that value instead of the default.
            settings()->remove(kModeKey);
            if (c.storedMode.isValid())
                settings()->setValue(kModeKey, c.storedMode);
            settings()->setValue(kMprKey, sizes);
            VolumeViewerModuleConfigDialog dialog(nullptr);
            EXPECT_EQ(dialog.nonUniformSlicesButton()->isChecked(), c.first) << qPrintable(name);
            EXPECT_EQ(dialog.uniformRangeButton()->isChecked(), c.second) << qPrintable(name);
            EXPECT_EQ(dialog.saveMprViewSizesCheckBox()->isChecked(), sizes) << qPrintable(name);
            if (c.click == 1)
                dialog.nonUniformSlicesButton()->click();
            else if (c.click == 2)
                dialog.uniformRangeButton()->click();
            dialog.saveMprViewSizesCheckBox()->click();
            dialog.saveButton()->click();
            EXPECT_EQ(settings()->value(kModeKey).toInt(), c.savedMode) << qPrintable(name);
            EXPECT_EQ(settings()->value(kMprKey).toBool(), !sizes) << qPrintable(name);
        }
    }
}

TEST_F(VolumeSettingsPageTest, CancelWritesNothing)
{
    settings()->setValue(kDeviceKey, QStringLiteral("CUDA.Fast"));
    VolumeViewerModuleConfigDialog dialog(nullptr);
    // The page is shown so that the visibility check after Cancel means something; a dialog that
    // was never shown is not visible either.
    dialog.show();
    // Looks the entry up by device position, so 3 selects Slow whatever its row is.
    dialog.deviceComboBox()->setCurrentIndex(dialog.deviceComboBox()->findData(3));
    dialog.uniformRangeButton()->click();
    dialog.saveMprViewSizesCheckBox()->click();
    dialog.cancelButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(settings()->value(kDeviceKey).toString(), QStringLiteral("CUDA.Fast"));
    // SetUp() removed both keys, so their absence shows that Cancel did not even write defaults.
    EXPECT_FALSE(settings()->contains(kModeKey));
    EXPECT_FALSE(settings()->contains(kMprKey));
}

// The module's page, reached as the user reaches it: Settings, Modules, the
// module's "Settings" button.
TEST_F(VolumeSettingsPageTest, OpenedFromTheSettingsDialog)
{
    ASSERT_TRUE(ModuleRegistry::createInstance());
    ModuleRegistry::instance()->addModule(new VolumeViewerModuleInfo);
    QStringList shown;
    // This runs inside the click on the module's settings button below. It plays the user on the
    // page and returns the dialog's result code to the caller.
    DialogRunner::setRunner([&shown](QDialog *run) {
        auto *page = qobject_cast<VolumeViewerModuleConfigDialog *>(run);
        // The class name is recorded before the type check, so an unexpected dialog is rejected
        // but still appears in the comparison at the end.
        shown.append(QString::fromLatin1(run->metaObject()->className()));
        if (!page)
            return int(QDialog::Rejected);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page));
        const QByteArray folder = qgetenv("ORBILUX_SCREENSHOT_DIR");
        if (!folder.isEmpty()) {
            // An exposed window may not have finished painting, so the picture waits a little
            // longer. Window 0 stands for the whole screen, not just the page.
            QTest::qWait(200);
            page->screen()->grabWindow(0).save(
                QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("volume-settings-page.png")));
        }
        page->deviceComboBox()->setCurrentIndex(page->deviceComboBox()->findData(1));
        page->saveButton()->click();
        return page->result();
    });
    {
        // The inner scope destroys the settings dialog before the runner is reset and the module
        // registry is destroyed.
        SettingsDialog dialog(nullptr);
        dialog.show();
        dialog.switchPage(SettingsDialog::ModulesPage, SettingsDialog::GeneralPage);
        auto *modules = qobject_cast<ModulesSettingsPage *>(dialog.pages()->widget(SettingsDialog::ModulesPage));
        ASSERT_NE(modules, nullptr);
        // The row has to be selected before the button is checked and clicked, since the button
        // acts on the selected module.
        modules->view()->selectRow(0);
        EXPECT_TRUE(modules->settingsButton()->isEnabled());
        modules->settingsButton()->click();
    }
    DialogRunner::setRunner(nullptr);
    ModuleRegistry::destroyInstance();
    // Exactly one dialog may have been run, and it must be the module's page.
    EXPECT_EQ(shown, QStringList{QStringLiteral("VolumeViewerModuleConfigDialog")});
    // No device was stored beforehand, so this value can only come from the Save inside the
    // runner, which chose position 1.
    EXPECT_EQ(settings()->value(kDeviceKey).toString(), QStringLiteral("CUDA.Fast"));
}
