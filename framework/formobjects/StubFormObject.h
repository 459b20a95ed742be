#pragma once

#include "BaseFormObject.h"

// A form object that carries no data; it only names its type.
class StubFormObject : public BaseFormObject
{
    Q_OBJECT

public:
    StubFormObject();
    ~StubFormObject() override;

    QString typeName() const override;
};
