#pragma once

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class Form;

// The unit of data handed to a viewer form. Its type name decides which form
// the module registry opens for it.
class BaseFormObject : public QObject
{
    Q_OBJECT

public:
    BaseFormObject();
    ~BaseFormObject() override;

    int monitorIndex() const { return m_monitorIndex; }
    void setMonitorIndex(int index) { m_monitorIndex = index; }
    Form *sourceForm() const { return m_sourceForm; }
    void setSourceForm(Form *form) { m_sourceForm = form; }

    virtual QString typeName() const = 0;
    // The type names up the class chain, own name first, each once.
    virtual QStringList typeNames() const;
    virtual QString toString() const;

private:
    int m_monitorIndex = -1;
    Form *m_sourceForm = nullptr;
};

using SharedFormObjectsList = QList<QSharedPointer<BaseFormObject>>;
