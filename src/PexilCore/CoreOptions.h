#pragma once

#include "PexilCore/SettleOptions.h"

#include <chrono>
#include <cstdint>

namespace pexil::core {

/// The core engine's settings. The embedding program gives every one of them; none has a default of its own.
/// Durations are on the monotonic clock.
struct CoreOptions {
    /// Throws std::invalid_argument when `maxWaitMs` or `maxApprovalWaitMs` is negative or `maxBatchActions` is
    /// below 1: such values would make every wait or batch unusable.
    CoreOptions(std::chrono::nanoseconds defaultActionTimeout, std::chrono::nanoseconds snapshotMaxAge,
        bool actOnSeenScreen, std::chrono::nanoseconds waitPollInitial, std::chrono::nanoseconds waitPollMax,
        std::int64_t maxWaitMs, std::int64_t maxApprovalWaitMs, std::int64_t maxBatchActions, bool auditReads,
        SettleOptions settle, std::chrono::nanoseconds treeReadLimit, std::chrono::nanoseconds slowTreeReadLimit,
        std::chrono::nanoseconds slowTreeMemory, std::chrono::nanoseconds skipTreeOver,
        std::chrono::nanoseconds skipTreeFor, std::chrono::nanoseconds richerDriverWait);

    /// The time limit of an action whose request names none.
    std::chrono::nanoseconds defaultActionTimeout;
    /// How old a stored element tree may be and still be reused by a read that allows stored trees.
    std::chrono::nanoseconds snapshotMaxAge;
    /// Whether an action may resolve its target against the tree the caller last observed, when a fresh capture
    /// shows the screen unchanged.
    bool actOnSeenScreen;
    /// The first pause between two checks of a wait.
    std::chrono::nanoseconds waitPollInitial;
    /// The longest pause between two checks of a wait.
    std::chrono::nanoseconds waitPollMax;
    /// The largest `timeoutMs` a wait accepts; never negative.
    std::int64_t maxWaitMs;
    /// The longest wait for the person's answer to an approval request; never negative.
    std::int64_t maxApprovalWaitMs;
    /// The most actions in one batch; at least 1.
    std::int64_t maxBatchActions;
    /// Whether successful reads leave audit records.
    bool auditReads;
    /// How the screen is left to settle after an action.
    SettleOptions settle;
    /// The time limit of one element-tree read.
    std::chrono::nanoseconds treeReadLimit;
    /// The time limit of a tree read while the foreground app is marked as slow.
    std::chrono::nanoseconds slowTreeReadLimit;
    /// How long a slow mark of an app's tree counts.
    std::chrono::nanoseconds slowTreeMemory;
    /// A tree read of the foreground app that took longer than this is remembered.
    std::chrono::nanoseconds skipTreeOver;
    /// How long such a long read is remembered.
    std::chrono::nanoseconds skipTreeFor;
    /// How long an action waits for a richer driver of the same device to appear.
    std::chrono::nanoseconds richerDriverWait;

    bool operator==(const CoreOptions&) const = default;
};

} // namespace pexil::core
