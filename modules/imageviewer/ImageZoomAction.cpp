/*
 * Turns a zoom choice, held as a number called the kind, into a factor and hands it to the viewer
 * form. The parent command builds one entry per kind from clones of itself, and triggering an
 * entry runs applyZoom with that entry's kind. Fixed factors come from a table, fit to window is
 * the marker -1.0, true size is asked from the form, and the custom kind runs a modal dialog
 * first. Without a current series view nothing happens.
 */
#include "ImageZoomAction.h"

#include "DialogRunner.h"
#include "ImageSeriesView.h"
#include "ImageViewerForm.h"
#include "ImageZoomDialog.h"
#include "ResourceIcons.h"

#include <QIcon>

namespace {

// Indexed by kind, as is kIcons, so the order must follow the header's numbering: entry 5 is
// FitToWindow and entry 7 is Custom.
const char *const kZoomTexts[] = {
    QT_TRANSLATE_NOOP("ImageZoomAction", "x0.5"),
    QT_TRANSLATE_NOOP("ImageZoomAction", "x1"),
    QT_TRANSLATE_NOOP("ImageZoomAction", "x2"),
    QT_TRANSLATE_NOOP("ImageZoomAction", "x3"),
    QT_TRANSLATE_NOOP("ImageZoomAction", "x4"),
    QT_TRANSLATE_NOOP("ImageZoomAction", "Fit to window"),
    QT_TRANSLATE_NOOP("ImageZoomAction", "True size"),
    QT_TRANSLATE_NOOP("ImageZoomAction", "Custom zoom..."),
};

const char *const kIcons[] = {
    ":/BaseImageViewerModule/images/zoom_x05", ":/BaseImageViewerModule/images/zoom_x1",
    ":/BaseImageViewerModule/images/zoom_x2",  ":/BaseImageViewerModule/images/zoom_x3",
    ":/BaseImageViewerModule/images/zoom_x4",  nullptr,
    nullptr,                                   ":/BaseImageViewerModule/images/zoom",
};

const double kFactors[] = {0.5, 1.0, 2.0, 3.0, 4.0};

} // namespace

ImageZoomAction::ImageZoomAction(Form *form)
    : FormAction(form)
{
    setKind(Custom);
}

ImageZoomAction::~ImageZoomAction() = default;

void ImageZoomAction::setKind(int kind)
{
    // The kind is stored before the range check, so an unknown kind is kept while text and icon
    // stay those of the previous one. The check also keeps the table lookups in bounds.
    m_kind = kind;
    if (kind < 0 || kind > Custom)
        return;
    setText(tr(kZoomTexts[kind]));
    setIcon(kIcons[kind] ? ResourceIcons::icon(QString::fromLatin1(kIcons[kind])) : QIcon());
}

Action *ImageZoomAction::clone() const
{
    return new ImageZoomAction(form());
}

void ImageZoomAction::createSubActions()
{
    // Runs only while the action has no sub-actions (Action::ensureSubActions).
    const int order[] = {FitToWindow, TrueSize, -1, 0, 1, 2, 3, 4, -1, Custom};
    for (int kind : order) {
        if (kind < 0) {
            appendSubAction(nullptr);
            continue;
        }
        // A clone starts as Custom whatever the kind of its source, so each entry needs its own
        // setKind.
        auto *entry = static_cast<ImageZoomAction *>(clone());
        entry->setKind(kind);
        appendSubAction(entry);
    }
}

bool ImageZoomAction::hasMenu() const
{
    return true;
}

QString ImageZoomAction::menuTitle() const
{
    return tr("Zoom");
}

void ImageZoomAction::perform(bool)
{
    applyZoom(qobject_cast<ImageViewerForm *>(form()), m_kind);
}

void ImageZoomAction::applyZoom(ImageViewerForm *form, int kind)
{
    auto *view = form ? qobject_cast<ImageSeriesView *>(form->currentSeriesView()) : nullptr;
    if (!view)
        return;
    // Kept for two uses: the factor applied when no branch sets another, and the one restored
    // after Cancel.
    const double current = view->zoom();
    double zoom = current;
    if (kind >= 0 && kind <= 4)
        zoom = kFactors[kind];
    else if (kind == FitToWindow)
        zoom = -1.0;
    else if (kind == TrueSize) {
        // A screen that does not know its size has no true size; 0 would hide the image.
        const double trueSize = form->realSizeZoom();
        if (trueSize > 0.0)
            zoom = trueSize;
    }
    else if (kind == Custom) {
        ImageZoomDialog dialog(form);
        dialog.setRealSizeZoom(form->realSizeZoom());
        // Only a positive factor or -1.0 may reach the dialog, whose slider takes a logarithm; a
        // stored 0 opens it at 1.0.
        dialog.setInitialZoom(current > 0.0 || current == -1.0 ? current : 1.0);
        dialog.createUi();
        if (DialogRunner::exec(&dialog) != QDialog::Accepted) {
            // Only the current view saw the previews.
            view->setZoom(current);
            return;
        }
        zoom = dialog.zoom();
    }
    form->setZoom(zoom);
}
