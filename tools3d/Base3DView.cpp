/*
 * Defines the default constructor and destructor of the abstract 3-D view.
 */
#include "Base3DView.h"

Base3DView::Base3DView() = default;

Base3DView::~Base3DView() = default;
