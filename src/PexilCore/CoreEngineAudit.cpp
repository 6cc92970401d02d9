#include "PexilCore/CoreEngine.h"

#include "PexilCore/CompactElements.h"
#include "PexilCore/Identifier.h"
#include "PexilPlatform/Cancellation.h"

#include <algorithm>

namespace pexil::core {

void CoreEngine::authorize(const Actor& actor, OperationID operation)
{
    std::vector<std::string> missing;
    for (const auto scope : requiredScopes(operation))
        if (!actor.scopes.contains(scope))
            missing.emplace_back(rawValue(scope));
    if (missing.empty())
        return;
    std::sort(missing.begin(), missing.end());
    std::string list;
    for (const auto& scope : missing)
        list += (list.empty() ? "" : ", ") + scope;
    throw model::PexilError(model::PexilErrorCode::forbidden,
        actor.displayName + " may not " + std::string(rawValue(operation)) + ": missing scope " + list, false,
        std::nullopt, { { "missingScopes", list } });
}

std::string CoreEngine::outcome(const model::PexilError& error)
{
    if (error.code == model::PexilErrorCode::policyDenied || error.code == model::PexilErrorCode::approvalDenied)
        return "denied";
    return "failed:" + std::string(rawValue(error.code));
}

void CoreEngine::record(const AuditDraft& draft, const std::string& outcome) const
{
    try {
        const auto at = clock_->now();
        audit_->append(AuditRecord { .id = draft.id,
            .at = at,
            .wallTime = at.wallTime(*clock_),
            .actor = draft.actor,
            .operation = draft.operation,
            .deviceID = draft.deviceID,
            .summary = draft.summary,
            .outcome = outcome,
            .approvalID = draft.approvalID,
            .screenshotID = draft.screenshotID,
            .gate = draft.gate });
    } catch (...) {
        // A failing sink must not change the call's own result or error.
    }
}

model::GateTime CoreEngine::adding(
    const std::optional<model::GateTime>& gate, std::chrono::nanoseconds waited, std::chrono::nanoseconds held)
{
    const auto start = gate.value_or(model::GateTime {});
    return model::GateTime { .waitedMs
        = start.waitedMs + std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(),
        .heldMs = start.heldMs + std::chrono::duration_cast<std::chrono::milliseconds>(held).count() };
}

CoreEngine::AuditDraft CoreEngine::admit(
    OperationID operation, const Actor& actor, const std::optional<model::DeviceID>& device, std::string summary) const
{
    AuditDraft draft { .id = Identifier::make("aud_", 12),
        .operation = operation,
        .actor = actor,
        .deviceID = device,
        .summary = std::move(summary) };
    // Marked before the scope check, so a refused call marks (and unmarks) the use too.
    if (device)
        leaseManager_->noteUse(*device, actor, true);
    try {
        authorize(actor, operation);
    } catch (const model::PexilError& error) {
        if (device)
            leaseManager_->noteUse(*device, actor, false);
        record(draft, outcome(error));
        throw;
    }
    return draft;
}

std::optional<driverkit::DeviceCaller> CoreEngine::callerFor(
    const Actor& actor, const std::optional<model::DeviceID>& device) const
{
    if (!device)
        return std::nullopt;
    return teamCalls_->caller(actor, *device);
}

std::optional<CoreEngine::TeamLook> CoreEngine::teamLook(
    const Actor& actor, const std::optional<model::DeviceID>& device) const
{
    if (!actor.team || !device)
        return std::nullopt;
    std::shared_ptr<ManagedDevice> managed;
    try {
        managed = deviceManager_->managed(*device);
    } catch (const model::PexilError&) {
        // The body meets the missing device itself.
        return std::nullopt;
    }
    return managed->withTurns([&](const TeamTurns& turns, std::uint64_t epoch) {
        TeamLook look { .device = managed, .epoch = epoch };
        if (const auto window = turns.windows.find(actor.id); window != turns.windows.end())
            look.window = window->second;
        return look;
    });
}

void CoreEngine::noteLook(const TeamLook& look, const Actor& actor, OperationID operation)
{
    if (!CompactElements::screenReads().contains(operation))
        return;
    // The epoch from before the body ran, even if the screen has moved on since.
    look.device->withTurns([&](TeamTurns& turns, std::uint64_t) { turns.noteLook(actor.id, look.epoch); });
}

void CoreEngine::conclude(const AuditDraft& draft, const std::optional<model::DeviceID>& device, bool isRead,
    const std::optional<model::PexilError>& failure) const
{
    if (device)
        leaseManager_->noteUse(*device, draft.actor, false);
    if (failure) {
        record(draft, outcome(*failure));
        throw *failure;
    }
    if (isRead && !options_.auditReads && !draft.outcome)
        return;
    record(draft, draft.outcome.value_or("completed"));
}

model::PexilError CoreEngine::currentError()
{
    try {
        throw;
    } catch (const model::PexilError& error) {
        return error;
    } catch (const platform::CancellationError&) {
        return model::PexilError(model::PexilErrorCode::cancelled, "the operation was cancelled", false, std::nullopt);
    } catch (const std::exception& error) {
        return model::PexilError(model::PexilErrorCode::internalError, error.what(), false, std::nullopt);
    } catch (...) {
        return model::PexilError(model::PexilErrorCode::internalError, "an unknown error", false, std::nullopt);
    }
}

} // namespace pexil::core
