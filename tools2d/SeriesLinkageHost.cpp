/*
 * Defines the destructor of an interface whose other methods are pure virtual.
 */
#include "SeriesLinkageHost.h"

SeriesLinkageHost::~SeriesLinkageHost() = default;
