#include "PexilDriverKit/LockedPhoneUnlocker.h"

namespace pexil::driverkit {

bool LockedPhoneUnlocker::canUnlock(const model::DeviceID&)
{
    return false;
}

PasscodeBoxOutcome LockedPhoneUnlocker::answerPasscodeBox(const model::DeviceID&, const Picture&)
{
    return PasscodeBoxOutcome::notConfigured();
}

void LockedPhoneUnlocker::passcodeDidNotWork(const model::DeviceID&)
{
}

} // namespace pexil::driverkit
