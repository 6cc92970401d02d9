#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace pexil::testsupport {

/// Spins (yielding, never sleeping) until `condition` holds; fails the test after a generous bound. For waiting
/// until another thread has reached a state that has no signal of its own (e.g. it has queued).
template <typename F> void waitFor(F condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "condition never held";
        std::this_thread::yield();
    }
}

} // namespace pexil::testsupport
