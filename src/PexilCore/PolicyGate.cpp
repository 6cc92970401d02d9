#include "PexilCore/PolicyGate.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace pexil::core {

void to_json(platform::JSON& json, const ApprovalRequest& request)
{
    platform::encodeFields(json, request);
}

void from_json(const platform::JSON& json, ApprovalRequest& request)
{
    platform::decodeFields(platform::JSONReader(json), request);
}

namespace {

const std::string* detail(const model::PexilError& error, const std::string& key)
{
    const auto found = error.details.find(key);
    return found == error.details.end() ? nullptr : &found->second;
}

/// Seconds since 1970 written as a whole decimal number, independent of the locale; white space, other text,
/// an out-of-range value and non-finite values give nullopt.
std::optional<platform::Date> secondsSince1970(const std::string& text)
{
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, problem] = std::from_chars(text.data(), end, seconds);
    if (problem != std::errc {} || stop != end || !std::isfinite(seconds))
        return std::nullopt;
    return platform::Date::fromTimeIntervalSince1970(seconds);
}

} // namespace

std::optional<RackAsk> RackAsk::from(const model::PexilError& error)
{
    if (error.code != model::PexilErrorCode::approvalRequired)
        return std::nullopt;
    const std::string* macID = detail(error, "rackMac");
    const std::string* deviceID = detail(error, "rackDevice");
    const std::string* approvalID = detail(error, "rackApprovalId");
    if (!macID || !deviceID || !approvalID)
        return std::nullopt;
    const std::string* summary = detail(error, "summary");
    const std::string* reason = detail(error, "reason");
    const std::string* expiresAt = detail(error, "expiresAt");
    return RackAsk { .macID = *macID,
        .deviceID = *deviceID,
        .approvalID = *approvalID,
        .summary = summary ? *summary : error.message,
        .reason = reason ? *reason : std::string(),
        .expiresAt = expiresAt ? secondsSince1970(*expiresAt) : std::nullopt };
}

std::optional<ApprovalRequest> PolicyGate::openRackAsk(const RackAsk&, const PolicyContext&)
{
    return std::nullopt;
}

PolicyDecision AllowAllPolicy::evaluate(const PolicyContext&)
{
    return PolicyDecision::allow();
}

bool AllowAllPolicy::awaitDecision(const ApprovalRequest&)
{
    return false;
}

bool AllowAllPolicy::stopped() const
{
    return false;
}

} // namespace pexil::core
