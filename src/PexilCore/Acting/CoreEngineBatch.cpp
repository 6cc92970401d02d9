#include "PexilCore/CoreEngine.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"

#include <algorithm>

namespace pexil::core {

std::chrono::milliseconds CoreEngine::batchPause(std::int64_t pauseMs)
{
    return std::chrono::milliseconds(std::clamp<std::int64_t>(pauseMs, 0, 10000));
}

std::vector<ActResult> CoreEngine::actBatch(const ActBatchRequest& request, const Actor& actor)
{
    const auto count = static_cast<std::int64_t>(request.actions.size());
    if (count < 1 || count > options_.maxBatchActions)
        throw model::PexilError(model::PexilErrorCode::invalidRequest,
            "a batch holds 1 to " + std::to_string(options_.maxBatchActions) + " actions", false, std::nullopt);
    authorize(actor, OperationID::actBatch);

    std::vector<ActResult> results;
    results.reserve(request.actions.size());
    for (std::size_t index = 0; index < request.actions.size(); ++index) {
        if (platform::CancellationToken::current().isCancelled())
            throw model::PexilError(
                model::PexilErrorCode::cancelled, "the batch was cancelled", false, std::nullopt);
        const bool last = index + 1 == request.actions.size();
        // Only the last action shows the caller the screen; the others ask for nothing back.
        results.push_back(act(ActRequest { .deviceID = request.deviceID,
                                  .action = request.actions[index],
                                  .leaseToken = request.leaseToken,
                                  .timeoutMs = request.timeoutMs,
                                  .waitForApprovalMs = request.waitForApprovalMs,
                                  .returning = last ? request.returning : std::optional(ReturnSpec::nothing()) },
            actor));
        if (!last && request.pauseMs > 0) {
            try {
                platform::sleepFor(batchPause(request.pauseMs));
            } catch (const platform::CancellationError&) {
                // The next action's cancellation check reports it.
            }
        }
    }
    return results;
}

} // namespace pexil::core
