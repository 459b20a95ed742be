#pragma once

#include "DcmImageFormObject.h"

// An image with the render configuration to open in the configuration editor.
class RenderConfigFormObject : public DcmImageFormObject
{
    Q_OBJECT

public:
    RenderConfigFormObject();
    ~RenderConfigFormObject() override;

    // -1 when none is chosen.
    int configIdx() const { return m_configIdx; }
    void setConfigIdx(int index) { m_configIdx = index; }
    // 1 for the 2-D image and fusion viewers, 0 for the volume viewers.
    int objectType() const { return m_objectType; }
    void setObjectType(int type) { m_objectType = type; }

    QString typeName() const override;
    QString toString() const override;

private:
    int m_configIdx = -1;
    int m_objectType = 1;
};
