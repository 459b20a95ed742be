/*
 * Keeps a menu entry's thickness and its visible text in step, with the wording chosen by the kind
 * given at construction.
 */
#include "ThicknessAction.h"

#include <QCoreApplication>

ThicknessAction::ThicknessAction(int kind, QObject *parent)
    : QAction(parent)
    , m_kind(kind)
{
}

ThicknessAction::~ThicknessAction() = default;

void ThicknessAction::setThickness(double thickness)
{
    // The full value is kept and only the text is rounded: 1.256 reads "1.26", while thickness()
    // still returns 1.256.
    m_thickness = thickness;
    const QString value = QString::number(thickness, 'f', 2);
    switch (m_kind) {
    case 0:
        setText(QCoreApplication::translate("MPRViewerForm", "%1 mm").arg(value));
        break;
    case 1:
        setText(QCoreApplication::translate("MPRViewerForm", "%1 mm (max)").arg(value));
        break;
    case 2:
        setText(QCoreApplication::translate("MPRViewerForm", "User defined: %1 mm...").arg(value));
        break;
    default:
        setText(QString());
        break;
    }
}
