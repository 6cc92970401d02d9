#include "PexilCore/StopSwitch.h"

#include <utility>

namespace pexil::core {

StopState StopSwitch::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

bool StopSwitch::isStopped() const
{
    std::lock_guard lock(mutex_);
    return state_.stopped;
}

void StopSwitch::addHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
}

void StopSwitch::addResumeHandler(Handler handler)
{
    std::lock_guard lock(mutex_);
    resumeHandlers_.push_back(std::move(handler));
}

std::vector<StopSwitch::Handler> StopSwitch::engage(const std::string& name, platform::Date date)
{
    const std::unique_lock engaging(engaging_);
    std::lock_guard lock(mutex_);
    if (!state_.stopped)
        state_ = StopState { .stopped = true, .since = date, .stoppedBy = name };
    return handlers_;
}

std::vector<StopSwitch::Handler> StopSwitch::release()
{
    std::lock_guard lock(mutex_);
    state_ = StopState {};
    return resumeHandlers_;
}

} // namespace pexil::core
