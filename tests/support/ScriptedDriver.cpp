#include "support/ScriptedDriver.h"

#include "PexilPlatform/Cancellation.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

namespace pexil::testsupport {

namespace {

model::PexilError scriptError(model::PexilErrorCode code, std::string message, bool retryable = false)
{
    return model::PexilError(code, std::move(message), retryable, std::nullopt);
}

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A copy of the tree without invisible elements (and what lies below them); the root stays.
model::UIElement visibleOnlyTree(const model::UIElement& element)
{
    model::UIElement copy = element;
    copy.children.clear();
    for (const auto& child : element.children)
        if (child.isVisible)
            copy.children.push_back(visibleOnlyTree(child));
    return copy;
}

// Sends `value` to every stream and forgets the streams whose reader has gone.
template <class T> void broadcast(std::vector<typename platform::AsyncStream<T>::Continuation>& streams, T value)
{
    using Terminated = typename platform::AsyncStream<T>::YieldResult::Terminated;
    std::erase_if(
        streams, [&](const auto& stream) { return std::holds_alternative<Terminated>(stream.yield(value).value); });
}

template <class T> void finishAll(std::vector<typename platform::AsyncStream<T>::Continuation>& streams)
{
    for (const auto& stream : streams)
        stream.finish();
    streams.clear();
}

template <class T> platform::AsyncStream<T> finishedStream()
{
    auto [stream, continuation] = platform::AsyncStream<T>::makeStream();
    continuation.finish();
    return std::move(stream);
}

std::string nextSessionToken()
{
    static std::atomic<std::uint64_t> counter { 0 };
    return "s" + std::to_string(++counter);
}

} // namespace

// ChangeSignal

void ChangeSignal::changed()
{
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    condition_.notifyAll();
}

bool ChangeSignal::waitUntil(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = generation_;
        }
        if (condition())
            return true;
        std::unique_lock lock(mutex_);
        if (!condition_.waitUntil(lock, deadline, [&] { return generation_ != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

// ScriptedGate

ScriptedGate::ScriptedGate(bool open)
    : open_(open)
{
}

void ScriptedGate::open()
{
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    condition_.notifyAll();
}

void ScriptedGate::close()
{
    std::lock_guard lock(mutex_);
    open_ = false;
}

bool ScriptedGate::isOpen() const
{
    std::lock_guard lock(mutex_);
    return open_;
}

void ScriptedGate::wait() const
{
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return open_; });
}

// Descriptors

model::DeviceDescriptor scriptedDescriptor(const std::string& rawID, model::DriverKind driver)
{
    model::DeviceDescriptor descriptor;
    descriptor.id = model::DeviceID { rawID };
    descriptor.platform = rawID.starts_with("android:") ? model::Platform::android : model::Platform::ios;
    descriptor.driver = driver;
    switch (driver) {
    case model::DriverKind::iosSimulator:
        descriptor.kind = model::DeviceKind::simulator;
        descriptor.transports = { model::Transport::local };
        break;
    case model::DriverKind::androidEmulator:
        descriptor.kind = model::DeviceKind::emulator;
        descriptor.transports = { model::Transport::local };
        break;
    case model::DriverKind::remote:
        descriptor.kind = model::DeviceKind::remote;
        descriptor.transports = { model::Transport::relay };
        break;
    case model::DriverKind::iosZeroSetup:
    case model::DriverKind::iosDeveloper:
    case model::DriverKind::androidDevice:
        descriptor.kind = model::DeviceKind::physical;
        descriptor.transports = { model::Transport::usb };
        break;
    }
    descriptor.name = "Scripted " + rawID;
    return descriptor;
}

// ScriptedSession

model::Capabilities ScriptedSession::standardCapabilities()
{
    model::Capabilities capabilities;
    for (const auto& [kind, raw] : model::ActionKindRawValues.cases())
        capabilities.actions.insert(kind);
    for (const auto& [button, raw] : model::HardwareButtonRawValues.cases())
        capabilities.buttons.insert(button);
    for (const auto& [surface, raw] : model::SystemSurfaceRawValues.cases())
        capabilities.surfaces.insert(surface);
    capabilities.elementTargeting = true;
    capabilities.tree = model::TreeSource::accessibility;
    capabilities.text = model::TextCapability { { model::TextStrategy::deviceInput }, true, std::nullopt, true, true };
    capabilities.screen = model::ScreenCapability { model::ScreenCapability::Source::simulator, true, 30 };
    capabilities.multiTouch = true;
    capabilities.appList = true;
    capabilities.lockState = true;
    capabilities.notificationsObservable = true;
    capabilities.maxConcurrentActions = 1;
    return capabilities;
}

model::DisplayInfo ScriptedSession::standardDisplay()
{
    model::DisplayInfo display;
    display.pixelSize = model::Size { 1170, 2532 };
    display.pointSize = model::Size { 390, 844 };
    display.scale = 3;
    display.orientation = model::Orientation::portrait;
    return display;
}

ScriptedSession::ScriptedSession(model::DeviceDescriptor descriptor, std::shared_ptr<const model::EngineClock> clock,
    model::Capabilities capabilities, model::DisplayInfo display)
    : clock_(std::move(clock))
    , token_(nextSessionToken())
    , descriptor_(std::move(descriptor))
    , capabilities_(std::move(capabilities))
    , display_(std::move(display))
{
    health_.locked = false;
}

model::DeviceDescriptor ScriptedSession::descriptor()
{
    std::lock_guard lock(mutex_);
    return descriptor_;
}

model::Capabilities ScriptedSession::capabilities()
{
    std::lock_guard lock(mutex_);
    return capabilities_;
}

model::DisplayInfo ScriptedSession::display()
{
    std::lock_guard lock(mutex_);
    checkFailure(Operation::display);
    return display_;
}

void ScriptedSession::checkConnected() const
{
    if (closed_)
        throw scriptError(model::PexilErrorCode::deviceDisconnected, "the session was closed", true);
    if (lost_)
        throw scriptError(model::PexilErrorCode::deviceDisconnected, lost_->message, true);
}

void ScriptedSession::checkFailure(Operation operation) const
{
    if (const auto failure = failures_.find(operation); failure != failures_.end())
        throw failure->second;
}

void ScriptedSession::checkTarget(const model::Target& target) const
{
    if (target.is<model::Target::Query>())
        throw scriptError(
            model::PexilErrorCode::invalidRequest, "a query target must be resolved before it reaches a session");
    if (const auto* point = target.getIf<model::Target::Point>()) {
        if (!point->space.is<model::CoordinateSpace::Normalized>())
            throw scriptError(model::PexilErrorCode::invalidRequest, "a point reaches a session only normalized");
        return;
    }
    const auto& ref = target.getIf<model::Target::Element>()->_0;
    if (!capabilities_.elementTargeting)
        throw scriptError(
            model::PexilErrorCode::capabilityUnsupported, "this session does not take element references");
    if (!latestSnapshot_ || latestSnapshot_->snapshotID != ref.snapshotID)
        throw scriptError(model::PexilErrorCode::staleElement,
            ref.description() + " is not from the latest snapshot of this session");
    if (latestSnapshot_->root.elementWithID(ref.elementID) == nullptr)
        throw scriptError(model::PexilErrorCode::targetNotFound, ref.description() + " is not in its snapshot");
}

void ScriptedSession::checkTargets(const model::Action& action) const
{
    using model::Action;
    if (const auto* tap = action.getIf<Action::Tap>())
        checkTarget(tap->_0);
    else if (const auto* press = action.getIf<Action::LongPress>())
        checkTarget(press->_0);
    else if (const auto* swipe = action.getIf<Action::Swipe>())
        checkTarget(swipe->from);
    else if (const auto* drag = action.getIf<Action::Drag>()) {
        checkTarget(drag->from);
        checkTarget(drag->to);
    } else if (const auto* type = action.getIf<Action::TypeText>(); type && type->into)
        checkTarget(*type->into);
}

driverkit::DriverActionResult ScriptedSession::perform(const driverkit::ResolvedAction& action)
{
    PerformHandler handler;
    {
        std::lock_guard lock(mutex_);
        checkConnected();
        if (action.deadline < clock_->now())
            throw scriptError(model::PexilErrorCode::timeout, "the action's deadline had passed", true);
        checkTargets(action.action);
        if (const auto* type = action.action.getIf<model::Action::TypeText>(); type && !capabilities_.text.unicode) {
            const bool ascii = action.secret
                ? action.secret->withString([](const std::string& text) { return isASCII(text); })
                : isASCII(type->_0);
            if (!ascii)
                throw scriptError(model::PexilErrorCode::capabilityUnsupported, "this session types only ASCII text");
        }
        calls_.performed.push_back(action);
        handler = performHandler_;
    }
    signal_.changed();
    if (handler)
        return handler(action);

    std::lock_guard lock(mutex_);
    driverkit::DriverActionResult result { clock_->now(), std::nullopt, std::nullopt };
    if (const auto* set = action.action.getIf<model::Action::SetClipboard>())
        clipboard_ = set->_0;
    else if (action.action.is<model::Action::GetClipboard>())
        result.clipboardText = clipboard_.value_or("");
    return result;
}

driverkit::Screenshot ScriptedSession::screenshot(const driverkit::ScreenshotOptions& options)
{
    driverkit::Screenshot shot;
    {
        std::lock_guard lock(mutex_);
        calls_.screenshots.push_back(options);
        checkConnected();
        checkFailure(Operation::screenshot);
        if (!picture_)
            throw scriptError(model::PexilErrorCode::internalError, "the test set no picture for this session");
        shot = driverkit::Screenshot { "shot_" + token_ + "_" + std::to_string(++pictureCounter_), clock_->now(),
            display_, picture_->format, picture_->imageSize, picture_->data };
    }
    signal_.changed();
    return shot;
}

model::ElementSnapshot ScriptedSession::elements(bool visibleOnly)
{
    ElementsHook hook;
    {
        std::lock_guard lock(mutex_);
        hook = elementsHook_;
    }
    if (hook)
        hook(visibleOnly);
    model::ElementSnapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        calls_.elementReads.push_back(visibleOnly);
        checkConnected();
        checkFailure(Operation::elements);
        if (!capabilities_.tree)
            throw scriptError(model::PexilErrorCode::capabilityUnsupported, "this session reads no element tree");
        if (!tree_)
            throw scriptError(model::PexilErrorCode::internalError, "the test set no element tree for this session");
        snapshot = model::ElementSnapshot("snap_" + token_ + "_" + std::to_string(++snapshotCounter_), clock_->now(),
            *capabilities_.tree, display_, foregroundAppID_, visibleOnly ? visibleOnlyTree(*tree_) : *tree_);
        latestSnapshot_ = snapshot;
    }
    signal_.changed();
    return snapshot;
}

platform::AsyncStream<driverkit::Frame> ScriptedSession::frames()
{
    std::unique_lock lock(mutex_);
    ++calls_.frameStreams;
    if (closed_ || lost_) {
        lock.unlock();
        signal_.changed();
        return finishedStream<driverkit::Frame>();
    }
    auto [stream, continuation] = platform::AsyncStream<driverkit::Frame>::makeStream();
    frameStreams_.push_back(std::move(continuation));
    lock.unlock();
    signal_.changed();
    return std::move(stream);
}

platform::AsyncStream<model::DeviceEvent> ScriptedSession::events()
{
    std::unique_lock lock(mutex_);
    ++calls_.eventStreams;
    if (closed_ || lost_) {
        lock.unlock();
        signal_.changed();
        return finishedStream<model::DeviceEvent>();
    }
    auto [stream, continuation] = platform::AsyncStream<model::DeviceEvent>::makeStream();
    eventStreams_.push_back(std::move(continuation));
    lock.unlock();
    signal_.changed();
    return std::move(stream);
}

model::DeviceHealth ScriptedSession::health()
{
    model::DeviceHealth health;
    {
        std::lock_guard lock(mutex_);
        ++calls_.healthReads;
        health = health_;
    }
    signal_.changed();
    return health;
}

std::vector<model::InstalledApp> ScriptedSession::installedApps()
{
    std::lock_guard lock(mutex_);
    checkConnected();
    checkFailure(Operation::installedApps);
    if (!capabilities_.appList)
        throw scriptError(model::PexilErrorCode::capabilityUnsupported, "this session cannot list installed apps");
    return installedApps_;
}

void ScriptedSession::releaseAllInput()
{
    {
        std::lock_guard lock(mutex_);
        ++calls_.releaseAllInputs;
    }
    signal_.changed();
}

void ScriptedSession::close()
{
    {
        std::lock_guard lock(mutex_);
        ++calls_.closes;
        closed_ = true;
        finishStreamsLocked();
    }
    signal_.changed();
}

std::optional<model::SystemAlert> ScriptedSession::systemAlert()
{
    std::lock_guard lock(mutex_);
    return systemAlert_;
}

void ScriptedSession::pressAlertButton(const std::string& button)
{
    {
        std::lock_guard lock(mutex_);
        checkConnected();
        if (!systemAlert_
            || std::find(systemAlert_->buttons.begin(), systemAlert_->buttons.end(), button)
                == systemAlert_->buttons.end())
            throw scriptError(
                model::PexilErrorCode::targetNotFound, "no alert on the screen has a button “" + button + "”");
        calls_.pressedAlertButtons.push_back(button);
        systemAlert_.reset();
    }
    signal_.changed();
}

std::optional<model::ScreenApps> ScriptedSession::screenApps()
{
    std::lock_guard lock(mutex_);
    checkConnected();
    checkFailure(Operation::screenApps);
    return screenApps_;
}

void ScriptedSession::warmUp()
{
    {
        std::lock_guard lock(mutex_);
        ++calls_.warmUps;
    }
    signal_.changed();
}

std::optional<model::PexilError> ScriptedSession::unavailableReason()
{
    std::lock_guard lock(mutex_);
    return unavailableReason_;
}

void ScriptedSession::setHeld(bool held)
{
    HeldHook hook;
    {
        std::lock_guard lock(mutex_);
        calls_.held.push_back(held);
        hook = heldHook_;
    }
    signal_.changed();
    if (hook)
        hook(held);
}

void ScriptedSession::turnOnControl()
{
    {
        std::lock_guard lock(mutex_);
        ++calls_.turnOnControls;
        unavailableReason_.reset();
    }
    signal_.changed();
}

bool ScriptedSession::treeIsAwake()
{
    std::lock_guard lock(mutex_);
    return treeIsAwake_;
}

void ScriptedSession::setSoundOnMac(bool on)
{
    {
        std::lock_guard lock(mutex_);
        calls_.soundOnMac.push_back(on);
    }
    signal_.changed();
}

void ScriptedSession::setSleepWhenIdle(bool allowed)
{
    {
        std::lock_guard lock(mutex_);
        calls_.sleepWhenIdle.push_back(allowed);
    }
    signal_.changed();
}

void ScriptedSession::setDescriptor(model::DeviceDescriptor descriptor)
{
    std::lock_guard lock(mutex_);
    descriptor_ = std::move(descriptor);
}

void ScriptedSession::setCapabilities(model::Capabilities capabilities)
{
    {
        std::lock_guard lock(mutex_);
        capabilities_ = capabilities;
        emitLocked(model::DeviceEvent::capabilitiesChanged(std::move(capabilities)));
    }
    signal_.changed();
}

void ScriptedSession::setDisplay(model::DisplayInfo display)
{
    {
        std::lock_guard lock(mutex_);
        display_ = display;
        emitLocked(model::DeviceEvent::displayChanged(std::move(display), clock_->now()));
    }
    signal_.changed();
}

void ScriptedSession::setTree(model::UIElement root, std::optional<std::string> foregroundAppID)
{
    std::lock_guard lock(mutex_);
    tree_ = std::move(root);
    foregroundAppID_ = std::move(foregroundAppID);
}

void ScriptedSession::setPicture(driverkit::ImageFormat format, model::Size imageSize, platform::Bytes data)
{
    std::lock_guard lock(mutex_);
    picture_ = Picture { format, imageSize, std::move(data) };
}

void ScriptedSession::setHealth(model::DeviceHealth health)
{
    std::lock_guard lock(mutex_);
    health_ = std::move(health);
}

void ScriptedSession::setInstalledApps(std::vector<model::InstalledApp> apps)
{
    std::lock_guard lock(mutex_);
    installedApps_ = std::move(apps);
}

void ScriptedSession::setSystemAlert(std::optional<model::SystemAlert> alert)
{
    std::lock_guard lock(mutex_);
    systemAlert_ = std::move(alert);
}

void ScriptedSession::setScreenApps(std::optional<model::ScreenApps> apps)
{
    std::lock_guard lock(mutex_);
    screenApps_ = std::move(apps);
}

void ScriptedSession::setUnavailableReason(std::optional<model::PexilError> reason)
{
    std::lock_guard lock(mutex_);
    unavailableReason_ = std::move(reason);
}

void ScriptedSession::setTreeIsAwake(bool awake)
{
    std::lock_guard lock(mutex_);
    treeIsAwake_ = awake;
}

void ScriptedSession::setFailure(Operation operation, std::optional<model::PexilError> error)
{
    std::lock_guard lock(mutex_);
    if (error)
        failures_.insert_or_assign(operation, std::move(*error));
    else
        failures_.erase(operation);
}

void ScriptedSession::setElementsHook(ElementsHook hook)
{
    std::lock_guard lock(mutex_);
    elementsHook_ = std::move(hook);
}

void ScriptedSession::setDisplaySilently(model::DisplayInfo display)
{
    {
        std::lock_guard lock(mutex_);
        display_ = std::move(display);
    }
    signal_.changed();
}

void ScriptedSession::setPerformHandler(PerformHandler handler)
{
    std::lock_guard lock(mutex_);
    performHandler_ = std::move(handler);
}

void ScriptedSession::setHeldHook(HeldHook hook)
{
    std::lock_guard lock(mutex_);
    heldHook_ = std::move(hook);
}

void ScriptedSession::emitLocked(const model::DeviceEvent& event)
{
    broadcast<model::DeviceEvent>(eventStreams_, event);
}

void ScriptedSession::finishStreamsLocked()
{
    finishAll<driverkit::Frame>(frameStreams_);
    finishAll<model::DeviceEvent>(eventStreams_);
}

void ScriptedSession::emit(const model::DeviceEvent& event)
{
    {
        std::lock_guard lock(mutex_);
        emitLocked(event);
    }
    signal_.changed();
}

driverkit::Frame ScriptedSession::pushFrame(std::shared_ptr<const driverkit::PixelBuffer> pixels)
{
    if (!pixels)
        pixels = std::make_shared<const driverkit::PixelBuffer>(driverkit::PixelBuffer {
            1, 1, driverkit::PixelBuffer::bytesPerPixel, platform::Bytes(driverkit::PixelBuffer::bytesPerPixel, 0) });
    driverkit::Frame frame;
    {
        std::lock_guard lock(mutex_);
        frame = driverkit::Frame { ++frameSequence_, clock_->now(), display_, std::move(pixels) };
        broadcast<driverkit::Frame>(frameStreams_, frame);
    }
    signal_.changed();
    return frame;
}

void ScriptedSession::disconnect(model::PexilError reason)
{
    {
        std::lock_guard lock(mutex_);
        emitLocked(model::DeviceEvent::disconnected(reason));
        lost_ = std::move(reason);
        finishStreamsLocked();
    }
    signal_.changed();
}

ScriptedSession::Calls ScriptedSession::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

bool ScriptedSession::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

std::optional<std::string> ScriptedSession::latestSnapshotID() const
{
    std::lock_guard lock(mutex_);
    if (!latestSnapshot_)
        return std::nullopt;
    return latestSnapshot_->snapshotID;
}

bool ScriptedSession::waitUntil(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) const
{
    return signal_.waitUntil(condition, timeout);
}

// ScriptedDriver

ScriptedDriver::ScriptedDriver(model::DriverKind kind)
    : kind_(kind)
{
}

model::DriverKind ScriptedDriver::kind() const
{
    return kind_;
}

platform::AsyncStream<driverkit::DiscoveryEvent> ScriptedDriver::discover()
{
    auto [stream, continuation] = platform::AsyncStream<driverkit::DiscoveryEvent>::makeStream();
    {
        // Replaying and registering under one lock keeps an emit from landing between the two.
        std::lock_guard lock(mutex_);
        ++discoveries_;
        for (const auto& descriptor : present_)
            continuation.yield(driverkit::DiscoveryEvent::appeared(descriptor));
        discoveryStreams_.push_back(std::move(continuation));
    }
    signal_.changed();
    return std::move(stream);
}

std::vector<model::HealthCheck> ScriptedDriver::environmentChecks()
{
    std::lock_guard lock(mutex_);
    return environmentChecks_;
}

std::shared_ptr<driverkit::DeviceSession> ScriptedDriver::connect(
    const model::DeviceID& device, std::shared_ptr<const model::EngineClock> clock)
{
    ConnectHook hook;
    {
        std::lock_guard lock(mutex_);
        ++connectAttempts_[device];
        hook = connectHook_;
    }
    signal_.changed();
    if (hook)
        hook(device);

    std::shared_ptr<ScriptedSession> session;
    SessionSetup setup;
    {
        std::lock_guard lock(mutex_);
        if (const auto failure = connectFailures_.find(device); failure != connectFailures_.end())
            throw failure->second;
        const auto descriptor = std::find_if(present_.begin(), present_.end(),
            [&](const model::DeviceDescriptor& candidate) { return candidate.id == device; });
        if (descriptor == present_.end())
            throw scriptError(model::PexilErrorCode::deviceNotFound,
                "no device " + device.rawValue + " is reachable through the " + std::string(rawValue(kind_))
                    + " driver");
        session
            = std::make_shared<ScriptedSession>(*descriptor, std::move(clock), sessionCapabilities_, sessionDisplay_);
        sessions_[device].push_back(session);
        setup = sessionSetup_;
    }
    if (setup)
        setup(*session);
    signal_.changed();
    return session;
}

void ScriptedDriver::emit(const driverkit::DiscoveryEvent& event)
{
    {
        std::lock_guard lock(mutex_);
        std::visit(
            [&](const auto& current) {
                using Case = std::decay_t<decltype(current)>;
                if constexpr (std::is_same_v<Case, driverkit::DiscoveryEvent::Disappeared>) {
                    std::erase_if(present_, [&](const auto& known) { return known.id == current._0; });
                } else {
                    const auto known = std::find_if(present_.begin(), present_.end(),
                        [&](const auto& candidate) { return candidate.id == current._0.id; });
                    if (known == present_.end())
                        present_.push_back(current._0);
                    else
                        *known = current._0;
                }
            },
            event.value);
        broadcast<driverkit::DiscoveryEvent>(discoveryStreams_, event);
    }
    signal_.changed();
}

void ScriptedDriver::finishDiscovery()
{
    {
        std::lock_guard lock(mutex_);
        finishAll<driverkit::DiscoveryEvent>(discoveryStreams_);
    }
    signal_.changed();
}

void ScriptedDriver::setEnvironmentChecks(std::vector<model::HealthCheck> checks)
{
    std::lock_guard lock(mutex_);
    environmentChecks_ = std::move(checks);
}

void ScriptedDriver::setConnectFailure(const model::DeviceID& device, std::optional<model::PexilError> error)
{
    std::lock_guard lock(mutex_);
    if (error)
        connectFailures_.insert_or_assign(device, std::move(*error));
    else
        connectFailures_.erase(device);
}

void ScriptedDriver::setConnectHook(ConnectHook hook)
{
    std::lock_guard lock(mutex_);
    connectHook_ = std::move(hook);
}

void ScriptedDriver::setSessionSetup(SessionSetup setup)
{
    std::lock_guard lock(mutex_);
    sessionSetup_ = std::move(setup);
}

void ScriptedDriver::setSessionCapabilities(model::Capabilities capabilities)
{
    std::lock_guard lock(mutex_);
    sessionCapabilities_ = std::move(capabilities);
}

void ScriptedDriver::setSessionDisplay(model::DisplayInfo display)
{
    std::lock_guard lock(mutex_);
    sessionDisplay_ = std::move(display);
}

std::vector<std::shared_ptr<ScriptedSession>> ScriptedDriver::sessions(const model::DeviceID& device) const
{
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(device);
    return found == sessions_.end() ? std::vector<std::shared_ptr<ScriptedSession>> {} : found->second;
}

std::shared_ptr<ScriptedSession> ScriptedDriver::lastSession(const model::DeviceID& device) const
{
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(device);
    return found == sessions_.end() || found->second.empty() ? nullptr : found->second.back();
}

std::size_t ScriptedDriver::connectAttempts(const model::DeviceID& device) const
{
    std::lock_guard lock(mutex_);
    const auto found = connectAttempts_.find(device);
    return found == connectAttempts_.end() ? 0 : found->second;
}

std::size_t ScriptedDriver::discoveries() const
{
    std::lock_guard lock(mutex_);
    return discoveries_;
}

bool ScriptedDriver::waitUntil(const std::function<bool()>& condition, std::chrono::nanoseconds timeout) const
{
    return signal_.waitUntil(condition, timeout);
}

} // namespace pexil::testsupport
