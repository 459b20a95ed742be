/*
 * Keeps the text annotations of a view, draws them and finds the one under a position. addObject
 * attaches an empty text, and objectChanged asks for the text as long as it is empty. Painting
 * records each text's drawn size in its annotation, and objectAt builds its pick box from that, so
 * an annotation can't be picked before its first paint.
 */
#include "TextPaintTool.h"

#include "BaseOverlayView.h"
#include "BaseToolView.h"
#include "DialogRunner.h"
#include "EditTextDialog.h"
#include "GeometryHelpers.h"
#include "OverlayPainter.h"
#include "Points2DModel.h"
#include "TextAnnotation.h"
#include "ViewportInfo.h"

#include <QFontMetrics>
#include <QPainter>

TextPaintTool::TextPaintTool(QObject *parent)
    : OverlayPaintTool(parent)
{
}

QString TextPaintTool::toolId()
{
    return QStringLiteral("50877530-D0F1-4E7F-A60F-006C9207EC89");
}

QString TextPaintTool::id() const
{
    return toolId();
}

bool TextPaintTool::paintGL(const ViewportInfo &, QPainter *)
{
    return false;
}

void TextPaintTool::addObject(Points2DModel *object)
{
    if (!object)
        return;
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!overlayView) {
        // Nobody else holds it: it would leak.
        object->deleteLater();
        return;
    }
    object->setAttachment(TextAnnotation::Key, new TextAnnotation);
    // The location is stored with the object, so that painting and picking can skip it when the
    // view shows another one.
    m_objects.append(OverlayObject{ overlayView->currentLocation(), object });
}

Points2DModel *TextPaintTool::objectAt(const QPointF &position) const
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(view());
    if (!overlayView || !isFinite(position))
        return nullptr;
    const OverlayLocation here = overlayView->currentLocation();
    for (const OverlayObject &entry : m_objects) {
        if (!entry.object || !matchesLocation(here, entry.location))
            continue;
        if (entry.object->pointCount() == 0)
            return nullptr;
        const TextAnnotation *annotation = textAnnotationOf(entry.object);
        if (!annotation)
            continue;
        const QPointF anchor = mapToScreen(entry.object->points().first());
        // The anchor is the lower left corner and y grows downwards. An anchor at (100, 200) with
        // a text 60 wide and 15 high gives x from 100 to 160 and y from 185 to 200.
        const QRectF box(anchor.x(), anchor.y() - annotation->textHeight, annotation->textWidth,
                         annotation->textHeight);
        // Where boxes overlap, the annotation added first is picked.
        if (box.contains(position))
            return entry.object;
    }
    return nullptr;
}

void TextPaintTool::objectChanged(Points2DModel *object)
{
    TextAnnotation *annotation = textAnnotationOf(object);
    // Text that is already there ends the call, so later changes to the object don't ask again.
    if (!annotation || !annotation->text.isEmpty())
        return;
    EditTextDialog dialog(QString(), nullptr);
    const bool accepted = DialogRunner::exec(&dialog) == QDialog::Accepted;
    // An annotation without text could be neither seen nor picked.
    if (accepted && !dialog.text().isEmpty()) {
        annotation->text = dialog.text();
        return;
    }
    // Runs backwards so that a removal doesn't shift entries still to be checked. The entries go
    // before the object is scheduled for deletion, so the list doesn't keep it.
    for (int i = m_objects.size() - 1; i >= 0; --i) {
        if (m_objects.at(i).object == object)
            m_objects.removeAt(i);
    }
    object->deleteLater();
}

bool TextPaintTool::paint(const ViewportInfo &info, QPainter *painter)
{
    auto *overlayView = dynamic_cast<BaseOverlayView *>(info.view());
    if (!overlayView || !painter)
        return false;
    const QPointF cursor = cursorPosition(info);
    const OverlayLocation here = overlayView->currentLocation();
    BaseToolView *toolView = info.view();
    for (const OverlayObject &entry : m_objects) {
        Points2DModel *object = entry.object;
        if (!object || object->pointCount() == 0 || !matchesLocation(here, entry.location))
            continue;
        TextAnnotation *annotation = textAnnotationOf(object);
        if (!annotation)
            continue;
        const QPointF anchor = toolView->mapToScreen(info, object->points().first());
        // A view that cannot place the anchor has no pixel to round it to.
        if (!isFinite(anchor))
            continue;
        const OverlayRenderParams params = object->renderParams();
        painter->save();
        QFont font = painter->font();
        int size = params.textSize;
        // The hover test uses the size from the previous paint, as this one's isn't measured yet.
        // A text size of 12 grows to 14, because 14.4 is cut to a whole number.
        if (m_isCurrent && objectAt(cursor) == object)
            size = int(float(params.textSize) * m_hoverFontFactor);
        font.setPointSize(size);
        painter->setFont(font);
        drawOutlinedText(painter, anchor.toPoint(), annotation->text, params.color, Qt::black);
        // Measured with the font just used, so a hovered text also gets the larger pick box.
        const QFontMetrics metrics(font);
        annotation->textHeight = metrics.height();
        annotation->textWidth = metrics.horizontalAdvance(annotation->text);
        painter->restore();
    }
    return true;
}
