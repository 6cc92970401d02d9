#pragma once

#include "PexilCore/Actor.h"
#include "PexilPlatform/Hash.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace pexil::core {

/// The lease manager's limits.
struct LeaseOptions {
    /// The lifetime of an implicit lease, counted again from each authorized action of its holder.
    std::chrono::nanoseconds implicitTTL {};
    /// The lifetime in seconds that the engine's lease operations use when a request names none.
    std::int64_t defaultTTLSeconds = 0;
    /// The lifetimes in seconds a claim or renewal may name, both ends included.
    std::int64_t ttlMinSeconds = 0;
    std::int64_t ttlMaxSeconds = 0;
    /// The longest wait in line, in milliseconds, of a claim that waits with a limit.
    std::int64_t maxWaitMs = 0;
    /// How long an explicit lease of a holder of `idleYieldKinds` may go without use before someone else may take
    /// its devices; none: such leases never yield.
    std::optional<std::chrono::nanoseconds> idleYield {};
    std::set<ActorKind> idleYieldKinds;

    /// 30 s implicit leases, 600 s by default, 10 to 86400 s allowed, waits of up to an hour, and explicit leases of
    /// client grants yielded after 60 s without use.
    static LeaseOptions standard();

    bool operator==(const LeaseOptions&) const = default;
};

inline LeaseOptions LeaseOptions::standard()
{
    return LeaseOptions { .implicitTTL = std::chrono::seconds(30),
        .defaultTTLSeconds = 600,
        .ttlMinSeconds = 10,
        .ttlMaxSeconds = 86400,
        .maxWaitMs = 3'600'000,
        .idleYield = std::chrono::seconds(60),
        .idleYieldKinds = { ActorKind::clientGrant } };
}

} // namespace pexil::core

template <> struct std::hash<pexil::core::LeaseOptions> {
    std::size_t operator()(const pexil::core::LeaseOptions& v) const noexcept
    {
        const auto idle = v.idleYield ? std::optional(v.idleYield->count()) : std::nullopt;
        return pexil::platform::hashValues(v.implicitTTL.count(), v.defaultTTLSeconds, v.ttlMinSeconds, v.ttlMaxSeconds,
            v.maxWaitMs, idle, v.idleYieldKinds);
    }
};
