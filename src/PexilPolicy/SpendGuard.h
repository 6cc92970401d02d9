#pragma once
// Running totals of model spend in US dollars, per actor and calendar day and per agent task; a model call whose
// estimate would pass the daily cap or the task budget is refused.

#include "PexilModel/HostTime.h"
#include "PexilPolicy/Decimal.h"
#include "PexilPolicy/PolicyIdentity.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pexil::policy {

class SpendGuard {
public:
    /// Days end at midnight in `timeZoneID` (an IANA or ICU zone id); the system's zone at construction when
    /// empty.
    explicit SpendGuard(std::shared_ptr<const model::EngineClock> clock, const std::string& timeZoneID = {});
    ~SpendGuard();

    SpendGuard(const SpendGuard&) = delete;
    SpendGuard& operator=(const SpendGuard&) = delete;

    /// Throws PexilError budgetExceeded when the estimate would pass the daily cap (checked first) or the task's
    /// budget; reaching a limit exactly is allowed. Changes nothing.
    void authorize(const Actor& actor, const Decimal& estimatedUsd, const std::optional<Decimal>& dailyCapUsd,
        const std::optional<Decimal>& taskBudgetUsd);
    void record(const Actor& actor, const Decimal& costUsd);
    Decimal spentToday(const std::string& actorID);
    Decimal spent(const std::string& taskID);

private:
    struct Calendar;

    /// The actor id, "|" and today's year-month-day in the guard's zone (2025-3-7).
    std::string keyLocked(const std::string& actorID);

    const std::shared_ptr<const model::EngineClock> clock_;
    std::mutex mutex_;
    std::unique_ptr<Calendar> calendar_;
    std::map<std::string, Decimal> byActorDay_;
    std::map<std::string, Decimal> byTask_;
};

} // namespace pexil::policy
