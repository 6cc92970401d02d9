#pragma once

#include "PexilCore/Actor.h"
#include "PexilCore/DeviceInfo.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {

/// A grant of one or more devices to one holder until it expires; later calls prove it with the token.
struct Lease {
    /// "lease_" and 12 characters of the 62-letter alphabet.
    std::string id;
    /// The secret the holder presents to act, renew and release: "dl_" and 32 characters of the same alphabet.
    std::string token;
    /// In the order they were granted.
    std::vector<model::DeviceID> deviceIDs;
    Actor holder;
    platform::Date acquiredAt;
    /// Grant time plus the time-to-live, unless renewed.
    platform::Date expiresAt;
    /// Granted by the engine itself because a caller used a free device without a token; lives for the short
    /// implicit time-to-live and can be given up early.
    bool implicit = false;

    bool operator==(const Lease&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("id", &Lease::id), field("token", &Lease::token),
            field("deviceIDs", &Lease::deviceIDs), field("holder", &Lease::holder),
            field("acquiredAt", &Lease::acquiredAt), field("expiresAt", &Lease::expiresAt),
            field("implicit", &Lease::implicit) };
    }
};

void to_json(platform::JSON& json, const Lease& lease);
void from_json(const platform::JSON& json, Lease& lease);

/// What a caller sends to claim devices: either ids or a selector, with optional time-to-live, wait and task.
/// Nothing is checked here; the engine checks the request when it creates the lease.
struct LeaseRequest {
    std::optional<std::vector<model::DeviceID>> deviceIDs {};
    /// Claim this many attached devices that match.
    std::optional<DeviceSelector> selector {};
    /// How long the lease should last, in seconds.
    std::optional<std::int64_t> ttlSeconds {};
    /// How long the caller will wait for busy devices to become free, in milliseconds.
    std::optional<std::int64_t> waitMs {};
    /// What the devices are claimed for, in the caller's words; passed on when booking shared team phones.
    std::optional<std::string> task {};

    bool operator==(const LeaseRequest&) const = default;

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("deviceIDs", &LeaseRequest::deviceIDs), field("selector", &LeaseRequest::selector),
            field("ttlSeconds", &LeaseRequest::ttlSeconds), field("waitMs", &LeaseRequest::waitMs),
            field("task", &LeaseRequest::task) };
    }
};

void to_json(platform::JSON& json, const LeaseRequest& request);
void from_json(const platform::JSON& json, LeaseRequest& request);

} // namespace pexil::core

template <> struct std::hash<pexil::core::Lease> {
    std::size_t operator()(const pexil::core::Lease& v) const noexcept
    {
        return pexil::platform::hashValues(v.id, v.token, v.deviceIDs, v.holder,
            v.acquiredAt.timeIntervalSinceReferenceDate(), v.expiresAt.timeIntervalSinceReferenceDate(), v.implicit);
    }
};

template <> struct std::hash<pexil::core::LeaseRequest> {
    std::size_t operator()(const pexil::core::LeaseRequest& v) const noexcept
    {
        return pexil::platform::hashValues(v.deviceIDs, v.selector, v.ttlSeconds, v.waitMs, v.task);
    }
};
