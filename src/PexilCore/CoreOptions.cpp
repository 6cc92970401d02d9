#include "PexilCore/CoreOptions.h"

#include <stdexcept>
#include <utility>

namespace pexil::core {

CoreOptions::CoreOptions(std::chrono::nanoseconds defaultActionTimeout, std::chrono::nanoseconds snapshotMaxAge,
    bool actOnSeenScreen, std::chrono::nanoseconds waitPollInitial, std::chrono::nanoseconds waitPollMax,
    std::int64_t maxWaitMs, std::int64_t maxApprovalWaitMs, std::int64_t maxBatchActions, bool auditReads,
    SettleOptions settle, std::chrono::nanoseconds treeReadLimit, std::chrono::nanoseconds slowTreeReadLimit,
    std::chrono::nanoseconds slowTreeMemory, std::chrono::nanoseconds skipTreeOver,
    std::chrono::nanoseconds skipTreeFor, std::chrono::nanoseconds richerDriverWait)
    : defaultActionTimeout(defaultActionTimeout)
    , snapshotMaxAge(snapshotMaxAge)
    , actOnSeenScreen(actOnSeenScreen)
    , waitPollInitial(waitPollInitial)
    , waitPollMax(waitPollMax)
    , maxWaitMs(maxWaitMs)
    , maxApprovalWaitMs(maxApprovalWaitMs)
    , maxBatchActions(maxBatchActions)
    , auditReads(auditReads)
    , settle(std::move(settle))
    , treeReadLimit(treeReadLimit)
    , slowTreeReadLimit(slowTreeReadLimit)
    , slowTreeMemory(slowTreeMemory)
    , skipTreeOver(skipTreeOver)
    , skipTreeFor(skipTreeFor)
    , richerDriverWait(richerDriverWait)
{
    if (maxWaitMs < 0)
        throw std::invalid_argument("CoreOptions: maxWaitMs must not be negative");
    if (maxApprovalWaitMs < 0)
        throw std::invalid_argument("CoreOptions: maxApprovalWaitMs must not be negative");
    if (maxBatchActions < 1)
        throw std::invalid_argument("CoreOptions: maxBatchActions must be at least 1");
}

} // namespace pexil::core
