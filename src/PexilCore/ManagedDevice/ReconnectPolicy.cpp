#include "PexilCore/ManagedDevice/ReconnectPolicy.h"

#include <algorithm>
#include <cmath>

namespace pexil::core {

std::chrono::milliseconds ReconnectPolicy::delay(int attempt) const
{
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    const double factor = std::pow(std::max(multiplier, 1.0), std::min(std::max(attempt, 0), 30));
    // Whole milliseconds, truncated toward zero, as the durations are counted elsewhere.
    const auto initialMs = static_cast<double>(duration_cast<milliseconds>(initial).count());
    const auto maximumMs = static_cast<double>(duration_cast<milliseconds>(maximum).count());
    const double pause = std::min(factor * initialMs, maximumMs);
    return milliseconds(static_cast<long long>(std::trunc(pause)));
}

} // namespace pexil::core
