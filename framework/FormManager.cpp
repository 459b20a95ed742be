#include "FormManager.h"

#include "Form.h"

FormManager::FormManager(int frameIndex, QWidget *parent)
    : QTabWidget(parent), m_frameIndex(frameIndex)
{
}

FormManager::~FormManager() = default;

int FormManager::addForm(Form *form)
{
    if (!form)
        return -1;
    form->setFormManager(this);
    const int index = addTab(form, form->windowIcon(), form->windowTitle());
    setCurrentIndex(index);
    form->setFocus();
    return index;
}

Form *FormManager::formAt(int index) const
{
    return qobject_cast<Form *>(widget(index));
}

void FormManager::setTabIcon(Form *form, const QIcon &icon)
{
    const int index = indexOf(form);
    if (form && index >= 0)
        QTabWidget::setTabIcon(index, icon);
}

void FormManager::setTabText(Form *form, const QString &text)
{
    const int index = indexOf(form);
    if (form && index >= 0)
        QTabWidget::setTabText(index, text);
}

void FormManager::setTabToolTip(Form *form, const QString &text)
{
    const int index = indexOf(form);
    if (form && index >= 0)
        QTabWidget::setTabToolTip(index, text);
}
