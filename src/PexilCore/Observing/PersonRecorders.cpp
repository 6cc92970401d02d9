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

void PersonRecorders::note(const model::DeviceID& device, std::function<void()> work)
{
    std::lock_guard guard(lock_);
    auto& last = notes_[device];
    last = std::make_shared<platform::Task<void>>([previous = last, work = std::move(work)] {
        if (previous) {
            try {
                previous->value();
            } catch (...) {
                // An earlier delivery's failure is its own; this one still runs.
            }
        }
        // A recorder reports no failures; one that throws anyway must not end the deliveries after it.
        try {
            work();
        } catch (...) {
        }
    });
}

void PersonRecorders::noted(const model::DeviceID& device)
{
    std::shared_ptr<platform::Task<void>> last;
    {
        std::lock_guard guard(lock_);
        const auto found = notes_.find(device);
        if (found == notes_.end())
            return;
        last = found->second;
    }
    last->value();
}

} // namespace pexil::core
