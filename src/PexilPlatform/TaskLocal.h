#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace pexil::platform {

namespace detail {

    /// One bound value; frames form an immutable list that tasks share with the tasks they start.
    struct TaskLocalFrame {
        const void* key;
        std::shared_ptr<const void> value;
        std::shared_ptr<const TaskLocalFrame> parent;
    };
    using TaskLocalFrames = std::shared_ptr<const TaskLocalFrame>;

    /// The values bound on the calling thread.
    TaskLocalFrames currentTaskLocals();

    /// Makes `frames` the calling thread's bound values until the scope ends, then restores the previous ones.
    class TaskLocalsScope {
    public:
        explicit TaskLocalsScope(TaskLocalFrames frames);
        ~TaskLocalsScope();
        TaskLocalsScope(const TaskLocalsScope&) = delete;
        TaskLocalsScope& operator=(const TaskLocalsScope&) = delete;

    private:
        TaskLocalFrames previous_;
    };

} // namespace detail

/// A value that belongs to the running task and to the tasks it starts (Swift's @TaskLocal). A binding lasts for one
/// call of withValue; reading where nothing is bound gives the initial value. Declare instances with static storage
/// duration: a binding is found by the instance's address.
template <typename T> class TaskLocal {
public:
    explicit TaskLocal(T initial = T {})
        : initial_(std::move(initial))
    {
    }
    TaskLocal(const TaskLocal&) = delete;
    TaskLocal& operator=(const TaskLocal&) = delete;

    /// The innermost bound value of the calling task, or the initial value.
    T get() const
    {
        for (const detail::TaskLocalFrame* frame = detail::currentTaskLocals().get(); frame != nullptr;
             frame = frame->parent.get())
            if (frame->key == this)
                return *static_cast<const T*>(frame->value.get());
        return initial_;
    }

    /// Runs `body` with this value bound to `value`, restoring the previous binding afterwards (also when it throws).
    template <typename F> decltype(auto) withValue(T value, F&& body) const
    {
        auto frame = std::make_shared<const detail::TaskLocalFrame>(detail::TaskLocalFrame {
            this, std::make_shared<const T>(std::move(value)), detail::currentTaskLocals() });
        const detail::TaskLocalsScope scope(std::move(frame));
        return std::forward<F>(body)();
    }

private:
    T initial_;
};

} // namespace pexil::platform
