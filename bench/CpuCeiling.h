// The machine's own ceiling for thread scaling: a fixed amount of pure
// integer work, split evenly over the threads, timed. A benchmark that prints
// its speed-up from 1 to n threads prints this one's beside it, measured in
// the same run, so that a virtual machine's shared or throttled cores are not
// read as the program's own limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace cpuceiling {

// Milliseconds for totalSteps xorshift steps shared by threads threads.
inline double runMs(int threads, std::uint64_t totalSteps)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    std::vector<std::uint64_t> sinks(std::size_t(threads), 0);
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, threads, totalSteps, &sinks] {
            std::uint64_t x = 0x9E3779B97F4A7C15ull + std::uint64_t(t);
            for (std::uint64_t i = 0; i < totalSteps / std::uint64_t(threads); ++i) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
            }
            sinks[std::size_t(t)] = x;
        });
    }
    for (std::thread &thread : pool)
        thread.join();
    // Read back, so that the loops are not optimised away.
    volatile std::uint64_t sink = 0;
    for (const std::uint64_t value : sinks)
        sink = sink ^ value;
    (void)sink;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace cpuceiling
