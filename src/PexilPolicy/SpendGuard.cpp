#include "PexilPolicy/SpendGuard.h"

#include "PexilModel/PexilError.h"

#include <unicode/calendar.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace pexil::policy {

struct SpendGuard::Calendar {
    std::unique_ptr<icu::Calendar> calendar;
};

SpendGuard::SpendGuard(std::shared_ptr<const model::EngineClock> clock, const std::string& timeZoneID)
    : clock_(std::move(clock))
    , calendar_(std::make_unique<Calendar>())
{
    std::unique_ptr<icu::TimeZone> zone(timeZoneID.empty()
            ? icu::TimeZone::createDefault()
            : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneID)));
    UErrorCode status = U_ZERO_ERROR;
    calendar_->calendar.reset(icu::Calendar::createInstance(zone.release(), status));
    if (U_FAILURE(status) || !calendar_->calendar)
        throw std::runtime_error(std::string("ICU calendar failed: ") + u_errorName(status));
}

SpendGuard::~SpendGuard() = default;

std::string SpendGuard::keyLocked(const std::string& actorID)
{
    const platform::Date wall = clock_->now().wallTime(*clock_);
    icu::Calendar& calendar = *calendar_->calendar;
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(wall.timeIntervalSince1970() * 1000.0, status);
    const auto field = [&](UCalendarDateFields which) {
        UErrorCode fieldStatus = U_ZERO_ERROR;
        const std::int32_t value = calendar.get(which, fieldStatus);
        return U_FAILURE(status) || U_FAILURE(fieldStatus) ? 0 : value;
    };
    const std::int32_t year = field(UCAL_EXTENDED_YEAR);
    const std::int32_t month = field(UCAL_MONTH) + (U_FAILURE(status) ? 0 : 1);
    const std::int32_t day = field(UCAL_DATE);
    return actorID + "|" + std::to_string(year) + "-" + std::to_string(month) + "-" + std::to_string(day);
}

void SpendGuard::authorize(const Actor& actor, const Decimal& estimatedUsd, const std::optional<Decimal>& dailyCapUsd,
    const std::optional<Decimal>& taskBudgetUsd)
{
    std::lock_guard lock(mutex_);
    const auto today = byActorDay_.find(keyLocked(actor.id));
    const Decimal spentToday = today == byActorDay_.end() ? Decimal() : today->second;
    if (dailyCapUsd && *dailyCapUsd < spentToday + estimatedUsd)
        throw model::PexilError(model::PexilErrorCode::budgetExceeded,
            "today's model spend cap of $" + dailyCapUsd->text() + " for " + actor.displayName + " would be passed",
            false, std::nullopt,
            { { "spentUsd", spentToday.text() }, { "capUsd", dailyCapUsd->text() },
                { "estimateUsd", estimatedUsd.text() } });
    if (!taskBudgetUsd || !actor.taskID)
        return;
    const auto task = byTask_.find(*actor.taskID);
    const Decimal spentOnTask = task == byTask_.end() ? Decimal() : task->second;
    if (*taskBudgetUsd < spentOnTask + estimatedUsd)
        throw model::PexilError(model::PexilErrorCode::budgetExceeded,
            "the task's budget of $" + taskBudgetUsd->text() + " would be passed", false, std::nullopt,
            { { "spentUsd", spentOnTask.text() }, { "budgetUsd", taskBudgetUsd->text() },
                { "estimateUsd", estimatedUsd.text() } });
}

void SpendGuard::record(const Actor& actor, const Decimal& costUsd)
{
    std::lock_guard lock(mutex_);
    byActorDay_[keyLocked(actor.id)] += costUsd;
    if (actor.taskID)
        byTask_[*actor.taskID] += costUsd;
}

Decimal SpendGuard::spentToday(const std::string& actorID)
{
    std::lock_guard lock(mutex_);
    const auto found = byActorDay_.find(keyLocked(actorID));
    return found == byActorDay_.end() ? Decimal() : found->second;
}

Decimal SpendGuard::spent(const std::string& taskID)
{
    std::lock_guard lock(mutex_);
    const auto found = byTask_.find(taskID);
    return found == byTask_.end() ? Decimal() : found->second;
}

} // namespace pexil::policy
