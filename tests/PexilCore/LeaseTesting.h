#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/LeaseManager/LeaseManager.h"
#include "support/Polling.h"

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

/// Blocks (yielding, never sleeping) until the line holds `count` claims.
inline void waitForLine(LeaseManager& manager, std::size_t count)
{
    testsupport::waitFor([&] { return manager.queue().size() == count; });
}

} // namespace pexil::core::leasetesting
