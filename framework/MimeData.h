#pragma once

#include "BaseFormObject.h"

#include <QMimeData>
#include <QStringList>

// The drag payload of form objects, "application/tarvelon.obj". The objects
// travel as shared pointers inside the process only: no bytes are stored
// under the format, so a drop target casts the mime data back to this class.
class MimeData : public QMimeData
{
    Q_OBJECT

public:
    MimeData();
    ~MimeData() override;

    static QString formatName();

    SharedFormObjectsList formObjects() const { return m_formObjects; }
    void setFormObjects(const SharedFormObjectsList &objects) { m_formObjects = objects; }

    QStringList formats() const override;

private:
    QStringList m_formats;
    SharedFormObjectsList m_formObjects;
};
