#include "PexilPlatform/Task.h"

namespace pexil::platform {

bool TaskBase::isCancelled()
{
    return CancellationToken::current().isCancelled();
}

void TaskBase::checkCancellation()
{
    if (isCancelled())
        throw CancellationError();
}

} // namespace pexil::platform
