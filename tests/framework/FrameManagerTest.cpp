#include "ApplicationIdentity.h"
#include "BaseFrame.h"
#include "Form.h"
#include "FormManager.h"
#include "FrameManager.h"
#include "SettingsStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>

namespace {

class PlainForm : public Form
{
public:
    PlainForm() : Form(-1) { setWindowTitle(QStringLiteral("Plain")); }
    void setFormObjects(const SharedFormObjectsList &) override {}
    QString formType() const override { return QStringLiteral("PLAIN_FORM"); }
};

class FrameManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(FrameManager::createInstance()); }
    void TearDown() override
    {
        FrameManager::instance()->closeAll();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FrameManager::deleteInstance();
    }
};

} // namespace

TEST_F(FrameManagerTest, SettingsOfAnotherScreenCountAreReplacedByThePrimaryScreen)
{
    SettingsStore *settings = SettingsStore::instance();
    settings->beginWriteArray(QStringLiteral("countMonitorUse"), 6);
    for (int i = 0; i < 6; ++i) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("Monitors"), 1);
    }
    settings->endArray();
    ApplicationIdentity::setProductName(QStringLiteral("Orbilux"));

    FrameManager *manager = FrameManager::instance();
    manager->setRestart(true);
    ASSERT_TRUE(manager->initFrames());
    EXPECT_FALSE(manager->isRestartRequested());
    EXPECT_EQ(settings->monitorCount(), 1);
    EXPECT_EQ(settings->usedMonitorCount(), 1);
    ASSERT_EQ(manager->frameCount(), 1);
    EXPECT_EQ(manager->frame(0)->windowTitle(), "Orbilux - primary screen");
    EXPECT_EQ(manager->frame(1), nullptr);
    EXPECT_EQ(manager->frame(-1), nullptr);
}

TEST_F(FrameManagerTest, FormsGoToFrameZeroWhenTheIndexNamesNoFrame)
{
    FrameManager *manager = FrameManager::instance();
    ASSERT_TRUE(manager->initFrames());
    FrameManager::addForm(nullptr, 0);
    auto *form = new PlainForm();
    FrameManager::addForm(form, 7);
    FormManager *tabs = manager->frame(0)->formManager();
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->formAt(0), form);
    EXPECT_EQ(form->formManager(), tabs);
    EXPECT_EQ(tabs->tabText(0), "Plain");
}

TEST_F(FrameManagerTest, ClosingAFrameClosesEveryWindowOnce)
{
    FrameManager *manager = FrameManager::instance();
    ASSERT_TRUE(manager->initFrames());
    QPointer<BaseFrame> frame = manager->frame(0);
    manager->createFloatingFrame(QPoint(0, 0));
    EXPECT_EQ(manager->floatingFrameCount(), 1);

    EXPECT_TRUE(frame->close());
    EXPECT_EQ(manager->frameCount(), 0);
    EXPECT_EQ(manager->floatingFrameCount(), 0);
    EXPECT_TRUE(manager->closeAll());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(manager->isRestartRequested());
}
