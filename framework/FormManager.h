#pragma once

#include <QIcon>
#include <QString>
#include <QTabWidget>

class Form;

// The tabs of one frame, each holding a form.
class FormManager : public QTabWidget
{
    Q_OBJECT

public:
    FormManager(int frameIndex, QWidget *parent);
    ~FormManager() override;

    int frameIndex() const { return m_frameIndex; }

    // Appends the form as the current tab; the new tab's index, -1 for a null form.
    int addForm(Form *form);
    // The tab's widget as a form, null when it is not one.
    Form *formAt(int index) const;

    // Change the form's tab when the form is a tab of this manager.
    void setTabIcon(Form *form, const QIcon &icon);
    void setTabText(Form *form, const QString &text);
    void setTabToolTip(Form *form, const QString &text);

private:
    int m_frameIndex = 0;
};
