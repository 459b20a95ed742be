/*
 * Turns a kind number into a caption, an icon and a signed angle, and hands that angle to the
 * viewer when triggered. The same class serves as the owner of the menu and as its entries:
 * createSubActions makes one instance per kind, on the same form.
 */
#include "RotateImageAction.h"

#include "ImageViewerForm.h"
#include "ResourceIcons.h"

#include <QIcon>

namespace {

const QChar kDegree(0x00B0);

} // namespace

RotateImageAction::RotateImageAction(Form *form, int kind) : FormAction(form), m_kind(kind)
{
    switch (kind) {
    case 0:
        setText(tr("Rotate 90") + kDegree + tr(" clockwise"));
        setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/rotate-90-clockwise")));
        break;
    case 1:
        setText(tr("Rotate 180") + kDegree);
        setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/rotate-180")));
        break;
    case 2:
        setText(tr("Rotate 90") + kDegree + tr(" counterclockwise"));
        setIcon(ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/rotate-90-counterclockwise")));
        break;
    // Any other kind stays without text and icon; angleOf returns 0.0 for it, so perform still
    // calls the viewer, with an angle of zero.
    default:
        break;
    }
}

RotateImageAction::~RotateImageAction() = default;

double RotateImageAction::angleOf(int kind)
{
    switch (kind) {
    case 0:
        return 90.0;
    case 1:
        return 180.0;
    case 2:
        return -90.0;
    default:
        return 0.0;
    }
}

Action *RotateImageAction::clone() const
{
    // The copy keeps the kind and so turns by the same angle.
    return new RotateImageAction(form(), m_kind);
}

void RotateImageAction::createSubActions()
{
    // Runs only while the action has no sub-actions (Action::ensureSubActions).
    for (int kind = 0; kind < 3; ++kind)
        appendSubAction(new RotateImageAction(form(), kind));
}

bool RotateImageAction::hasMenu() const
{
    return true;
}

QString RotateImageAction::menuTitle() const
{
    return tr("Transform");
}

void RotateImageAction::perform(bool)
{
    if (auto *viewer = qobject_cast<ImageViewerForm *>(form()))
        viewer->rotateImages(angleOf(m_kind));
}
