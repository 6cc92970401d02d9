#pragma once

#include "PexilCore/Actor.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>

namespace pexil::core {

/// The lease manager's settings.
struct LeaseOptions {
    /// The lifetime of an implicit lease: the one taken for a caller that acts on a device without holding a lease.
    std::chrono::nanoseconds implicitTTL;
    /// The lifetime in seconds of a lease whose claim names none.
    std::int64_t defaultTTLSeconds = 0;
    /// The lifetimes in seconds a claim may name, both ends included.
    std::int64_t ttlMinSeconds = 0;
    std::int64_t ttlMaxSeconds = 0;
    /// The longest wait in line a claim may ask for.
    std::int64_t maxWaitMs = 0;
    /// How long an implicit lease of an actor of `idleYieldKinds` may sit idle before a waiting claim takes over.
    std::optional<std::chrono::nanoseconds> idleYield {};
    std::set<ActorKind> idleYieldKinds;

    /// 30 s implicit leases, 600 s by default, 10 to 86400 s allowed, waits of up to an hour, and idle implicit
    /// leases of client grants yielded after 60 s.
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
