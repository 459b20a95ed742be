/*
 * Turns the ORBILUX_TEST_DATA_DIR macro, fixed at compile time, into a callable string.
 */
#include "TestPaths.h"

std::string testDataFolder()
{
    return ORBILUX_TEST_DATA_DIR;
}
