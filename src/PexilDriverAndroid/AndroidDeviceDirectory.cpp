#include "PexilDriverAndroid/AndroidDeviceDirectory.h"

#include "PexilDriverAndroid/AndroidSession.h"

#include "PexilADB/ADBClient.h"
#include "PexilDriverAndroid/AndroidError.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Task.h"

#include <algorithm>
#include <unistd.h>

namespace pexil::driverandroid {

using driverkit::DiscoveryEvent;
using model::PexilError;
using model::PexilErrorCode;

namespace {

bool readable(const std::filesystem::path& path)
{
    return ::access(path.c_str(), R_OK) == 0;
}

AndroidDeviceInfo factsOf(const adb::ADBClient& adb, const adb::ADBDevice& device)
{
    if (device.state.kind() != adb::ADBDevice::State::Kind::device)
        return AndroidDeviceInfo::placeholder(device);
    try {
        return AndroidDeviceInfo::probe(adb, device);
    } catch (const std::exception&) {
        // A phone that cannot be asked yet is shown as not ready; it is asked again when its state changes.
        return AndroidDeviceInfo::placeholder(device);
    }
}

} // namespace

std::shared_ptr<driverkit::DeviceSession> openAndroidSession(const AndroidDeviceInfo& info,
    const AndroidDriverConfiguration& configuration, std::shared_ptr<const model::EngineClock> clock)
{
    return AndroidSession::open(info, configuration, std::move(clock));
}

std::shared_ptr<AndroidDeviceDirectory> AndroidDeviceDirectory::make(
    AndroidDriverConfiguration configuration, std::chrono::nanoseconds retryDelay)
{
    return std::shared_ptr<AndroidDeviceDirectory>(new AndroidDeviceDirectory(std::move(configuration), retryDelay));
}

AndroidDeviceDirectory::AndroidDeviceDirectory(
    AndroidDriverConfiguration configuration, std::chrono::nanoseconds retryDelay)
    : configuration_(std::move(configuration))
    , retryDelay_(retryDelay)
{
}

AndroidDeviceDirectory::~AndroidDeviceDirectory()
{
    if (trackTask_)
        trackTask_->cancel();
}

platform::AsyncStream<DiscoveryEvent> AndroidDeviceDirectory::discover(model::DriverKind kind)
{
    auto [stream, sink] = platform::AsyncStream<DiscoveryEvent>::makeStream();
    const auto continuation = sink;
    const platform::UUID id = platform::UUID::random();
    {
        // The replay and the recording happen in one hold of the lock, so no announcement falls between them.
        std::lock_guard lock(mutex_);
        for (const auto& [serial, entry] : devices_)
            if (entry.info.descriptor.driver == kind)
                continuation.yield(DiscoveryEvent::appeared(entry.info.descriptor));
        subscribers_.emplace(id, Subscriber { kind, continuation });
    }
    startTracking();
    continuation.onTermination([weak = weak_from_this(), id](platform::AsyncStreamTermination) {
        if (auto directory = weak.lock())
            directory->unsubscribe(id);
    });
    return std::move(stream);
}

void AndroidDeviceDirectory::unsubscribe(const platform::UUID& id)
{
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
    if (!subscribers_.empty() || !trackTask_)
        return;
    trackTask_->cancel();
    trackTask_.reset();
    // Nobody follows the list any more: forget it, and let the ending pass of the old task change nothing.
    ++trackGeneration_;
    devices_.clear();
}

bool AndroidDeviceDirectory::current(std::optional<std::uint64_t> generation) const
{
    return !generation || *generation == trackGeneration_;
}

void AndroidDeviceDirectory::startTracking()
{
    std::lock_guard lock(mutex_);
    if (trackTask_ || subscribers_.empty())
        return;
    const std::uint64_t generation = ++trackGeneration_;
    platform::Task<void> task([weak = weak_from_this(), adb = configuration_.adb, tools = configuration_.tools,
                                  retryDelay = retryDelay_, generation]() {
        auto apply = [&](const std::vector<adb::ADBDevice>& devices) {
            if (auto directory = weak.lock())
                directory->update(devices, generation);
        };
        while (!platform::TaskBase::isCancelled()) {
            try {
                auto lists = adb.trackDevices();
                while (auto list = lists.next())
                    apply(*list);
                apply({});
            } catch (const std::exception&) {
                if (tools && !platform::TaskBase::isCancelled())
                    tools->serverDidNotAnswer();
                apply({});
            }
            try {
                platform::sleepFor(retryDelay);
            } catch (const platform::CancellationError&) {
                return;
            }
        }
    });
    trackTask_ = task.token();
    task.detach();
}

void AndroidDeviceDirectory::announce(const DiscoveryEvent& event, model::DriverKind kind)
{
    for (const auto& [id, subscriber] : subscribers_)
        if (subscriber.kind == kind)
            subscriber.continuation.yield(event);
}

void AndroidDeviceDirectory::update(const std::vector<adb::ADBDevice>& devices)
{
    update(devices, std::nullopt);
}

void AndroidDeviceDirectory::update(const std::vector<adb::ADBDevice>& devices, std::optional<std::uint64_t> generation)
{
    std::map<std::string, adb::ADBDevice> listed;
    for (const adb::ADBDevice& device : devices)
        listed.insert_or_assign(device.serial, device);
    {
        std::lock_guard lock(mutex_);
        if (!current(generation))
            return;
        for (auto it = devices_.begin(); it != devices_.end();) {
            if (listed.count(it->first)) {
                ++it;
                continue;
            }
            announce(DiscoveryEvent::disappeared(it->second.info.id), it->second.info.descriptor.driver);
            it = devices_.erase(it);
        }
    }
    for (const auto& [serial, device] : listed) {
        std::optional<Entry> previous;
        {
            std::lock_guard lock(mutex_);
            if (!current(generation))
                return;
            if (const auto it = devices_.find(serial); it != devices_.end()) {
                if (it->second.state == device.state)
                    continue;
                previous = it->second;
            }
        }
        AndroidDeviceInfo facts = factsOf(configuration_.adb, device);
        std::lock_guard lock(mutex_);
        if (!current(generation))
            return;
        // The probe waited: another update may have stored this state meanwhile.
        if (const auto it = devices_.find(serial); it != devices_.end() && it->second.state == device.state)
            continue;
        devices_.insert_or_assign(serial, Entry { device.state, facts });
        const model::DeviceDescriptor& now = facts.descriptor;
        if (!previous) {
            announce(DiscoveryEvent::appeared(now), now.driver);
        } else if (previous->info.id != facts.id) {
            announce(DiscoveryEvent::disappeared(previous->info.id), previous->info.descriptor.driver);
            announce(DiscoveryEvent::appeared(now), now.driver);
        } else if (previous->info.descriptor != now) {
            announce(DiscoveryEvent::changed(now), now.driver);
        }
    }
}

std::vector<model::DeviceDescriptor> AndroidDeviceDirectory::knownDevices() const
{
    std::vector<model::DeviceDescriptor> descriptors;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [serial, entry] : devices_)
            descriptors.push_back(entry.info.descriptor);
    }
    std::sort(descriptors.begin(), descriptors.end(),
        [](const auto& a, const auto& b) { return a.id.rawValue < b.id.rawValue; });
    return descriptors;
}

std::optional<model::DeviceDescriptor> AndroidDeviceDirectory::device(const std::string& serial) const
{
    std::lock_guard lock(mutex_);
    const auto it = devices_.find(serial);
    if (it == devices_.end() || it->second.state.kind() != adb::ADBDevice::State::Kind::device)
        return std::nullopt;
    return it->second.info.descriptor;
}

AndroidDeviceDirectory::Entry AndroidDeviceDirectory::lookUp(const model::DeviceID& id) const
{
    std::vector<adb::ADBDevice> devices;
    try {
        devices = configuration_.adb.devices();
    } catch (...) {
        throw androidError(std::current_exception(), "listing Android devices");
    }
    for (const adb::ADBDevice& device : devices) {
        AndroidDeviceInfo facts = factsOf(configuration_.adb, device);
        if (facts.id == id)
            return Entry { device.state, std::move(facts) };
    }
    throw PexilError(
        PexilErrorCode::deviceNotFound, "no Android device " + id.rawValue + " is connected", false, std::nullopt);
}

std::shared_ptr<driverkit::DeviceSession> AndroidDeviceDirectory::connect(
    const model::DeviceID& id, model::DriverKind kind, std::shared_ptr<const model::EngineClock> clock)
{
    std::optional<Entry> found;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [serial, entry] : devices_) {
            if (entry.info.id == id) {
                found = entry;
                break;
            }
        }
    }
    const Entry entry = found ? *found : lookUp(id);
    const model::DeviceDescriptor& descriptor = entry.info.descriptor;
    using Kind = adb::ADBDevice::State::Kind;
    if (descriptor.driver != kind)
        throw PexilError(PexilErrorCode::deviceNotFound,
            id.rawValue + " is served by the " + std::string(rawValue(descriptor.driver)) + " driver, not "
                + std::string(rawValue(kind)),
            false, std::nullopt);
    if (entry.state.kind() == Kind::noPermissions)
        throw PexilError(PexilErrorCode::setupIncomplete,
            "this Mac has no USB permission for the device: " + entry.state.text(), false, std::nullopt);
    if (entry.state.kind() == Kind::unauthorized)
        throw PexilError(PexilErrorCode::notTrusted, descriptor.name + " has not allowed USB debugging from this Mac",
            false,
            model::FixIt {
                "android.usb-debugging.authorized", "Unlock the phone and tap Allow on the USB debugging prompt" });
    if (entry.state.kind() != Kind::device)
        throw PexilError(PexilErrorCode::deviceDisconnected,
            descriptor.name + " is not ready (" + entry.state.description() + ")", true, std::nullopt);
    try {
        return openAndroidSession(entry.info, configuration_, std::move(clock));
    } catch (...) {
        throw androidError(std::current_exception(), "connecting to " + descriptor.name);
    }
}

std::vector<model::HealthCheck> AndroidDeviceDirectory::environmentChecks(model::DriverKind kind)
{
    using Status = model::HealthCheckStatus;
    std::vector<model::HealthCheck> checks;
    try {
        const int version = configuration_.adb.version();
        checks.push_back({ "android.adb.server", Status::ok, "adb server protocol " + std::to_string(version) });
    } catch (...) {
        std::string summary = "Install adb (`brew install android-platform-tools`), then run `adb start-server`";
        if (configuration_.tools)
            if (auto fix = configuration_.tools->read().fix())
                summary = *fix;
        checks.push_back(
            { "android.adb.server", Status::failing, androidError(std::current_exception(), "adb server").message,
                model::FixIt { "android.adb.server", summary } });
    }
    if (!configuration_.agent)
        checks.push_back({ "android.agent.bundled", Status::warning,
            "no Pexil agent: typing is ASCII only, no secure entry, clipboard or notifications" });
    else if (readable(configuration_.agent->agentAPK) && readable(configuration_.agent->automationAPK))
        checks.push_back({ "android.agent.bundled", Status::ok, "Pexil agent " + configuration_.agent->version });
    else
        checks.push_back({ "android.agent.bundled", Status::failing, "the Pexil agent APKs are missing from the app" });
    if (!configuration_.scrcpy)
        checks.push_back({ "android.scrcpy.bundled", Status::warning,
            "no scrcpy server: live video comes from screenshots at up to "
                + std::to_string(configuration_.screenshotStreamFPS) + " fps" });
    else if (readable(configuration_.scrcpy->jar))
        checks.push_back({ "android.scrcpy.bundled", Status::ok, "scrcpy server " + configuration_.scrcpy->version });
    else
        checks.push_back({ "android.scrcpy.bundled", Status::warning,
            "the scrcpy server is missing; video falls back to screenshots" });
    if (kind == model::DriverKind::androidEmulator) {
        if (readable(configuration_.emulatorConsoleTokenFile))
            checks.push_back({ "android.emulator.console", Status::ok });
        else
            checks.push_back({ "android.emulator.console", Status::warning,
                "GPS fixes and snapshots need the emulator console token, which is not readable yet (it appears after "
                "the first emulator start)" });
    }
    if (kind == model::DriverKind::androidDevice) {
        bool waiting = false;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [serial, entry] : devices_)
                waiting = waiting
                    || (entry.info.descriptor.driver == model::DriverKind::androidDevice
                        && entry.state.kind() == adb::ADBDevice::State::Kind::unauthorized);
        }
        if (waiting)
            checks.push_back(
                { "android.usb-debugging.authorized", Status::failing, "a phone is waiting for USB debugging approval",
                    model::FixIt { "android.usb-debugging.authorized",
                        "Unlock the phone and tap Allow on the USB debugging prompt" } });
    }
    return checks;
}

} // namespace pexil::driverandroid
