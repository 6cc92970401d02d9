#pragma once

#include "PexilModel/Capabilities.h"
#include "PexilModel/Geometry.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace pexil::driverandroid {

/// What an Android session's capabilities follow from.
struct CapabilityInputs {
    bool agentReady = false; ///< A
    bool automationReady = false; ///< M
    bool scrcpyRunning = false; ///< S
    bool agentConfigured = false; ///< C
    bool listenerReady = false; ///< L
    bool isEmulator = false; ///< E
    int sdk = 0; ///< K
    int screenshotStreamFPS = 1; ///< F
};

/// The capability rule of an Android session.
model::Capabilities androidCapabilities(const CapabilityInputs& inputs);
/// The display of a screen of width x height pixels turned by `rotation` quarter turns at `density` dpi.
model::DisplayInfo displayFrom(std::int64_t width, std::int64_t height, std::int64_t rotation, std::int64_t density);
/// An unsigned 32-bit random value in lower-case base 36: unique per session, not a secret.
std::string makeSessionToken();

/// Pointers pressed through scrcpy; any thread may use it.
class TouchTracker {
public:
    void press(std::uint64_t pointer);
    void lift(std::uint64_t pointer);
    /// Every pointer that was down; raises the generation so a gesture still playing sees its pointers taken.
    std::set<std::uint64_t> releaseAll();
    std::set<std::uint64_t> down() const;
    std::uint64_t generation() const;

private:
    mutable std::mutex lock_;
    std::set<std::uint64_t> down_;
    std::uint64_t generation_ = 0;
};

} // namespace pexil::driverandroid
