// The managed device's outward face: its state, its DeviceInfo view and the device.changed events of that view, the
// reads it serves from what it knows or from its session, the lease holder and the notes of team turns.

#include "PexilCore/ManagedDevice/ManagedDevice.h"

#include "PexilCore/DeviceManager/DeviceSettings.h"
#include "PexilCore/EventBus.h"
#include "PexilCore/ManagedDevice/DeviceErrors.h"
#include "PexilModel/ScreenCatalogue.h"

#include <algorithm>
#include <string_view>

namespace pexil::core {

namespace {

using devicefailures::error;

bool isIOSPhone(const model::DeviceDescriptor& descriptor)
{
    return descriptor.platform == model::Platform::ios && descriptor.kind == model::DeviceKind::physical;
}

} // namespace

// MARK: - State and view

DeviceState ManagedDevice::stateLocked() const
{
    if (session_) {
        if (locked_.value_or(false))
            return DeviceState::locked;
        if (inFlight_ > 0)
            return DeviceState::busy;
        if (leasedBy_)
            return DeviceState::leased;
        return DeviceState::ready;
    }
    if (lastError_
        && (lastError_->code == model::PexilErrorCode::notTrusted
            || lastError_->code == model::PexilErrorCode::setupIncomplete
            || lastError_->code == model::PexilErrorCode::runnerUnavailable))
        return DeviceState::needsSetup;
    if (connectTask_)
        return DeviceState::connecting;
    return DeviceState::disconnected;
}

model::DeviceDescriptor ManagedDevice::viewDescriptorLocked() const
{
    if (sessionSlot_)
        if (const auto serving = candidates_.find(*sessionSlot_); serving != candidates_.end())
            return serving->second.descriptor;
    if (const auto best = bestCandidateLocked())
        return best->descriptor;
    if (lastDescriptor_)
        return *lastDescriptor_;
    const bool android = std::string_view(id_.rawValue).starts_with("android:");
    return model::DeviceDescriptor { .id = id_,
        .platform = android ? model::Platform::android : model::Platform::ios,
        .kind = model::DeviceKind::physical,
        .driver = android ? model::DriverKind::androidDevice : model::DriverKind::iosZeroSetup,
        .name = id_.rawValue };
}

std::string ManagedDevice::nameLocked() const
{
    return lastDescriptor_ ? lastDescriptor_->name : id_.rawValue;
}

DeviceInfo ManagedDevice::infoLocked() const
{
    const model::DeviceDescriptor descriptor = viewDescriptorLocked();
    std::optional<model::DriverKind> active;
    if (sessionSlot_)
        if (const auto serving = candidates_.find(*sessionSlot_); serving != candidates_.end())
            active = serving->second.descriptor.driver;
    const bool connected = session_ != nullptr;
    const bool capture = caps_ && caps_->screen.source == model::ScreenCapability::Source::usbCapture;
    const bool developerPhone = isIOSPhone(descriptor) && active == model::DriverKind::iosDeveloper;

    std::optional<model::DisplayInfo> display = display_;
    if (display && descriptor.platform == model::Platform::ios && !display->cornerRadius)
        if (const auto screen = model::DeviceScreens::screen(descriptor.model, display->pixelSize))
            display->cornerRadius = screen->cornerRadius;

    std::vector<std::pair<int, model::DriverKind>> available;
    for (const auto& [slot, candidate] : candidates_)
        available.emplace_back(slot, candidate.descriptor.driver);
    std::stable_sort(available.begin(), available.end(), [](const auto& a, const auto& b) {
        return richness(a.second) != richness(b.second) ? richness(a.second) > richness(b.second) : a.first < b.first;
    });
    std::vector<model::DriverKind> availableDrivers;
    for (const auto& entry : available)
        availableDrivers.push_back(entry.second);

    std::optional<bool> soundOnPhone;
    if (isIOSPhone(descriptor)
        && std::find(descriptor.transports.begin(), descriptor.transports.end(), model::Transport::usb)
            != descriptor.transports.end()) {
        const bool on = options_.soundOnPhone && options_.soundOnPhone->contains(id_);
        if (active == model::DriverKind::iosDeveloper && (on || capture))
            soundOnPhone = on;
    }

    return DeviceInfo { .descriptor = descriptor,
        .state = stateLocked(),
        .display = display,
        .capabilities = caps_,
        .activeDriver = active,
        .availableDrivers = std::move(availableDrivers),
        .locked = locked_,
        .foregroundAppID = foregroundAppID_,
        .leasedBy = leasedBy_,
        .agentMarks = turns_.agents.empty() ? std::nullopt : std::optional(turns_.marks()),
        .lastError = connected ? std::nullopt : lastError_,
        .unpluggedAt = std::nullopt,
        .chosenDriver = chosenDriver_,
        .driverChoices = driverChoices(descriptor.platform, descriptor.kind),
        .controlOff = connected ? controlOff_ : std::nullopt,
        .soundOnMac = capture ? std::optional(soundOnMac_) : std::nullopt,
        .notInUse = notInUse_,
        .soundOnPhone = soundOnPhone,
        .sleepWhenIdle = developerPhone ? std::optional(sleepWhenIdle_) : std::nullopt,
        .asleep = connected && asleep_,
        .passcodeVaultID = developerPhone ? passcodeVaultID_ : std::nullopt };
}

DeviceInfo ManagedDevice::info() const
{
    std::lock_guard lock(mutex_);
    return infoLocked();
}

void ManagedDevice::publishIfChanged()
{
    std::lock_guard order(publishOrder_);
    DeviceInfo view;
    {
        std::lock_guard lock(mutex_);
        if (retired_ && lastPublished_)
            return;
        view = infoLocked();
        if (lastPublished_ == view)
            return;
        const bool first = !lastPublished_;
        lastPublished_ = view;
        // The first view is the device manager's to announce, as the device's arrival.
        if (first)
            return;
    }
    bus_->publish(EngineEventType::deviceChanged, EngineEventPayload::device(std::move(view)));
}

std::optional<DeviceInfo> ManagedDevice::lastPublished() const
{
    std::lock_guard lock(mutex_);
    return lastPublished_;
}

DeviceInfo ManagedDevice::announceAppeared()
{
    std::lock_guard order(publishOrder_);
    DeviceInfo view;
    {
        std::lock_guard lock(mutex_);
        view = infoLocked();
        lastPublished_ = view;
    }
    bus_->publish(EngineEventType::deviceAppeared, EngineEventPayload::device(view));
    return view;
}

std::optional<bool> ManagedDevice::locked() const
{
    std::lock_guard lock(mutex_);
    return locked_;
}

void ManagedDevice::setLocked(bool locked)
{
    {
        std::lock_guard lock(mutex_);
        locked_ = locked;
    }
    publishIfChanged();
}

// MARK: - Reads

model::Capabilities ManagedDevice::capabilities()
{
    {
        std::lock_guard lock(mutex_);
        if (session_ && caps_)
            return *caps_;
    }
    connectedSession();
    std::lock_guard lock(mutex_);
    if (caps_)
        return *caps_;
    throw error(
        model::PexilErrorCode::internalError, "device " + id_.rawValue + " connected without capabilities", false);
}

model::DisplayInfo ManagedDevice::currentDisplay()
{
    {
        std::lock_guard lock(mutex_);
        if (session_ && display_)
            return *display_;
    }
    connectedSession();
    std::lock_guard lock(mutex_);
    if (display_)
        return *display_;
    throw error(model::PexilErrorCode::internalError,
        "device " + id_.rawValue + " connected without display information", false);
}

ManagedDevice::Foreground ManagedDevice::foreground() const
{
    std::lock_guard lock(mutex_);
    if (!foregroundAppID_)
        return Foreground { std::nullopt, 0 };
    if (foregroundFromTree_)
        return Foreground { foregroundAppID_, 1 };
    if (!caps_ || !caps_->tree || *caps_->tree == model::TreeSource::vision)
        return Foreground { foregroundAppID_, 0.5 };
    return Foreground { foregroundAppID_, 1 };
}

std::vector<model::ObservedNotification> ManagedDevice::notifications(
    std::optional<model::HostTime> since, std::optional<std::string> appID) const
{
    std::lock_guard lock(mutex_);
    std::vector<model::ObservedNotification> found;
    for (const auto& notification : notificationLog_) {
        if (since && notification.observedAt.nanoseconds < since->nanoseconds)
            continue;
        if (appID && notification.appID != appID)
            continue;
        found.push_back(notification);
    }
    return found;
}

std::vector<model::InstalledApp> ManagedDevice::installedApps()
{
    const auto session = connectedSession();
    auto apps = session->installedApps();
    std::map<std::string, std::string> names;
    for (const auto& app : apps)
        names.emplace(app.appID, app.name);
    std::lock_guard lock(mutex_);
    appNames_ = std::move(names);
    return apps;
}

std::map<std::string, std::string> ManagedDevice::appNames() const
{
    std::lock_guard lock(mutex_);
    return appNames_;
}

void ManagedDevice::warmUp()
{
    {
        std::lock_guard lock(mutex_);
        if (!session_ && !connectTask_ && reconnectTask_ && !retired_) {
            // Connect now rather than at the end of the back-off.
            cancelReconnectLocked();
        }
    }
    connectedSession()->warmUp();
}

void ManagedDevice::refreshControlOff()
{
    // One refresh at a time: an answer read before control came back must not overwrite a newer one.
    std::unique_lock refreshing(refreshingControl_);
    std::shared_ptr<driverkit::DeviceSession> session;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!session_)
            return;
        session = session_;
        generation = generation_;
    }
    const auto reason = session->unavailableReason();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_)
            return;
        std::optional<ControlOff> now;
        if (reason) {
            const auto couldNotRun = reason->details.find("couldNotRun");
            if (couldNotRun != reason->details.end() && couldNotRun->second == "controlStopped")
                now = ControlOff::stoppedOnPhone;
        }
        changed = now != controlOff_;
        controlOff_ = now;
    }
    refreshing.unlock();
    if (changed)
        publishIfChanged();
}

platform::AsyncStream<model::DeviceEvent> ManagedDevice::subscribeDeviceEvents()
{
    return deviceEvents_.subscribe();
}

platform::AsyncStream<ScreenRead> ManagedDevice::subscribeScreenReads()
{
    return screenReads_.subscribe();
}

// MARK: - Lease holder and team turns

void ManagedDevice::setLease(std::optional<LeaseHolding> holding)
{
    bool heldChanged = false;
    {
        std::lock_guard lock(mutex_);
        turns_.hold(holding ? holding->team : std::vector<std::pair<std::string, std::string>> {});
        std::optional<std::string> holder;
        if (holding)
            holder = holding->name;
        heldChanged = holder.has_value() != leasedBy_.has_value();
        leasedBy_ = std::move(holder);
    }
    publishIfChanged();
    if (heldChanged)
        tellHeld();
}

void ManagedDevice::tellHeld()
{
    std::unique_lock lock(mutex_);
    if (tellingHeld_)
        return; // the running loop sees the new state
    tellingHeld_ = true;
    while (true) {
        const bool held = leasedBy_.has_value();
        if (!session_ || held == toldHeld_) {
            tellingHeld_ = false;
            return;
        }
        const auto session = session_;
        const std::uint64_t generation = generation_;
        lock.unlock();
        try {
            session->setHeld(held);
        } catch (...) {
            // The contract says it never fails. A session that fails anyway is told again on the next change;
            // asking it again at once would spin for as long as it keeps failing.
            lock.lock();
            tellingHeld_ = false;
            return;
        }
        lock.lock();
        if (generation == generation_)
            toldHeld_ = held;
    }
}

void ManagedDevice::noteAct(const Actor& by, bool onScreen, std::optional<model::Point> point)
{
    {
        std::lock_guard lock(mutex_);
        if (turns_.agents.empty())
            return;
        std::optional<std::string> window;
        if (const auto found = turns_.windows.find(by.id); found != turns_.windows.end())
            window = found->second;
        turns_.noteAct(TeamTurns::Act { .epoch = epoch_,
            .actor = by.id,
            .name = by.displayName,
            .window = std::move(window),
            .onScreen = onScreen,
            .point = point });
    }
    publishIfChanged();
}

void ManagedDevice::sessionFailed(
    const std::shared_ptr<driverkit::DeviceSession>& session, const model::PexilError& failure)
{
    {
        std::lock_guard lock(mutex_);
        if (!session_ || session_ != session)
            return;
        lastError_ = failure;
        dropSessionLocked(true);
        scheduleReconnectLocked();
    }
    publishIfChanged();
    changes_.signal();
}

} // namespace pexil::core
