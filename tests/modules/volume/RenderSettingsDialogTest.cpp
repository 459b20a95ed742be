// The render settings dialog: its log-scale sliders on the software and GPU
// devices, the rates they send and where it opens. With
// ORBILUX_SCREENSHOT_DIR set, the dialog is saved there as
// "render-settings-dialog.png".
#include "Halvex.h"
#include "RenderSettingsDialog.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <limits>

namespace render_settings_dialog_test {

const QString kPositionKey = QStringLiteral("Volume/Quality_dialog_pos");

// Removes the remembered position on both sides of a test, since a dialog stores it on closing and
// the next one would open there.
class RenderSettingsDialogTest : public testing::Test
{
protected:
    void SetUp() override { SettingsStore::instance()->remove(kPositionKey); }
    void TearDown() override { SettingsStore::instance()->remove(kPositionKey); }
};

// A slider holds -100 * log10(rate), cut toward zero and limited to its range, so faster rates lie
// further left. 20 fps gives -130.1 and shows as -130; 3 fps gives -47.7 and shows as -47, not
// -48.
TEST_F(RenderSettingsDialogTest, SlidersShowTheRatesOnALogScale)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char *name;
        int deviceType;
        float staticRate, dynamicRate;
        // The right end is 100, or 0.1 fps, on the CPU but 0, or 1 fps, on a GPU; the left end of
        // -200 is 100 fps on both. So 0.5 fps, at 30, is held at 0 on a GPU, and 0.01 fps, at 200,
        // is held at 100 on the CPU. A rate of zero goes to the right end and NaN to 0.
        int maximum, staticValue, dynamicValue;
    } cases[] = {
        {"CPU defaults", HXDeviceCPU, 1.0f, 20.0f, 100, 0, -130},
        {"GPU defaults", HXDeviceOpenCL, 3.0f, 20.0f, 0, -47, -130},
        {"faster than 100 fps and slower than 0.1", HXDeviceCPU, 1000.0f, 0.01f, 100, -200, 100},
        {"slower than 1 fps on a GPU", HXDeviceCUDA, 0.5f, 0.1f, 0, 0, 0},
        {"rates that are no rates", HXDeviceCPU, 0.0f, nan, 100, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RenderSettingsDialog dialog(c.deviceType, c.staticRate, c.dynamicRate);
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Render settings"));
        for (QSlider *slider : {dialog.staticSlider(), dialog.dynamicSlider()}) {
            EXPECT_EQ(slider->orientation(), Qt::Horizontal);
            EXPECT_EQ(slider->minimum(), -200);
            EXPECT_EQ(slider->maximum(), c.maximum);
        }
        EXPECT_EQ(dialog.staticSlider()->value(), c.staticValue);
        EXPECT_EQ(dialog.dynamicSlider()->value(), c.dynamicValue);
    }
}

TEST_F(RenderSettingsDialogTest, MovingASliderSendsItsRate)
{
    RenderSettingsDialog dialog(HXDeviceCPU, 1.0f, 20.0f);
    // The spies start after construction, so the sliders' starting values are not counted.
    QSignalSpy statics(&dialog, &RenderSettingsDialog::staticQualityChanged);
    QSignalSpy dynamics(&dialog, &RenderSettingsDialog::dynamicQualityChanged);
    dialog.staticSlider()->setValue(100);
    dialog.staticSlider()->setValue(-47);
    dialog.dynamicSlider()->setValue(-200);
    // The at() calls below need these entries, so a wrong count has to end the test here.
    ASSERT_EQ(statics.count(), 2);
    ASSERT_EQ(dynamics.count(), 1);
    EXPECT_NEAR(statics.at(0).at(0).toFloat(), 0.1f, 1e-6);
    // The rate is 10 to the power of -value / 100, so -47 gives about 2.951. The whole-number
    // steps mean that 3 fps, shown at -47, does not come back exactly.
    EXPECT_NEAR(statics.at(1).at(0).toFloat(), std::pow(10.0, 0.47), 1e-5);
    EXPECT_NEAR(dynamics.at(0).at(0).toFloat(), 100.0f, 1e-4);
}

// One dialog at a time; it reopens where it was closed, and where the window
// system puts it when that place is on no screen any more.
TEST_F(RenderSettingsDialogTest, OpenFlagAndPosition)
{
    EXPECT_FALSE(RenderSettingsDialog::isOpen());
    // The pointer turns null when the dialog is deleted, which is how the deletion is checked
    // below.
    QPointer<RenderSettingsDialog> dialog = new RenderSettingsDialog(HXDeviceCPU, 1.0f, 20.0f);
    EXPECT_TRUE(RenderSettingsDialog::isOpen());
    // With no place remembered yet, the position reads as (-1, -1).
    EXPECT_EQ(SettingsStore::instance()->value(kPositionKey).toPoint(), QPoint(-1, -1));
    const QPoint placed = dialog->pos();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data()));
    const QByteArray folder = qgetenv("ORBILUX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        dialog->screen()
            ->grabWindow(0, dialog->frameGeometry().x(), dialog->frameGeometry().y(), dialog->frameGeometry().width(),
                         dialog->frameGeometry().height())
            .save(QDir(QString::fromLocal8Bit(folder)).filePath(QStringLiteral("render-settings-dialog.png")));
    dialog->move(placed + QPoint(37, 21));
    // The position is read back because the window system may not put the window exactly where it
    // was asked to.
    const QPoint moved = dialog->pos();
    // The Close button closes and deletes it.
    dialog->closeButton()->click();
    // A deferred deletion waits for an event loop, and none runs here, so it is delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_FALSE(RenderSettingsDialog::isOpen());
    EXPECT_EQ(SettingsStore::instance()->value(kPositionKey).toPoint(), moved);
    {
        // The inner scope destroys this dialog before the next one is built.
        RenderSettingsDialog again(HXDeviceCPU, 1.0f, 20.0f);
        EXPECT_EQ(again.pos(), moved);
    }
    SettingsStore::instance()->setValue(kPositionKey, QPoint(-30000, -30000));
    RenderSettingsDialog lost(HXDeviceCPU, 1.0f, 20.0f);
    EXPECT_EQ(lost.pos(), placed);
    // Qt sets this attribute once a window is given a position explicitly. Left unset, the window
    // system is free to choose the place.
    EXPECT_FALSE(lost.testAttribute(Qt::WA_Moved));
}

} // namespace render_settings_dialog_test
