/*
 * Checks that the rotation and zoom commands of the image viewer reach the series cells and that
 * their menus offer the right choices. Most tests open one study with two series and trigger menu
 * entries or drive the zoom dialog through a runner, then read angle or factor back from both
 * cells. A stub tool stands behind the drop-down buttons, and a scoped override supplies the
 * screen size on which the true-size command depends. The slider scale of the dialog is tested on
 * its own, without a viewer. Throughout, a factor of -1 means fit to window.
 */
#include "ImageViewerFixtures.h"

#include "BaseControllerTool.h"
#include "DesktopPhysicalSize.h"
#include "ImageZoomAction.h"
#include "ImageZoomDialog.h"
#include "RotationToolAction.h"
#include "ScalingToolAction.h"
#include "ToolAction.h"

#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSlider>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

namespace {

// The least a tool needs to sit behind a drop-down command; the tests use it for its identity and
// never for handling the mouse.
class ZoomStubTool : public BaseControllerTool
{
public:
    using BaseControllerTool::BaseControllerTool;
    QString id() const override { return QStringLiteral("2c7f3e19-8a44-4d0b-b6a1-9e5d0c3f7a28"); }
    QString name() const override { return QStringLiteral("Stub"); }
    QIcon icon() const override { return QIcon(); }
};

// Fakes the physical screen size for as long as the object lives. The override is shared by the
// whole process and the destructor clears it without restoring an earlier one, so two of these
// must not overlap.
struct ZoomDesktopOverride
{
    ZoomDesktopOverride(double widthMM, int widthPixels)
    {
        DesktopPhysicalSize size;
        size.widthMM = widthMM;
        size.widthPixels = widthPixels;
        DesktopPhysicalSize::setOverride(size);
    }
    ~ZoomDesktopOverride() { DesktopPhysicalSize::clearOverride(); }
};

// Flattens a menu into its texts with "|" for each separator, so one comparison covers wording,
// order and grouping.
QStringList zoomMenuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("|") : action->text());
    return texts;
}

} // namespace

class ImageViewerZoomTest : public ImageViewerTest
{
protected:
    // One study view with two series cells; nothing selected.
    void openTwoSeries()
    {
        const QSharedPointer<Study> a = study(2, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
        ImageViewerForm *form = openForm({imageObject(a, 0), imageObject(a, 1)});
        ASSERT_NE(form, nullptr);
        ASSERT_EQ(form->studyViews().size(), 1);
        m_first = cell(form->studyViews().first(), 0);
        m_second = cell(form->studyViews().first(), 1);
        ASSERT_NE(m_first, nullptr);
        ASSERT_NE(m_second, nullptr);
    }

    // Both cells belong to the form; the tests only look at them.
    ImageSeriesView *m_first = nullptr;
    ImageSeriesView *m_second = nullptr;
};

TEST_F(ImageViewerZoomTest, TheRotationMenuSetsTheAngleWhateverItWas)
{
    openTwoSeries();
    ZoomStubTool tool;
    auto *rotation = new RotationToolAction(&tool, m_form.get());
    EXPECT_EQ(rotation->toolAction()->tool(), &tool);
    QToolBar bar;
    bar.addAction(rotation);
    auto *button = qobject_cast<QToolButton *>(bar.widgetForAction(rotation));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->defaultAction(), rotation->toolAction());
    EXPECT_EQ(button->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(zoomMenuTexts(button->menu()),
              QStringList({QString::fromUtf8("Set 0\u00b0"), QString::fromUtf8("Set 90\u00b0 clockwise"),
                           QString::fromUtf8("Set 180\u00b0"), QString::fromUtf8("Set 90\u00b0 counterclockwise")}));

    // Starts from an odd angle to show that the entries set the angle and do not add to it: adding
    // -90 to 30 would give -60, not the expected -90. Likewise 180 is reached from -90.
    m_form->rotateImages(30.0);
    button->menu()->actions().at(3)->trigger();
    EXPECT_EQ(m_first->rotationAngle(), -90);
    EXPECT_EQ(m_second->rotationAngle(), -90);
    button->menu()->actions().at(2)->trigger();
    EXPECT_EQ(m_first->rotationAngle(), 180);
}

TEST_F(ImageViewerZoomTest, TheZoomMenuAppliesItsFactorsAndOffersTrueSizeOnlyWhenTheScreenKnowsItsSize)
{
    openTwoSeries();
    ZoomStubTool tool;
    auto *scaling = new ScalingToolAction(&tool, m_form.get());
    QToolBar bar;
    bar.addAction(scaling);
    auto *button = qobject_cast<QToolButton *>(bar.widgetForAction(scaling));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->defaultAction(), scaling->toolAction());
    EXPECT_EQ(zoomMenuTexts(button->menu()), QStringList({"Fit to window", "True size", "|", "x0.5", "x1", "x2", "x3",
                                                      "x4", "|", "Custom zoom..."}));

    // The factor list holds no separators and starts at x0.5, so index 2 is x2. With nothing
    // selected the factor reaches both cells.
    scaling->factorActions().at(2)->trigger();
    EXPECT_EQ(m_first->zoom(), 2.0);
    EXPECT_EQ(m_second->zoom(), 2.0);
    scaling->fitAction()->trigger();
    EXPECT_EQ(m_second->zoom(), -1.0);

    {
        // A width of 0 mm stands for a screen that does not know its size. The block ends this
        // override before the next one is set up.
        ZoomDesktopOverride unknown(0.0, 1920);
        // The enabled state is refreshed when the menu is about to open; emitting the signal does
        // this without showing the menu.
        emit button->menu()->aboutToShow();
        EXPECT_FALSE(scaling->trueSizeAction()->isEnabled());
        // Even when asked, no true size hides the image.
        ImageZoomAction::applyZoom(m_form.get(), ImageZoomAction::TrueSize);
        EXPECT_EQ(m_first->zoom(), -1.0);
    }
    // 500 mm over 2000 pixels makes a screen pixel 0.25 mm wide. The expected factor of 2 thus
    // shows an image pixel 0.5 mm wide.
    ZoomDesktopOverride known(500.0, 2000);
    emit button->menu()->aboutToShow();
    EXPECT_TRUE(scaling->trueSizeAction()->isEnabled());
    scaling->trueSizeAction()->trigger();
    EXPECT_DOUBLE_EQ(m_first->zoom(), 2.0);
}

TEST(ImageZoomDialogScale, SliderPositionsAndFactors)
{
    struct Case {
        int position;
        double factor;
    };
    // The scale is geometric: position p stands for 0.1 * 1.05^p, so 47 is about 0.99 and 93 about
    // 9.35. The last position would come to about 9.81 but is set to exactly 10.
    for (const Case &c : {Case{0, 0.1}, Case{47, 0.1 * std::pow(1.05, 47)}, Case{93, 0.1 * std::pow(1.05, 93)},
                          Case{94, 10.0}})
        EXPECT_DOUBLE_EQ(ImageZoomDialog::sliderFactor(c.position), c.factor) << c.position;
    EXPECT_EQ(ImageZoomDialog::sliderPosition(10.0), 94);
    // Factors above the range land on the last position, whereas a factor below 0.1 gives a
    // negative one and is left for the slider to clamp.
    EXPECT_EQ(ImageZoomDialog::sliderPosition(25.0), 94);
    EXPECT_EQ(ImageZoomDialog::sliderPosition(1.0), 47);
    EXPECT_LT(ImageZoomDialog::sliderPosition(0.05), 0);
}

TEST_F(ImageViewerZoomTest, TheDialogOpensOnTheCurrentFactorAndPreviewsOnTheCurrentViewOnly)
{
    openTwoSeries();
    // 1.5 is none of the fixed factors, so the dialog has to open on its custom choice.
    m_form->setZoom(1.5);
    QString opened;
    bool sliderOff = false;
    DialogRunner::setRunner([&](QDialog *dialog) {
        auto *zoom = static_cast<ImageZoomDialog *>(dialog);
        opened = zoom->customButton()->isChecked() ? QStringLiteral("custom") : QStringLiteral("other");
        sliderOff = !zoom->slider()->isEnabled();
        // Index 3 is x3. The preview shows at once, but in the first cell only; the second keeps
        // 1.5 until the dialog is accepted.
        zoom->factorButtons().at(3)->click();
        EXPECT_EQ(m_first->zoom(), 3.0);
        EXPECT_EQ(m_second->zoom(), 1.5);
        zoom->customButton()->click();
        EXPECT_TRUE(zoom->slider()->isEnabled());
        zoom->slider()->setValue(zoom->slider()->maximum());
        EXPECT_EQ(m_first->zoom(), 10.0);
        EXPECT_EQ(zoom->valueLabel()->text(), QStringLiteral("10"));
        // Below the range the slider clamps.
        zoom->slider()->setValue(ImageZoomDialog::sliderPosition(0.05));
        EXPECT_EQ(zoom->slider()->value(), 0);
        EXPECT_DOUBLE_EQ(zoom->zoom(), 0.1);
        return int(QDialog::Rejected);
    });
    ImageZoomAction::applyZoom(m_form.get(), ImageZoomAction::Custom);
    EXPECT_EQ(opened, QStringLiteral("custom"));
    EXPECT_TRUE(sliderOff);
    // Rejecting takes the previewed 10 or 0.1 back to the factor from before the dialog.
    EXPECT_EQ(m_first->zoom(), 1.5);
    EXPECT_EQ(m_second->zoom(), 1.5);

    // From fit to window: Custom applies 1.0 and leaves the slider; OK reaches every target.
    m_form->setZoom(-1.0);
    DialogRunner::setRunner([&](QDialog *dialog) {
        auto *zoom = static_cast<ImageZoomDialog *>(dialog);
        EXPECT_TRUE(zoom->fitButton()->isChecked());
        // Fit to window has no place on the slider, so choosing Custom falls back to 1.0 and must
        // leave the slider where it stands.
        const int before = zoom->slider()->value();
        zoom->customButton()->click();
        EXPECT_EQ(zoom->zoom(), 1.0);
        EXPECT_EQ(zoom->slider()->value(), before);
        zoom->slider()->setValue(47);
        return int(QDialog::Accepted);
    });
    ImageZoomAction::applyZoom(m_form.get(), ImageZoomAction::Custom);
    // Unlike the preview, the accepted factor, about 0.99 at position 47, goes to both cells.
    EXPECT_DOUBLE_EQ(m_first->zoom(), 0.1 * std::pow(1.05, 47));
    EXPECT_DOUBLE_EQ(m_second->zoom(), 0.1 * std::pow(1.05, 47));
}

TEST_F(ImageViewerZoomTest, TheZoomCommandListsItsChoices)
{
    openTwoSeries();
    ImageZoomAction action(m_form.get());
    EXPECT_EQ(action.kind(), int(ImageZoomAction::Custom));
    EXPECT_EQ(action.menuTitle(), QStringLiteral("Zoom"));
    EXPECT_EQ(zoomMenuTexts(action.subMenu()), QStringList({"Fit to window", "True size", "|", "x0.5", "x1", "x2", "x3",
                                                        "x4", "|", "Custom zoom..."}));
    // Here the separator counts as an entry: fit, true size, separator and x0.5 come first, which
    // makes index 4 the x1 entry.
    action.subActions().at(4)->trigger();
    EXPECT_EQ(m_first->zoom(), 1.0);

    // Without an image viewer the dialog says so in the log and changes nothing.
    QWidget plain;
    ImageZoomDialog dialog(&plain);
    dialog.createUi();
    // The parent is a plain widget, so there is no view to apply the factor to; the dialog still
    // has to keep it.
    dialog.setZoom(2.0);
    EXPECT_EQ(dialog.zoom(), 2.0);
}
