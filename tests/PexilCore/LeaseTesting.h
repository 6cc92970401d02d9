#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/LeaseManager/LeaseManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace pexil::core::leasetesting {

/// A caller named `id` (its display name too).
inline Actor actor(std::string id, ActorKind kind = ActorKind::apiKey, std::optional<std::string> team = std::nullopt)
{
    return Actor { .kind = kind, .id = id, .displayName = id, .team = std::move(team) };
}

/// Blocks (yielding, never sleeping) until the line holds `count` claims; fails after a generous real deadline.
inline void waitForLine(LeaseManager& manager, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (manager.queue().size() != count) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line never held " << count << " claims";
        std::this_thread::yield();
    }
}

} // namespace pexil::core::leasetesting
