#pragma once

#include "PexilCore/Actor.h"
#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Bytes.h"
#include "PexilPlatform/Date.h"
#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <optional>
#include <string>

namespace pexil::core {

/// Where a background job stands.
enum class JobStatus { pending, running, completed, failed, cancelled };
PEXIL_RAW_VALUE_ENUM(JobStatus, { JobStatus::pending, "pending" }, { JobStatus::running, "running" },
    { JobStatus::completed, "completed" }, { JobStatus::failed, "failed" }, { JobStatus::cancelled, "cancelled" })

/// Completed, failed or cancelled: a job in these states never changes again.
constexpr bool isFinished(JobStatus status)
{
    return status == JobStatus::completed || status == JobStatus::failed || status == JobStatus::cancelled;
}

/// One engine operation running in the background, as callers see it.
struct JobInfo {
    /// "job_" and 12 characters of the 62-letter alphabet.
    std::string id;
    JobStatus status = JobStatus::pending;
    OperationID operation = OperationID::health;
    /// The device the operation concerns, when it concerns one.
    std::optional<model::DeviceID> deviceID {};
    /// The starting actor as "<kind raw text>:<actor id>".
    std::string owner;
    platform::Date createdAt;
    /// When the status last changed.
    platform::Date updatedAt;
    /// Only when completed: the operation's result as a JSON document.
    std::optional<platform::Bytes> result {};
    /// Only when failed or cancelled.
    std::optional<model::PexilError> error {};

    bool operator==(const JobInfo&) const = default;

    /// The result decoded as T, or nothing when there is none; throws platform::DecodingError when it is not a T.
    template <class T> std::optional<T> decodedResult() const
    {
        if (!result)
            return std::nullopt;
        return platform::decodeJSON<T>(platform::stringFromBytes(*result));
    }

    static auto codingKeys()
    {
        using platform::field;
        return std::tuple { field("id", &JobInfo::id), field("status", &JobInfo::status),
            field("operation", &JobInfo::operation), field("deviceID", &JobInfo::deviceID),
            field("owner", &JobInfo::owner), field("createdAt", &JobInfo::createdAt),
            field("updatedAt", &JobInfo::updatedAt),
            field("result", &JobInfo::result, platform::encodeBytesBase64, platform::decodeBytesBase64),
            field("error", &JobInfo::error) };
    }
};

void to_json(platform::JSON& json, const JobInfo& info);
void from_json(const platform::JSON& json, JobInfo& info);

} // namespace pexil::core

template <> struct std::hash<pexil::core::JobInfo> {
    std::size_t operator()(const pexil::core::JobInfo& v) const noexcept
    {
        return pexil::platform::hashValues(v.id, v.status, v.operation, v.deviceID, v.owner,
            v.createdAt.timeIntervalSinceReferenceDate(), v.updatedAt.timeIntervalSinceReferenceDate(), v.result,
            v.error);
    }
};
