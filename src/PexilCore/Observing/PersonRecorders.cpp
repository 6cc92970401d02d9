#include "PexilCore/Observing/PersonRecorders.h"

namespace pexil::core {

std::shared_ptr<PersonRecorder> PersonRecorders::recorder(const model::DeviceID& device) const
{
    std::lock_guard guard(lock_);
    const auto found = byDevice_.find(device);
    return found == byDevice_.end() ? nullptr : found->second;
}

void PersonRecorders::attach(const model::DeviceID& device, std::shared_ptr<PersonRecorder> recorder)
{
    std::lock_guard guard(lock_);
    if (recorder)
        byDevice_[device] = std::move(recorder);
    else
        byDevice_.erase(device);
}

void PersonRecorders::note(const model::DeviceID&, std::function<void()>) { }

void PersonRecorders::noted(const model::DeviceID&) { }

} // namespace pexil::core
