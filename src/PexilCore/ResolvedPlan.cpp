#include "PexilCore/ResolvedPlan.h"

namespace pexil::core {

void ResolvedPlan::adopt(const ResolvedTarget& target)
{
    if (!point)
        point = target.point;
    if (element || !target.element)
        return;
    // An element and the tree it was found in always travel together.
    element = target.element;
    snapshot = target.snapshot;
}

} // namespace pexil::core
