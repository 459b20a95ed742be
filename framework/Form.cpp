#include "Form.h"

Form::Form(int frameIndex, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_frameIdx(frameIndex)
{
}

Form::~Form() = default;
