/*
 * Controls text annotations: it creates their painter, supplies the menu data and edits an
 * existing text through a dialog. The edit action works on m_currentObject, changes the text in
 * the object's TextAnnotation and asks the paint tool to update the view.
 */
#include "TextTool.h"

#include "DialogRunner.h"
#include "EditTextDialog.h"
#include "HotkeySettings.h"
#include "OverlayPaintTool.h"
#include "ResourceIcons.h"
#include "TextAnnotation.h"
#include "TextPaintTool.h"

#include <QAction>
#include <QWidget>

TextTool::TextTool(QObject *owner)
    : OverlayControllerTool(owner)
{
    m_pointsPerObject = 1;
    m_renderParamsFields = 5;
    m_isMeasurement = false;
    m_editTextAction = new QAction(tr("Edit text"), this);
    connect(m_editTextAction, &QAction::triggered, this, &TextTool::onEditText);
    m_objectActions << m_editTextAction;
}

QString TextTool::id() const
{
    // Shares the painter's id, so the two can't drift apart.
    return TextPaintTool::toolId();
}

BasePaintTool *TextTool::createPaintTool()
{
    auto *painter = new TextPaintTool(nullptr);
    setCurrentPaintTool(painter);
    return painter;
}

QString TextTool::name() const
{
    return tr("Text tool");
}

QIcon TextTool::icon() const
{
    return ResourceIcons::icon(QStringLiteral(":/BaseImageViewerModule/images/tools/text-tool"));
}

QKeySequence TextTool::shortcut() const
{
    return HotkeySettings::instance()->keySequence(QStringLiteral("text_tool"));
}

void TextTool::onEditText()
{
    if (m_currentObject && textAnnotationOf(m_currentObject)) {
        // When the parent is no widget the cast gives null and the dialog opens without a parent.
        EditTextDialog dialog(textAnnotationOf(m_currentObject)->text, qobject_cast<QWidget *>(parent()));
        // The object may go while the dialog is open; an empty text is never taken.
        if (DialogRunner::exec(&dialog) == QDialog::Accepted && !dialog.text().isEmpty()) {
            // Looked up again rather than kept from before the dialog; if it is gone, the typed
            // text is dropped.
            if (TextAnnotation *annotation = textAnnotationOf(m_currentObject)) {
                annotation->text = dialog.text();
                if (OverlayPaintTool *paintTool = overlayPaintTool())
                    paintTool->updateView();
            }
        }
    }
    // Cleared on every path, so another trigger does nothing until an object is set again.
    m_currentObject = nullptr;
}
