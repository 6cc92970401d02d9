#pragma once

// Races an operation against a time limit.

#include "PexilCore/ResumeOnce.h"

#include "PexilPlatform/Cancellation.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace pexil::core {

namespace detail {

/// What the caller of firstOf gets: the operation's value, nothing (time limit first), or what the operation threw.
template <typename T> struct RaceOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

} // namespace detail

/// Runs `operation` on its own task and returns its value when it finishes within `timeout`, or nothing as soon as
/// `timeout` passes first (measured on ContinuousClock, so time the machine sleeps counts). A zero or negative
/// `timeout` passes at once.
///
/// When the time limit wins, the operation's task is cancelled and left to end on its own: firstOf does not wait
/// for it, and a value it still produces is dropped. The race's tasks are not the caller's children: cancelling the
/// caller cancels neither the operation nor the timer, and the caller still waits for one of the two outcomes.
/// An exception the operation throws before the time limit passes is rethrown to the caller.
template <typename Operation>
requires std::is_invocable_v<Operation&>
auto firstOf(std::chrono::nanoseconds timeout, Operation operation) -> std::optional<std::invoke_result_t<Operation&>>
{
    using T = std::invoke_result_t<Operation&>;
    using Outcome = detail::RaceOutcome<T>;

    auto once = std::make_shared<ResumeOnce<Outcome>>();
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> first = promise->get_future();
    once->arm([promise](Outcome outcome) { promise->set_value(std::move(outcome)); });

    // Ends true when the time limit passed, false when the runner cancelled it first.
    auto timer = std::make_shared<platform::Task<bool>>([timeout] {
        try {
            platform::sleepFor(timeout);
            return true;
        } catch (const platform::CancellationError&) {
            return false;
        }
    });
    timer->detach();

    auto runner = std::make_shared<platform::Task<void>>([once, timer, operation = std::move(operation)]() mutable {
        try {
            once->resume(Outcome { std::optional<T>(operation()), nullptr });
        } catch (...) {
            once->resume(Outcome { std::nullopt, std::current_exception() });
        }
        timer->cancel();
    });
    runner->detach();

    platform::Task<void> referee([once, timer, runner] {
        timer->value();
        once->resume(Outcome {});
        runner->cancel();
    });
    referee.detach();

    Outcome outcome = first.get();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    return std::move(outcome.value);
}

} // namespace pexil::core
