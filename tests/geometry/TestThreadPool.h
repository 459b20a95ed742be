#pragma once

// A job pool of the library's record shape for the tests: a thread per
// submitted job, all joined by wait.

#include "voxelmap.h"

#include <mutex>
#include <thread>
#include <vector>

struct ThreadPool {
    std::vector<std::thread> threads;
    std::mutex lock;
    VoxelJobPool record;

    explicit ThreadPool(int count)
    {
        record.context = this;
        record.threadCount = count;
        record.submit = [](void *context, void (*function)(void *), void *argument) {
            auto *pool = static_cast<ThreadPool *>(context);
            std::lock_guard<std::mutex> guard(pool->lock);
            pool->threads.emplace_back(function, argument);
        };
        record.wait = [](void *context) {
            auto *pool = static_cast<ThreadPool *>(context);
            std::lock_guard<std::mutex> guard(pool->lock);
            for (auto &thread : pool->threads)
                thread.join();
            pool->threads.clear();
        };
    }
};
