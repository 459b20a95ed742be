/*
 * Gives tests a unique_ptr that destroys its HXContext when it ends.
 */
#pragma once

#include <Halvex.h>

#include <memory>

struct ContextDeleter {
    void operator()(HXContext *context) const { hxDestroyContext(context); }
};
using ContextPtr = std::unique_ptr<HXContext, ContextDeleter>;
