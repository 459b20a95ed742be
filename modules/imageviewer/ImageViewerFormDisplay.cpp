/*
 * Carries the display commands (render configuration, window level, DSA, ADC, rotation, flip,
 * zoom) to the image series views and keeps the configuration panel and flip commands in step with
 * them. Most commands take their targets from selectedImageSeriesViews(). A window level for the
 * selection goes through the panel: setWindowLevel() stores it there, and the panel's change
 * signal leads to onWindowLevelChanged(), which passes it to the views. The DSA command has to
 * exist before initialize() can start in that mode.
 */
#include "ImageViewerForm.h"

#include "ActionGroup.h"
#include "DSAAction.h"
#include "DesktopPhysicalSize.h"
#include "DwiAdcAction.h"
#include "FlipImageAction.h"
#include "ImageSeriesView.h"
#include "ImageView.h"
#include "RenderConfigFormObject.h"
#include "RenderConfigSelectPanel.h"
#include "Series.h"
#include "SeriesView.h"
#include "SettingsStore.h"
#include "StudyView.h"
#include "ToolAction.h"

#include <QToolBar>
#include <QToolButton>

namespace {

// Appends without clearing, so a caller can gather the cells of several study views in one list.
// Cells of another kind are left out.
void appendImageSeriesViews(const StudyView *studyView, QList<ImageSeriesView *> &views)
{
    for (int i = 0; i < studyView->seriesViewCount(); ++i) {
        if (auto *view = qobject_cast<ImageSeriesView *>(studyView->seriesView(i)))
            views.append(view);
    }
}

} // namespace

QList<ImageSeriesView *> ImageViewerForm::selectedImageSeriesViews() const
{
    QList<ImageSeriesView *> views;
    if (m_selectedSeriesView) {
        // A selected cell of another kind takes no display command at all.
        if (auto *view = qobject_cast<ImageSeriesView *>(m_selectedSeriesView.data()))
            views.append(view);
        return views;
    }
    // The selection decides even when it yields nothing: a selected study view without image
    // series gives an empty list, not the cells of the other studies.
    if (m_selectedStudyView) {
        appendImageSeriesViews(m_selectedStudyView, views);
        return views;
    }
    for (StudyView *studyView : m_studyViews)
        appendImageSeriesViews(studyView, views);
    return views;
}

void ImageViewerForm::onConfigIndexChanged(int id)
{
    for (ImageSeriesView *view : selectedImageSeriesViews())
        view->setRenderConfigId(id);
}

void ImageViewerForm::onRenderConfigUpdated()
{
    if (!m_renderConfigPanel)
        return;
    const int id = m_renderConfigPanel->currentConfigId();
    // Every view showing the edited configuration follows, whatever is selected.
    for (StudyView *studyView : qAsConst(m_studyViews)) {
        QList<ImageSeriesView *> views;
        appendImageSeriesViews(studyView, views);
        for (ImageSeriesView *view : views) {
            // An edit keeps the configuration's id, so the views are found by comparing ids: after
            // editing 3, views on 3 are invalidated and a view on 5 is left alone.
            if (view->renderConfigId() == id)
                view->invalidateImages();
        }
    }
}

void ImageViewerForm::onWindowLevelChanged()
{
    if (!m_renderConfigPanel)
        return;
    // The value is read from the panel, which holds the selection's window; the views are never
    // asked for theirs here.
    const WindowLevel windowLevel = m_renderConfigPanel->windowLevel();
    for (ImageSeriesView *view : selectedImageSeriesViews())
        view->setWindowLevel(windowLevel);
}

// The series view's own window counts while it is valid, otherwise its default. A null view, or
// one whose cell is no image series, gives a window of zeros.
WindowLevel ImageViewerForm::windowLevelOf(ImageView *view) const
{
    auto *seriesView = view ? qobject_cast<ImageSeriesView *>(view->seriesView()) : nullptr;
    if (!seriesView)
        return WindowLevel(0.0f, 0.0f, 0.0f);
    const WindowLevel current = seriesView->windowLevel();
    return current.isValid() ? current : seriesView->defaultWindowLevel();
}

void ImageViewerForm::setWindowLevel(ImageView *view, const WindowLevel &windowLevel)
{
    SeriesView *seriesView = view ? view->seriesView() : nullptr;
    // Example: with series A selected, a change made in B's view stays in B, while one made in A's
    // view goes to the panel and from there to the selection. A null view also takes the panel's
    // way.
    const QList<SeriesView *> targets = targetSeriesViews();
    auto *imageSeriesView = qobject_cast<ImageSeriesView *>(seriesView);
    if (!targets.isEmpty() && !targets.contains(seriesView) && imageSeriesView) {
        // A series outside the selection changes alone; the selector keeps
        // showing the selection's values.
        imageSeriesView->setWindowLevel(windowLevel);
        return;
    }
    // The views are not touched here; they change when the panel reports the new value. Without a
    // panel the call does nothing.
    if (m_renderConfigPanel)
        m_renderConfigPanel->setWindowLevel(windowLevel);
}

void ImageViewerForm::setDsaEnabled(bool on, bool autoAdjust)
{
    for (ImageSeriesView *view : selectedImageSeriesViews())
        view->setDsaMask(on ? 1 : -1, autoAdjust);
}

bool ImageViewerForm::setAdcMode(bool on, double factor)
{
    bool accepted = false;
    for (ImageSeriesView *view : selectedImageSeriesViews()) {
        // Each view is asked even after one has accepted, so a true result does not mean that all
        // of them took the mode.
        if (view->setAdcMode(on, factor))
            accepted = true;
    }
    return accepted;
}

void ImageViewerForm::rotateImages(double angle)
{
    for (ImageSeriesView *view : selectedImageSeriesViews())
        view->rotate(angle);
}

void ImageViewerForm::setRotationAngle(double angle)
{
    for (ImageSeriesView *view : selectedImageSeriesViews())
        view->setRotationAngle(angle);
}

void ImageViewerForm::setZoom(double zoom)
{
    for (SeriesView *target : targetSeriesViews()) {
        if (auto *view = qobject_cast<ImageSeriesView *>(target))
            view->setZoom(zoom);
    }
}

double ImageViewerForm::realSizeZoom() const
{
    auto *view = qobject_cast<ImageSeriesView *>(currentSeriesView());
    // A missing view and a view without an image both end in an invalid size, which the next check
    // turns into the neutral zoom.
    const ImageFrameInfo info = view ? view->frameInfo(0) : ImageFrameInfo();
    if (!info.size.isValid())
        return 1.0;
    const double millimetresPerPixel = DesktopPhysicalSize::current().millimetresPerPixel();
    // A screen that does not know its size has no true size to offer.
    if (millimetresPerPixel <= 0.0)
        return 0.0;
    // Example: image pixels of 0.5 mm on a screen with 0.25 mm pixels need zoom 2.0, two screen
    // pixels for each image pixel.
    return info.attributes.spacingAlongX() / millimetresPerPixel;
}

void ImageViewerForm::onConfigPreviewObjectRequest()
{
    if (!m_renderConfigPanel)
        return;
    // The preview uses the selected cell, else the first cell of the selected study view, else the
    // first cell of the first study view.
    SeriesView *used = m_selectedSeriesView.data();
    if (!used && m_selectedStudyView && m_selectedStudyView->seriesViewCount() > 0)
        used = m_selectedStudyView->seriesView(0);
    // The test for a selected study view keeps an empty one from being replaced by a series of
    // another study.
    if (!used && !m_selectedStudyView && !m_studyViews.isEmpty() && m_studyViews.first()->seriesViewCount() > 0)
        used = m_studyViews.first()->seriesView(0);
    auto *imageView = qobject_cast<ImageSeriesView *>(used);
    if (!imageView)
        return;
    auto *object = new RenderConfigFormObject;
    object->setStudy(imageView->study());
    object->setSeriesUID(imageView->series() ? imageView->series()->seriesInstanceUid() : QString());
    object->setImageIdx(imageView->frameRef());
    object->setMonitorIndex(frameIndex());
    object->setConfigIdx(imageView->renderConfigId());
    object->setObjectType(1);
    m_renderConfigPanel->setPreviewObject(object);
    m_renderConfigPanel->setRecommendedWindowLevel(imageView->defaultWindowLevel());
    // Showing the view's values must not apply them back to the views.
    disconnect(m_renderConfigPanel, &RenderConfigSelectPanel::windowLevelChanged, this,
               &ImageViewerForm::onWindowLevelChanged);
    m_renderConfigPanel->setWindowLevel(imageView->windowLevel());
    // Any way out after the disconnect has to pass here, or later changes in the panel would no
    // longer reach the views.
    connect(m_renderConfigPanel, &RenderConfigSelectPanel::windowLevelChanged, this,
            &ImageViewerForm::onWindowLevelChanged);
}

// Mirroring about the vertical Y axis swaps left and right, hence the horizontal action for
// Qt::YAxis. Any other axis than X and Y gives null, which callers must check.
FlipImageAction *ImageViewerForm::flipAction(Qt::Axis axis) const
{
    if (axis == Qt::YAxis)
        return m_flipHorizontalAction;
    if (axis == Qt::XAxis)
        return m_flipVerticalAction;
    return nullptr;
}

void ImageViewerForm::flipImages(Qt::Axis axis, bool flip)
{
    for (ImageSeriesView *view : selectedImageSeriesViews())
        view->flip(axis, flip);
    // The button repeats the flip chosen last.
    if (FlipImageAction *action = flipAction(axis)) {
        if (m_flipButton)
            m_flipButton->setDefaultAction(action);
    }
}

void ImageViewerForm::updateFlipActions()
{
    if (!m_flipHorizontalAction || !m_flipVerticalAction)
        return;
    bool horizontal = false;
    bool vertical = false;
    if (m_selectedSeriesView) {
        auto *view = qobject_cast<ImageSeriesView *>(m_selectedSeriesView.data());
        // A selected cell of another kind has no flip state, so the check marks stay as they were.
        if (!view)
            return;
        horizontal = view->isFlipped(Qt::YAxis);
        vertical = view->isFlipped(Qt::XAxis);
    } else if (m_selectedStudyView) {
        horizontal = m_selectedStudyView->isFlipped(Qt::YAxis);
        vertical = m_selectedStudyView->isFlipped(Qt::XAxis);
    } else {
        // With nothing selected, one flipped study is enough: if the first is flipped horizontally
        // and the second vertically, both commands are checked.
        for (StudyView *studyView : qAsConst(m_studyViews)) {
            horizontal = horizontal || studyView->isFlipped(Qt::YAxis);
            vertical = vertical || studyView->isFlipped(Qt::XAxis);
        }
    }
    m_flipHorizontalAction->setChecked(horizontal);
    m_flipVerticalAction->setChecked(vertical);
}

// m_manualDsaTool and m_adcValueFactor must be set before this runs, because the two actions
// receive them at construction.
void ImageViewerForm::addDisplayModeActions(QToolBar *bar)
{
    auto *group = new ActionGroup(this);
    group->setExclusiveMode(1);
    // The manual mask shift joins the form's own commands when there is a tool for it.
    m_dsaAction = new DSAAction(this, false, m_manualDsaTool);
    if (m_dsaAction->manualAdjustAction())
        ownActions()->addAction(m_dsaAction->manualAdjustAction());
    group->addAction(m_dsaAction);
    bar->addAction(m_dsaAction);
    m_dwiAdcAction = new DwiAdcAction(this, m_adcValueFactor);
    group->addAction(m_dwiAdcAction);
    bar->addAction(m_dwiAdcAction);
    bar->addSeparator();
}

void ImageViewerForm::initialize()
{
    Form::initialize();
    if (SettingsStore::instance()->value(QStringLiteral("Form/BaseImageForm/Default_mode")).toInt() != 1
        || !m_dsaAction)
        return;
    // Checking an action from code emits toggled but not triggered; the mode is also applied to
    // the views directly, with the action's own auto-adjust setting.
    m_dsaAction->setChecked(true);
    setDsaEnabled(true, m_dsaAction->isAutoAdjust());
}
