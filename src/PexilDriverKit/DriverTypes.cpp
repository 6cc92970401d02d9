#include "PexilDriverKit/DriverTypes.h"

#include <utility>

namespace pexil::driverkit {

ResolvedAction::ResolvedAction(
    model::Action action, model::HostTime deadline, std::shared_ptr<model::SecretText> secret, ScreenWatcher watcher)
    : action(std::move(action))
    , deadline(deadline)
    , secret(std::move(secret))
    , watcher(watcher)
{
}

ResolvedAction::ResolvedAction(model::Action action, model::HostTime deadline, ScreenWatcher watcher)
    : ResolvedAction(std::move(action), deadline, nullptr, watcher)
{
}

DiscoveryEvent DiscoveryEvent::appeared(model::DeviceDescriptor descriptor)
{
    return { Appeared { std::move(descriptor) } };
}

DiscoveryEvent DiscoveryEvent::changed(model::DeviceDescriptor descriptor)
{
    return { Changed { std::move(descriptor) } };
}

DiscoveryEvent DiscoveryEvent::reattached(model::DeviceDescriptor descriptor)
{
    return { Reattached { std::move(descriptor) } };
}

DiscoveryEvent DiscoveryEvent::disappeared(model::DeviceID device)
{
    return { Disappeared { std::move(device) } };
}

} // namespace pexil::driverkit
