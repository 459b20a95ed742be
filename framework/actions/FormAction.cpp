/*
 * Ties a command to its form and supplies defaults: no clone, so callers of clone() must expect
 * null, and no sub-actions, so setupToolButton() adds no menu.
 */
#include "FormAction.h"

#include "Form.h"

FormAction::FormAction(Form *form)
    : Action(form), m_form(form)
{
}

FormAction::~FormAction() = default;

Action *FormAction::clone() const
{
    return nullptr;
}

void FormAction::createSubActions()
{
}

QString FormAction::menuTitle() const
{
    return text();
}

QString FormAction::toString() const
{
    const QString formClass = m_form ? QString::fromLatin1(m_form->metaObject()->className()) : QStringLiteral("0x0");
    return QStringLiteral("(%1;form=%2)").arg(QString::fromLatin1(metaObject()->className()), formClass);
}
