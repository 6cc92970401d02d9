#include "PexilPlatform/TaskLocal.h"

namespace pexil::platform::detail {

namespace {
    thread_local TaskLocalFrames boundOnThisThread;
}

TaskLocalFrames currentTaskLocals() { return boundOnThisThread; }

TaskLocalsScope::TaskLocalsScope(TaskLocalFrames frames)
    : previous_(std::exchange(boundOnThisThread, std::move(frames)))
{
}

TaskLocalsScope::~TaskLocalsScope() { boundOnThisThread = std::move(previous_); }

} // namespace pexil::platform::detail
