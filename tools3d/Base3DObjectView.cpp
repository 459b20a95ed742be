/*
 * Answers false to isVolumeView() unless a view overrides it.
 */
#include "Base3DObjectView.h"

Base3DObjectView::Base3DObjectView() = default;

Base3DObjectView::~Base3DObjectView() = default;

bool Base3DObjectView::isVolumeView() const
{
    return false;
}
