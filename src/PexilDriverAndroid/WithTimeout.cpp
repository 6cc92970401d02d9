#include "PexilDriverAndroid/WithTimeout.h"

#include <fmt/format.h>

namespace pexil::driverandroid {

std::string durationText(std::chrono::nanoseconds duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    if (seconds < 1)
        return fmt::format("{} ms", std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    return fmt::format("{} s", seconds);
}

} // namespace pexil::driverandroid
