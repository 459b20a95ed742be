#include "ThicknessAction.h"

ThicknessAction::ThicknessAction(int kind, QObject *parent)
    : QAction(parent)
    , m_kind(kind)
{
}

ThicknessAction::~ThicknessAction() = default;
