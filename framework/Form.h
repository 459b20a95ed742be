#pragma once

#include "BaseFormObject.h"

#include <QString>
#include <QWidget>

class FormManager;

// The widget base of every viewer and panel. Modules create forms; the module
// registry hands each new form its objects before anyone places it.
class Form : public QWidget
{
    Q_OBJECT

public:
    explicit Form(int frameIndex, QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~Form() override;

    int frameIndex() const { return m_frameIdx; }
    FormManager *formManager() const { return m_formManager; }
    void setFormManager(FormManager *manager) { m_formManager = manager; }

    virtual void setFormObjects(const SharedFormObjectsList &objects) = 0;
    virtual QString formType() const = 0;

private:
    int m_frameIdx = 0;
    FormManager *m_formManager = nullptr;
};
