/*
 * Drives the viewer's DSA and ADC commands on synthetic studies and checks that the command states
 * and the cells' display states stay in step. Two tests build an action by hand over a form, the
 * others use the actions the form owns. A command is triggered or a cell is changed directly, then
 * masks() or the cell itself is read back. DSA and ADC displace each other, so the order of
 * triggers within a test matters: each step starts from the state the previous one left.
 */
#include "ImageViewerFixtures.h"

#include "BaseControllerTool.h"
#include "DSAAction.h"
#include "DwiAdcAction.h"
#include "DwiAdcValuesFactorDialog.h"
#include "ActionGroup.h"
#include "ToolAction.h"
#include "ToolWidgetAction.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace {

// Gives the manual adjustment entry a tool to stand for, with just an id, a name and an empty
// icon, so the action can be tested without a real shift tool.
class DsaStubTool : public BaseControllerTool
{
public:
    using BaseControllerTool::BaseControllerTool;
    QString id() const override { return QStringLiteral("8e41b0d2-7c3a-4f6e-a925-1d6b3c8f0e47"); }
    QString name() const override { return QStringLiteral("Manual adjustment"); }
    QIcon icon() const override { return QIcon(); }
};

// Collects the mask index of each cell, study by study in view order. A cell showing DSA reports
// its mask, here 1, and one without reports -1. A cell that is no image series gives -9, which
// matches neither, so an unexpected view type fails the comparison.
QVector<int> masks(ImageViewerForm *form)
{
    QVector<int> result;
    for (StudyView *studyView : form->studyViews()) {
        for (int i = 0; i < studyView->seriesViewCount(); ++i) {
            auto *view = qobject_cast<ImageSeriesView *>(studyView->seriesView(i));
            result.append(view ? view->dsaMaskIndex() : -9);
        }
    }
    return result;
}

} // namespace

class ImageViewerDsaAdcTest : public ImageViewerTest
{
protected:
    // Opens the first of the study's two series. The study stays in m_study so that a test can add
    // the second series to the same form later.
    ImageViewerForm *openOne()
    {
        m_study = study(2, 2, QStringLiteral("7.1"), QStringLiteral("Doe^John"));
        return openForm({imageObject(m_study, 0)});
    }

    QSharedPointer<Study> m_study;
};

TEST_F(ImageViewerDsaAdcTest, TheManualShiftAndTheAutomaticSearchExcludeEachOtherAndNeedDsa)
{
    ImageViewerForm *form = openOne();
    ASSERT_NE(form, nullptr);
    DsaStubTool tool;
    DSAAction dsa(form, true, &tool);
    ToolAction *manual = dsa.manualAdjustAction();
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(dsa.menu()->actions(), QList<QAction *>({dsa.autoAdjustAction(), manual}));
    EXPECT_FALSE(manual->isEnabled());

    // Off: the automatic entry only records its state.
    dsa.autoAdjustAction()->setChecked(false);
    // Unchecking first guarantees a real change here, since setChecked() emits toggled() only when
    // the state differs. The mask must still be -1 afterwards.
    dsa.autoAdjustAction()->setChecked(true);
    EXPECT_EQ(masks(form), QVector<int>({-1}));

    dsa.trigger();
    EXPECT_TRUE(manual->isEnabled());
    EXPECT_EQ(masks(form), QVector<int>({1}));
    auto *view = qobject_cast<ImageSeriesView *>(form->studyViews().first()->seriesView(0));
    EXPECT_TRUE(view->isDsaAutoAdjust());

    manual->setChecked(true);
    EXPECT_FALSE(dsa.isAutoAdjust());
    EXPECT_FALSE(view->isDsaAutoAdjust());
    // Switching to manual shifting ends the search but keeps DSA running on the same mask.
    EXPECT_EQ(view->dsaMaskIndex(), 1);

    dsa.autoAdjustAction()->setChecked(true);
    EXPECT_FALSE(manual->isChecked());
    EXPECT_TRUE(view->isDsaAutoAdjust());

    manual->setChecked(true);
    // DSA goes off while the manual entry is checked, so the entry has to be unchecked as well as
    // disabled.
    dsa.trigger();
    EXPECT_FALSE(manual->isChecked());
    EXPECT_FALSE(manual->isEnabled());
    EXPECT_EQ(masks(form), QVector<int>({-1}));
}

TEST_F(ImageViewerDsaAdcTest, TheFormsCommandsSitInOneGroupAndFollowTheDefaultModeNewSeriesAndTheSelection)
{
    // Stored before the form is created, so the setting is in place by the time initialize()
    // applies it.
    store(QStringLiteral("Form/BaseImageForm/Default_mode"), 1);
    ImageViewerForm *form = openOne();
    ASSERT_NE(form, nullptr);
    ASSERT_NE(form->dsaAction(), nullptr);
    // The manual entry joins the own group after the tool bar was filled:
    // in the context menu, not in the tool bar.
    QAction *manual = form->dsaAction()->manualAdjustAction();
    ASSERT_NE(manual, nullptr);
    EXPECT_TRUE(form->ownActions()->actions().contains(manual));
    for (QAction *entry : form->toolBar()->actions()) {
        // A tool bar entry may be a wrapper around another action, so the wrapped action is
        // compared, or the manual entry could hide inside one.
        auto *wrapper = qobject_cast<ToolWidgetAction *>(entry);
        EXPECT_NE(wrapper ? wrapper->shownAction() : entry, manual);
    }
    EXPECT_EQ(form->dsaAction()->toolTip(), form->dsaAction()->text());
    form->initialize();
    EXPECT_TRUE(form->dsaAction()->isChecked());
    EXPECT_EQ(masks(form), QVector<int>({1}));

    // A series opened while DSA is on starts in DSA.
    form->addFormObjects({imageObject(m_study, 1)});
    EXPECT_EQ(masks(form), QVector<int>({1, 1}));

    // ADC on unchecks DSA in the tool bar.
    form->dwiAdcAction()->trigger();
    EXPECT_TRUE(form->dwiAdcAction()->isChecked());
    EXPECT_FALSE(form->dsaAction()->isChecked());

    // Selecting a view in DSA checks DSA with that view's adjustment.
    StudyView *studyView = form->studyViews().first();
    // This second trigger turns ADC off again. The mask is then set on the cell itself, bypassing
    // the command, so the DSA check mark below can come only from the selection.
    form->dwiAdcAction()->trigger();
    qobject_cast<ImageSeriesView *>(studyView->seriesView(1))->setDsaMask(1, true);
    form->onSeriesViewSelected(studyView->seriesView(1));
    EXPECT_TRUE(form->dsaAction()->isChecked());
    EXPECT_TRUE(form->dsaAction()->isAutoAdjust());

    QToolBar *bar = form->toolBar();
    auto *button = qobject_cast<QToolButton *>(bar->widgetForAction(form->dsaAction()));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->defaultAction()->menu(), form->dsaAction()->menu());
}

TEST_F(ImageViewerDsaAdcTest, TheValueFactorIsShownInThousandsAndReadBackFromWhatWasTyped)
{
    DwiAdcValuesFactorDialog dialog(1000000.0);
    EXPECT_EQ(dialog.valueEdit()->text(), QStringLiteral("1000"));
    EXPECT_NE(dialog.findChild<QLabel *>()->text().indexOf(QStringLiteral("x1000")), -1);
    // The typed number is multiplied by 1000, so 2.5 gives 2500. Empty or non-numeric text counts
    // as 0.
    const struct {
        const char *typed;
        double factor;
    } cases[] = {{"2.5", 2500.0}, {"", 0.0}, {"abc", 0.0}, {"1000", 1000000.0}};
    for (const auto &c : cases) {
        dialog.valueEdit()->setText(QLatin1String(c.typed));
        EXPECT_DOUBLE_EQ(dialog.value(), c.factor) << c.typed;
    }
}

TEST_F(ImageViewerDsaAdcTest, TheAdcCommandStoresItsFactorAndUnchecksWhenNoViewTakesTheMap)
{
    ImageViewerForm *form = openOne();
    ASSERT_NE(form, nullptr);
    DwiAdcAction *adc = form->dwiAdcAction();
    ASSERT_NE(adc, nullptr);
    EXPECT_EQ(adc->valueFactor(), 1000000.0);
    EXPECT_EQ(adc->menu()->actions(), QList<QAction *>({adc->setValueFactorAction()}));
    // Answers the dialog in place of a user and must be installed before the trigger. The cast is
    // unchecked, so no other dialog may open while this runner is set.
    DialogRunner::setRunner([](QDialog *dialog) {
        static_cast<DwiAdcValuesFactorDialog *>(dialog)->valueEdit()->setText(QStringLiteral("2.5"));
        return int(QDialog::Accepted);
    });
    auto *view = qobject_cast<ImageSeriesView *>(form->studyViews().first()->seriesView(0));
    adc->setValueFactorAction()->trigger();
    EXPECT_EQ(adc->valueFactor(), 2500.0);
    // Changing the factor must not switch the map on; the cell stays in mode 0 until the command
    // itself is triggered.
    EXPECT_EQ(view->displayMode(), 0);

    adc->trigger();
    EXPECT_TRUE(adc->isChecked());
    EXPECT_EQ(view->displayMode(), 2);
    adc->trigger();
    EXPECT_EQ(view->displayMode(), 0);

    // No view to take it.
    ImageViewerForm empty(0);
    DwiAdcAction lonely(&empty, 1000.0);
    lonely.trigger();
    EXPECT_FALSE(lonely.isChecked());
}
