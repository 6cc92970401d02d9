#include "PexilDriverAndroid/AndroidSession.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/EmulatorConsole.h"
#include "PexilADB/ScrcpySession.h"
#include "PexilADB/ShellProtocol.h"
#include "PexilDriverAndroid/AndroidDumps.h"
#include "PexilDriverAndroid/AndroidElements.h"
#include "PexilDriverAndroid/AndroidError.h"
#include "PexilDriverAndroid/AndroidImages.h"
#include "PexilDriverAndroid/AndroidParse.h"
#include "PexilDriverAndroid/ScrcpyTouch.h"
#include "PexilDriverAndroid/ShellApps.h"
#include "PexilDriverAndroid/WithTimeout.h"
#include "PexilH264/H264Decoder.h"
#include "PexilPlatform/Clock.h"
#include "PexilPlatform/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <random>

namespace pexil::driverandroid {

using model::PexilError;
using model::PexilErrorCode;

namespace {

constexpr std::size_t eventBuffer = 512;
constexpr std::size_t frameBuffer = 4;
/// Taps and key repeats of one action; a larger count from outside would only build an endless command line.
constexpr std::int64_t maxRepeats = 1000;

PexilError error(PexilErrorCode code, std::string message, bool retryable = false)
{
    return PexilError(code, std::move(message), retryable, std::nullopt);
}

std::string shortest(double value)
{
    std::array<char, 64> buffer {};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

/// Half of each reading added, so two late host times never overflow.
model::HostTime midpoint(model::HostTime a, model::HostTime b)
{
    return model::HostTime { a.nanoseconds / 2 + b.nanoseconds / 2 + (a.nanoseconds & b.nanoseconds & 1) };
}

std::string run(const adb::ADBClient& adb, const std::string& serial, const std::vector<std::string>& words)
{
    return adb.shell(serial, adb::Shell::command(words)).output();
}

bool isPrintableASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool isPackageName(const std::string& id)
{
    if (id.empty())
        return false;
    // Letters and digits of any script, full stops and underscores; anything else could change the shell line.
    for (char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            continue;
        if (!std::isalnum(byte) && c != '.' && c != '_')
            return false;
    }
    return platform::isValidUTF8(id);
}

std::vector<std::string> splitInputMethods(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string current;
    auto flush = [&] {
        if (!current.empty())
            pieces.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            flush();
            continue;
        }
        // U+0085, U+2028 and U+2029 break lines too.
        if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size()
            && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            flush();
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size()
            && static_cast<unsigned char>(text[i + 1]) == 0x80
            && (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            flush();
            i += 2;
            continue;
        }
        current += c;
    }
    flush();
    return pieces;
}

} // namespace

// MARK: Opening and closing

AndroidSession::AndroidSession(const AndroidDeviceInfo& info, const AndroidDriverConfiguration& configuration,
    std::shared_ptr<const model::EngineClock> clock, const DisplayReading& reading)
    : serial_(info.serial)
    , info_(info)
    , configuration_(configuration)
    , adb_(configuration.adb)
    , clock_(std::move(clock))
    , sessionToken_(makeSessionToken())
    , eventHub_(Broadcast<model::DeviceEvent>::make(platform::AsyncStreamBufferingPolicy::bufferingNewest(eventBuffer)))
    , frameHub_(Broadcast<driverkit::Frame>::make(platform::AsyncStreamBufferingPolicy::bufferingNewest(frameBuffer)))
    , location_(adb_, info.serial, info.isEmulator, info.sdk, [this] { return emulatorConsole(); })
    , currentDisplay_(reading.display)
    , density_(reading.density)
    , keyboardPackages_ { AgentPackage::agentPackage }
{
    caps_ = androidCapabilities(capabilityInputs());
}

AndroidSession::~AndroidSession()
{
    std::vector<platform::Task<void>> tasks;
    {
        std::lock_guard guard(lock_);
        tasks.swap(backgroundTasks_);
    }
    for (auto& task : tasks) {
        task.cancel();
        task.detach();
    }
    if (scrcpy_)
        scrcpy_->close();
}

std::shared_ptr<AndroidSession> AndroidSession::open(const AndroidDeviceInfo& info,
    const AndroidDriverConfiguration& configuration, std::shared_ptr<const model::EngineClock> clock)
{
    if (!clock)
        clock = std::make_shared<model::HostClock>();
    const adb::ADBClient& adb = configuration.adb;
    std::set<std::string> features;
    try {
        features = adb.features(info.serial);
    } catch (...) {
        throw androidError(std::current_exception(), "open");
    }
    if (!features.contains("shell_v2"))
        throw PexilError(PexilErrorCode::setupIncomplete,
            info.descriptor.name + " runs an Android version older than 7, which Pexil does not support", false,
            model::FixIt { "android.version.supported", "Use a phone with Android 7 or later" });
    DisplayReading reading;
    try {
        reading = readDisplay(adb, info.serial);
    } catch (...) {
        throw androidError(std::current_exception(), "open");
    }
    std::shared_ptr<AndroidSession> session(new AndroidSession(info, configuration, std::move(clock), reading));
    session->setUp();
    return session;
}

AndroidSession::DisplayReading AndroidSession::readDisplay(const adb::ADBClient& adb, const std::string& serial)
{
    const auto size = AndroidParse::wmSize(adb.shell(serial, "wm size").output());
    if (!size)
        throw error(PexilErrorCode::actionFailed, "the device did not report its screen size", true);
    const std::int64_t density = AndroidParse::wmDensity(adb.shell(serial, "wm density").output()).value_or(160);
    std::optional<std::int64_t> rotation = AndroidParse::rotation(adb.shell(serial, "dumpsys input").output());
    if (!rotation)
        rotation = AndroidParse::rotation(adb.shell(serial, "dumpsys window displays").output());
    return { displayFrom(size->width, size->height, rotation.value_or(0), density), density };
}

void AndroidSession::setUp()
{
    if (configuration_.agent) {
        try {
            startCompanionAgent();
        } catch (...) {
            const PexilError failure = androidError(std::current_exception(), "agent setup");
            std::lock_guard guard(lock_);
            setupNotes_.push_back("Pexil agent: " + failure.message);
        }
    }
    if (configuration_.scrcpy) {
        try {
            std::ifstream file(configuration_.scrcpy->jar, std::ios::binary);
            if (!file)
                throw error(PexilErrorCode::setupIncomplete,
                    "the scrcpy server " + configuration_.scrcpy->jar.string() + " is not readable");
            const platform::Bytes jar((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            std::random_device random;
            const adb::ScrcpyServerOptions options(static_cast<std::uint32_t>(random()) & 0x7FFF'FFFFu,
                configuration_.scrcpy->version, true, "h264", 0, 60, 8'000'000, true, false, false, false, "info");
            auto started = adb::ScrcpySession::start(adb_, serial_, jar, options, std::chrono::seconds(10));
            std::lock_guard guard(lock_);
            scrcpy_ = std::move(started);
            if (const auto& header = scrcpy_->videoHeader())
                scrcpyVideoSize_
                    = model::Size { static_cast<double>(header->width), static_cast<double>(header->height) };
        } catch (...) {
            const PexilError failure = androidError(std::current_exception(), "scrcpy setup");
            std::lock_guard guard(lock_);
            setupNotes_.push_back("scrcpy: " + failure.message);
        }
    }
    std::vector<std::string> notes;
    {
        std::lock_guard guard(lock_);
        caps_ = androidCapabilities(capabilityInputs());
        notes = setupNotes_;
    }
    for (const std::string& note : notes)
        eventHub_->yield(model::DeviceEvent::log("warning", note));
    startBackgroundTasks();
}

void AndroidSession::startBackgroundTasks()
{
    try {
        const std::string methods = run(adb_, serial_, { "settings", "get", "secure", "enabled_input_methods" });
        std::lock_guard guard(lock_);
        // Entries are "package/service"; only the package names a keyboard window.
        for (const std::string& piece : splitInputMethods(methods))
            keyboardPackages_.insert(piece.substr(0, piece.find('/')));
    } catch (const std::exception&) {
        // Without the list only the agent's own keyboard is known; foreground reports stay usable.
    }

    // A phone that is unplugged or whose adb connection ends is noticed here even while nobody calls the session.
    const std::weak_ptr<AndroidSession> weak = weak_from_this();
    const std::chrono::nanoseconds period = configuration_.pollInterval;
    platform::Task<void> poll([weak, period, adb = adb_, serial = serial_, name = info_.descriptor.name] {
        for (;;) {
            platform::sleepFor(period);
            std::optional<PexilError> gone;
            try {
                const adb::ADBDevice::State state = adb.state(serial);
                if (state.kind() != adb::ADBDevice::State::Kind::device)
                    gone = PexilError(PexilErrorCode::deviceDisconnected,
                        name + " is no longer connected (" + state.description() + ")", true, std::nullopt);
            } catch (const platform::CancellationError&) {
                throw;
            } catch (const adb::ADBError& failure) {
                const PexilError mapped = androidError(std::current_exception(), "state");
                if (mapped.code == PexilErrorCode::deviceDisconnected)
                    gone = PexilError(PexilErrorCode::deviceDisconnected,
                        name + " is no longer connected: " + failure.message(), true, std::nullopt);
            }
            if (!gone)
                continue;
            if (auto session = weak.lock())
                session->shutDown(gone, true);
            return;
        }
    });
    keepTask(std::move(poll));
}

void AndroidSession::shutDown(std::optional<PexilError> reason, bool announce)
{
    std::vector<platform::Task<void>> tasks;
    std::shared_ptr<adb::EmulatorConsole> console;
    std::shared_ptr<adb::ScrcpySession> scrcpy;
    model::Size video;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return;
        closed_ = true;
        video = scrcpyVideoSize_.value_or(currentDisplay_.pixelSize);
        closeReason_ = reason;
        tasks.swap(backgroundTasks_);
        console = std::move(console_);
        scrcpy = std::move(scrcpy_);
    }
    if (announce && reason)
        eventHub_->yield(model::DeviceEvent::disconnected(*reason));
    // The poll may be the caller; cancelling and letting it end on its own never waits on ourselves.
    for (auto& task : tasks) {
        task.cancel();
        task.detach();
    }
    frameHub_->finish();
    eventHub_->finish();
    if (console)
        console->close();
    if (scrcpy) {
        ScrcpyTouch::release(touchTracker_.releaseAll(), *scrcpy, video);
        scrcpy->close();
    }
    restoreDevice();
}

void AndroidSession::restoreDevice()
{
    std::optional<std::string> fontScale;
    std::optional<std::string> keyboard;
    std::optional<std::pair<std::string, std::string>> rotation;
    bool rotationLocked = false;
    {
        std::lock_guard guard(lock_);
        fontScale = originalFontScale_;
        keyboard = originalKeyboard_;
        rotation = originalRotation_;
        rotationLocked = rotationLocked_;
    }
    // Each setting is put back on its own: one that fails (a phone already gone) does not keep the others.
    auto attempt = [&](const std::vector<std::string>& words) {
        try {
            adb_.shell(serial_, adb::Shell::command(words));
        } catch (const std::exception&) {
        }
    };
    if (rotationLocked)
        attempt({ "settings", "put", "system", "accelerometer_rotation", "1" });
    if (rotation) {
        if (AndroidParse::integer(rotation->second))
            attempt({ "settings", "put", "system", "user_rotation", rotation->second });
        if (AndroidParse::integer(rotation->first))
            attempt({ "settings", "put", "system", "accelerometer_rotation", rotation->first });
    }
    if (fontScale) {
        double value = 0;
        const auto parsed = std::from_chars(fontScale->data(), fontScale->data() + fontScale->size(), value);
        if (parsed.ec == std::errc() && parsed.ptr == fontScale->data() + fontScale->size())
            attempt({ "settings", "put", "system", "font_scale", *fontScale });
    }
    try {
        if (!location_.testLocationProviders().empty())
            location_.removeTestProviders();
    } catch (const std::exception&) {
    }
    if (const auto mode = location_.originalMockLocationMode())
        attempt({ "appops", "set", "com.android.shell", "android:mock_location", *mode });
    if (keyboard && !keyboard->empty() && *keyboard != "null")
        attempt({ "ime", "set", *keyboard });
}

std::shared_ptr<adb::EmulatorConsole> AndroidSession::emulatorConsole()
{
    {
        std::lock_guard guard(lock_);
        if (console_)
            return console_;
    }
    adb::ADBDevice device;
    device.serial = serial_;
    const auto port = device.emulatorConsolePort();
    if (!port || *port < 0 || *port > 65535)
        throw error(PexilErrorCode::capabilityUnsupported, "only emulators have a console");
    const auto connector = configuration_.emulatorConsoleConnector
        ? configuration_.emulatorConsoleConnector(static_cast<int>(*port))
        : AndroidDriverConfiguration::defaultConsoleConnector(static_cast<int>(*port));
    auto opened = adb::EmulatorConsole::connect(
        static_cast<int>(*port), std::nullopt, configuration_.emulatorConsoleTokenFile, connector);
    std::shared_ptr<adb::EmulatorConsole> kept;
    std::shared_ptr<adb::EmulatorConsole> spare;
    {
        std::lock_guard guard(lock_);
        if (closed_) {
            spare = opened;
        } else if (console_) {
            // Another caller opened one meanwhile; keep the first so the session holds exactly one.
            kept = console_;
            spare = opened;
        } else {
            console_ = opened;
            kept = opened;
        }
    }
    if (spare)
        spare->close();
    if (!kept)
        throw error(PexilErrorCode::deviceDisconnected, "the session is closed");
    return kept;
}

void AndroidSession::startCompanionAgent()
{
    // Installing and starting the companion apps comes with a later part of this driver; until then the step fails
    // like any other set-up step and the session carries on with what works without them.
    throw error(PexilErrorCode::setupIncomplete, "this build cannot start the Pexil agent on the device");
}

void AndroidSession::warmUp()
{
    {
        std::lock_guard guard(lock_);
        if (closed_ || !configuration_.agent || agentReady_ || agentRetry_)
            return;
        agentRetry_ = true;
    }
    const std::weak_ptr<AndroidSession> weak = weak_from_this();
    keepTask(platform::Task<void>([weak] {
        if (auto session = weak.lock())
            session->startAgentAgain();
    }));
}

void AndroidSession::keepTask(platform::Task<void> task)
{
    bool closedMeanwhile = false;
    {
        std::lock_guard guard(lock_);
        closedMeanwhile = closed_;
        if (!closedMeanwhile)
            backgroundTasks_.push_back(std::move(task));
    }
    if (closedMeanwhile) {
        task.cancel();
        task.detach();
    }
}

void AndroidSession::startAgentAgain()
{
    {
        std::lock_guard guard(lock_);
        std::erase_if(setupNotes_, [](const std::string& note) {
            return note.starts_with("Pexil agent: ") || note.starts_with("Pexil automation: ");
        });
    }
    std::optional<std::string> note;
    try {
        startCompanionAgent();
    } catch (...) {
        note = "Pexil agent: " + androidError(std::current_exception(), "agent setup").message;
    }
    {
        std::lock_guard guard(lock_);
        if (note)
            setupNotes_.push_back(*note);
        agentRetry_ = false;
    }
    if (note)
        eventHub_->yield(model::DeviceEvent::log("warning", *note));
}

void AndroidSession::close()
{
    shutDown(std::nullopt, false);
}

std::optional<std::string> AndroidSession::agentProblem() const
{
    constexpr std::string_view prefix = "Pexil agent: ";
    for (auto note = setupNotes_.rbegin(); note != setupNotes_.rend(); ++note)
        if (note->starts_with(prefix))
            return note->substr(prefix.size());
    return std::nullopt;
}

std::optional<PexilError> AndroidSession::unavailableReason()
{
    if (!configuration_.agent)
        return std::nullopt;
    std::lock_guard guard(lock_);
    if (agentReady_ || closed_)
        return std::nullopt;
    const std::optional<std::string> problem = agentProblem();
    return PexilError(PexilErrorCode::setupIncomplete,
        "Pexil's helper app is not running on " + info_.descriptor.name + (problem ? ": " + *problem : ""), false,
        model::FixIt { "android.agent.running", "Let Pexil install its helper app on the phone" },
        { { "couldNotRun", "helperNotRunning" } });
}

template <typename R, typename F> R AndroidSession::withConsole(std::string_view name, F&& operation)
{
    ensureOpen();
    try {
        return operation(*emulatorConsole());
    } catch (...) {
        // A console that failed once is dropped so that the next operation connects afresh.
        std::shared_ptr<adb::EmulatorConsole> failed;
        {
            std::lock_guard guard(lock_);
            failed = std::move(console_);
        }
        if (failed)
            failed->close();
        throw androidError(std::current_exception(), name);
    }
}

void AndroidSession::saveSnapshot(const std::string& name)
{
    withConsole<void>("save snapshot", [&](adb::EmulatorConsole& console) { console.saveSnapshot(name); });
}

void AndroidSession::loadSnapshot(const std::string& name)
{
    withConsole<void>("load snapshot", [&](adb::EmulatorConsole& console) { console.loadSnapshot(name); });
}

void AndroidSession::deleteSnapshot(const std::string& name)
{
    withConsole<void>("delete snapshot", [&](adb::EmulatorConsole& console) { console.deleteSnapshot(name); });
}

std::vector<adb::EmulatorSnapshot> AndroidSession::listSnapshots()
{
    return withConsole<std::vector<adb::EmulatorSnapshot>>(
        "list snapshots", [](adb::EmulatorConsole& console) { return console.listSnapshots(); });
}

// MARK: State

CapabilityInputs AndroidSession::capabilityInputs() const
{
    return CapabilityInputs { agentReady_, automationReady_, scrcpy_ != nullptr, configuration_.agent.has_value(),
        listenerReady_, info_.isEmulator, info_.sdk, configuration_.screenshotStreamFPS };
}

void AndroidSession::ensureOpen() const
{
    std::lock_guard guard(lock_);
    if (closed_)
        throw closeReason_.value_or(error(PexilErrorCode::deviceDisconnected, "the session is closed"));
}

model::DeviceDescriptor AndroidSession::descriptor()
{
    return info_.descriptor;
}

model::Capabilities AndroidSession::capabilities()
{
    std::lock_guard guard(lock_);
    return caps_;
}

model::DisplayInfo AndroidSession::display()
{
    std::lock_guard guard(lock_);
    return currentDisplay_;
}

std::vector<std::string> AndroidSession::setupNotes() const
{
    std::lock_guard guard(lock_);
    return setupNotes_;
}

void AndroidSession::takeDisplay(const DisplayReading& reading)
{
    bool changed = false;
    {
        std::lock_guard guard(lock_);
        density_ = reading.density;
        if (!(reading.display == currentDisplay_)) {
            currentDisplay_ = reading.display;
            changed = true;
        }
    }
    if (changed)
        eventHub_->yield(model::DeviceEvent::displayChanged(reading.display, clock_->now()));
}

model::Point AndroidSession::validate(model::Point point)
{
    if (!(point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1))
        throw error(PexilErrorCode::invalidRequest,
            "point (" + shortest(point.x) + ", " + shortest(point.y) + ") is outside the normalized screen");
    return point;
}

model::Point AndroidSession::point(const model::Target& target)
{
    if (const auto* given = std::get_if<model::Target::Point>(&target.value)) {
        if (!std::holds_alternative<model::CoordinateSpace::Normalized>(given->space.value))
            throw error(PexilErrorCode::invalidRequest,
                "drivers take normalized points; the core converts "
                    + std::string(std::visit([](const auto& space) { return space.caseName; }, given->space.value))
                    + " points first");
        return validate(given->_0);
    }
    if (std::holds_alternative<model::Target::Query>(target.value))
        throw error(PexilErrorCode::invalidRequest, "the core resolves queries before a driver sees them");
    throw error(PexilErrorCode::capabilityUnsupported,
        "element targets need elementTargeting; the core converts elements to points");
}

// MARK: Pictures, trees and streams

driverkit::Screenshot AndroidSession::screenshot(const driverkit::ScreenshotOptions& options)
{
    ensureOpen();
    const model::HostTime t0 = clock_->now();
    try {
        // The automation service is not started by this build, so the picture always comes from screencap.
        const platform::Bytes png = adb_.exec(serial_, "screencap -p");
        static constexpr std::array<std::uint8_t, 4> signature { 0x89, 0x50, 0x4E, 0x47 };
        if (png.size() < signature.size() || !std::equal(signature.begin(), signature.end(), png.begin()))
            throw error(PexilErrorCode::actionFailed, "screencap returned no PNG");
        takeDisplay(readDisplay(adb_, serial_));
        const AndroidImages::Encoded encoded = AndroidImages::transcode(png, driverkit::ImageFormat::png, options);
        std::uint64_t number = 0;
        model::DisplayInfo shown;
        {
            std::lock_guard guard(lock_);
            number = ++screenshotCount_;
            shown = currentDisplay_;
        }
        const model::HostTime t1 = clock_->now();
        return driverkit::Screenshot { "shot_" + sessionToken_ + "_" + std::to_string(number), midpoint(t0, t1), shown,
            options.format, model::Size { encoded.width, encoded.height }, encoded.data };
    } catch (...) {
        throw androidError(std::current_exception(), "screenshot");
    }
}

model::ElementSnapshot AndroidSession::elements(bool visibleOnly)
{
    ensureOpen();
    {
        std::lock_guard guard(lock_);
        ++treeReads_;
    }
    struct Lower {
        AndroidSession& session;
        ~Lower()
        {
            std::lock_guard guard(session.lock_);
            --session.treeReads_;
        }
    } lower { *this };
    const model::HostTime t0 = clock_->now();
    try {
        const adb::UIHierarchy hierarchy = uiautomatorDump(adb_, serial_);
        takeDisplay(readDisplay(adb_, serial_));
        const model::HostTime t1 = clock_->now();
        model::DisplayInfo shown;
        {
            std::lock_guard guard(lock_);
            shown = currentDisplay_;
        }
        const model::UIElement root = AndroidElements::tree(hierarchy, static_cast<std::int64_t>(shown.pixelSize.width),
            static_cast<std::int64_t>(shown.pixelSize.height), visibleOnly);
        std::uint64_t number = 0;
        {
            std::lock_guard guard(lock_);
            number = ++snapshotCount_;
        }
        return model::ElementSnapshot("snap_" + sessionToken_ + "_" + std::to_string(number), midpoint(t0, t1),
            model::TreeSource::accessibility, shown, root.appID, root);
    } catch (...) {
        throw androidError(std::current_exception(), "elements");
    }
}

platform::AsyncStream<driverkit::Frame> AndroidSession::frames()
{
    auto stream = frameHub_->subscribe();
    startFramesIfNeeded();
    return stream;
}

void AndroidSession::startFramesIfNeeded()
{
    std::shared_ptr<adb::ScrcpySession> scrcpy;
    {
        std::lock_guard guard(lock_);
        // Frames come from scrcpy's video; the automation service's picture stream is not driven by this build.
        if (frameTask_ || closed_ || !caps_.screen.liveStream || !scrcpy_)
            return;
        frameTask_ = true;
        scrcpy = scrcpy_;
    }
    const std::weak_ptr<AndroidSession> weak = weak_from_this();
    platform::Task<void> task([weak, scrcpy, clock = clock_, hub = frameHub_] {
        struct Ended {
            std::weak_ptr<AndroidSession> weak;
            ~Ended()
            {
                // Production ended (the video closed or failed): the next subscriber starts it again.
                if (auto session = weak.lock()) {
                    std::lock_guard guard(session->lock_);
                    session->frameTask_ = false;
                }
            }
        } ended { weak };
        h264::H264Decoder decoder;
        try {
            auto packets = scrcpy->videoPackets();
            while (auto packet = packets.next()) {
                for (const auto& picture : decoder.decode(packet->payload)) {
                    auto session = weak.lock();
                    if (!session)
                        return;
                    driverkit::Frame frame;
                    frame.pixelBuffer = picture;
                    {
                        std::lock_guard guard(session->lock_);
                        frame.sequence = ++session->frameSequence_;
                        session->lastFrameTime_ = std::max(session->lastFrameTime_, clock->now());
                        frame.presentedAt = session->lastFrameTime_;
                        frame.display = session->currentDisplay_;
                    }
                    hub->yield(frame);
                }
            }
        } catch (const std::exception&) {
            // A broken video connection ends this run of frames; the session itself goes on.
        }
    });
    keepTask(std::move(task));
}

platform::AsyncStream<model::DeviceEvent> AndroidSession::events()
{
    return eventHub_->subscribe();
}

// MARK: Health and apps

model::DeviceHealth AndroidSession::health()
{
    model::DeviceHealth health;
    try {
        const ShellApps::ShellDeviceState state = ShellApps::deviceState(adb_, serial_);
        health.batteryLevel = state.batteryLevel;
        health.charging = state.charging;
        health.locked = state.locked;
    } catch (const std::exception&) {
        // Health never fails: what could not be read stays empty.
    }
    std::lock_guard guard(lock_);
    using Status = model::HealthCheckStatus;
    const model::FixIt agentFix { "android.agent.running", "Let Pexil install its helper app on the phone" };
    if (agentReady_) {
        health.checks.push_back({ "android.agent.running", Status::ok, std::nullopt, std::nullopt, std::nullopt });
    } else if (!configuration_.agent) {
        health.checks.push_back({ "android.agent.running", Status::warning,
            "any-language typing, secure entry, clipboard and notifications need the Pexil agent", agentFix,
            std::nullopt });
    } else {
        const std::optional<std::string> problem = agentProblem();
        health.checks.push_back({ "android.agent.running", Status::failing,
            problem.value_or("Pexil taps and types once its helper app runs on the phone"), agentFix, std::nullopt });
    }
    health.checks.push_back({ "android.automation.running", automationReady_ ? Status::ok : Status::warning,
        automationReady_ ? std::nullopt
                         : std::optional<std::string>(
                             "multi-touch, keys and the fast element tree need the Pexil automation service"),
        std::nullopt, std::nullopt });
    health.checks.push_back({ "android.notifications.listener", listenerReady_ ? Status::ok : Status::warning,
        listenerReady_ ? std::nullopt : std::optional<std::string>("notifications cannot be observed"), std::nullopt,
        std::nullopt });
    health.checks.push_back({ "android.video.scrcpy", scrcpy_ ? Status::ok : Status::warning,
        scrcpy_ ? std::nullopt
                : std::optional<std::string>("live video comes from screenshots (up to "
                    + std::to_string(configuration_.screenshotStreamFPS) + " fps) without the scrcpy server"),
        std::nullopt, std::nullopt });
    if (agentRetry_)
        health.preparing = "Pexil is adding its helper app to the phone";
    if (health.locked)
        health.checks.push_back({ "android.screen.unlocked", *health.locked ? Status::warning : Status::ok,
            *health.locked ? std::optional<std::string>("the screen is locked") : std::nullopt, std::nullopt,
            std::nullopt });
    return health;
}

std::vector<model::InstalledApp> AndroidSession::installedApps()
{
    ensureOpen();
    try {
        return ShellApps::installedApps(adb_, serial_);
    } catch (...) {
        throw androidError(std::current_exception(), "installedApps");
    }
}

void AndroidSession::releaseAllInput()
{
    std::shared_ptr<adb::ScrcpySession> scrcpy;
    model::Size video;
    {
        std::lock_guard guard(lock_);
        if (closed_)
            return;
        scrcpy = scrcpy_;
        video = scrcpyVideoSize_.value_or(currentDisplay_.pixelSize);
    }
    if (scrcpy)
        ScrcpyTouch::release(touchTracker_.releaseAll(), *scrcpy, video);
}

// MARK: Actions

driverkit::DriverActionResult AndroidSession::perform(const driverkit::ResolvedAction& action)
{
    ensureOpen();
    if (action.deadline < clock_->now())
        throw error(PexilErrorCode::timeout, "the deadline passed before the action ran", true);
    checkDeclared(action.action, action.secret != nullptr);
    const std::string kind(model::rawValue(action.action.kind()));
    try {
        const std::chrono::nanoseconds remaining = action.deadline.durationSince(clock_->now());
        const std::chrono::nanoseconds limit
            = std::max<std::chrono::nanoseconds>(remaining, std::chrono::milliseconds(1));
        // The racing task keeps the session alive even when the caller gives up first.
        const Outcome outcome
            = withTimeout(limit, [self = shared_from_this(), action] { return self->execute(action); });
        return driverkit::DriverActionResult { clock_->now(), outcome.clipboard, outcome.text };
    } catch (...) {
        throw androidError(std::current_exception(), kind);
    }
}

void AndroidSession::checkDeclared(const model::Action& action, bool secret) const
{
    model::Capabilities caps;
    {
        std::lock_guard guard(lock_);
        caps = caps_;
    }
    const model::ActionKind kind = action.kind();
    if (!caps.actions.contains(kind))
        throw error(PexilErrorCode::capabilityUnsupported,
            std::string(model::rawValue(kind)) + " is not supported on this device");
    if (const auto* typing = std::get_if<model::Action::TypeText>(&action.value)) {
        if (secret && !caps.text.secureEntry)
            throw error(PexilErrorCode::capabilityUnsupported,
                "typing a secret needs the Pexil keyboard, which is not running on this device");
        if (!caps.text.unicode && !isPrintableASCII(typing->_0))
            throw error(PexilErrorCode::capabilityUnsupported,
                "without the Pexil keyboard this device can only type printable ASCII");
    }
    if (const auto* open = std::get_if<model::Action::Open>(&action.value); open && !caps.surfaces.contains(open->_0))
        throw error(PexilErrorCode::capabilityUnsupported,
            std::string(model::rawValue(open->_0)) + " is not supported on this device");
    if (const auto* press = std::get_if<model::Action::PressButton>(&action.value);
        press && !caps.buttons.contains(press->_0))
        throw error(PexilErrorCode::capabilityUnsupported,
            "the " + std::string(model::rawValue(press->_0)) + " button is not supported on Android");
}

model::Point AndroidSession::pixelOf(const model::Target& target) const
{
    const model::Point normalized = point(target);
    std::lock_guard guard(lock_);
    return AndroidInput::pixel(normalized, currentDisplay_.pixelSize.width, currentDisplay_.pixelSize.height);
}

AndroidSession::Outcome AndroidSession::execute(const driverkit::ResolvedAction& resolved)
{
    const model::Action& action = resolved.action;
    model::Size size;
    {
        std::lock_guard guard(lock_);
        size = currentDisplay_.pixelSize;
    }
    return std::visit(
        [&](const auto& act) -> Outcome {
            using A = std::decay_t<decltype(act)>;
            if constexpr (std::is_same_v<A, model::Action::Tap>) {
                play(AndroidStrokes::tap(
                    pixelOf(act._0), static_cast<int>(std::clamp<std::int64_t>(act.count, 1, maxRepeats))));
            } else if constexpr (std::is_same_v<A, model::Action::LongPress>) {
                play(AndroidStrokes::longPress(pixelOf(act._0), std::max<std::int64_t>(act.durationMs, 1)));
            } else if constexpr (std::is_same_v<A, model::Action::Swipe>) {
                play(AndroidStrokes::swipe(
                    point(act.from), act.direction, act.distance, act.speed, size.width, size.height));
            } else if constexpr (std::is_same_v<A, model::Action::Drag>) {
                play(AndroidStrokes::drag(pixelOf(act.from), pixelOf(act.to), act.holdMs, act.speed));
            } else if constexpr (std::is_same_v<A, model::Action::Gesture>) {
                const bool empty = act._0.empty()
                    || std::any_of(act._0.begin(), act._0.end(), [](const auto& path) { return path.points.empty(); });
                if (empty)
                    throw error(
                        PexilErrorCode::invalidRequest, "a gesture needs at least one finger with at least one point");
                for (const model::GesturePath& path : act._0)
                    for (const model::Point& p : path.points)
                        validate(p);
                play(AndroidInput::gesture(act._0, size.width, size.height));
            } else if constexpr (std::is_same_v<A, model::Action::TypeText>) {
                if (act.into) {
                    const model::Point p = pixelOf(*act.into);
                    play({ TouchStroke { { { p.x, p.y, 0 }, { p.x, p.y, AndroidStrokes::tapContact } } } });
                }
                if (resolved.secret)
                    resolved.secret->withString(
                        [&](const std::string& text) { type(text, act.clearFirst, act.submit); });
                else
                    type(act._0, act.clearFirst, act.submit);
            } else if constexpr (std::is_same_v<A, model::Action::KeyPress>) {
                pressKey(
                    act._0, act.modifiers, static_cast<int>(std::clamp<std::int64_t>(act.repeatCount, 1, maxRepeats)));
            } else if constexpr (std::is_same_v<A, model::Action::PressButton>) {
                injectKey(AndroidKeys::buttonKeyCode(act._0), 0, 1, act.durationMs.value_or(0));
            } else if constexpr (std::is_same_v<A, model::Action::Open>) {
                ShellApps::openSurface(adb_, serial_, act._0);
            } else if constexpr (std::is_same_v<A, model::Action::LaunchApp>) {
                ShellApps::launch(adb_, serial_, resolve(act._0), act.arguments);
            } else if constexpr (std::is_same_v<A, model::Action::TerminateApp>) {
                adb_.shell(serial_, adb::Shell::command({ "am", "force-stop", resolve(act._0) }))
                    .requireSuccess("am force-stop");
            } else if constexpr (std::is_same_v<A, model::Action::InstallApp>) {
                ShellApps::install(adb_, serial_, act.path);
            } else if constexpr (std::is_same_v<A, model::Action::UninstallApp>) {
                ShellApps::uninstall(adb_, serial_, resolve(act._0));
            } else if constexpr (std::is_same_v<A, model::Action::OpenURL>) {
                const adb::ShellResult result = adb_.shell(serial_,
                    adb::Shell::command({ "am", "start", "-W", "-a", "android.intent.action.VIEW", "-d", act._0 }));
                if (const auto failure = AndroidParse::amFailure(result))
                    throw error(PexilErrorCode::actionFailed, "no app opened " + act._0 + ": " + *failure);
            } else if constexpr (std::is_same_v<A, model::Action::SetClipboard>) {
                setClipboard(act._0);
            } else if constexpr (std::is_same_v<A, model::Action::GetClipboard>) {
                return Outcome { getClipboard().value_or(""), std::nullopt };
            } else if constexpr (std::is_same_v<A, model::Action::Rotate>) {
                return Outcome { std::nullopt, rotate(act._0) };
            } else if constexpr (std::is_same_v<A, model::Action::SetLocation>) {
                return Outcome { std::nullopt, location_.setLocation(act._0) };
            } else if constexpr (std::is_same_v<A, model::Action::SetTextSize>) {
                setTextSize(act._0);
            } else if constexpr (std::is_same_v<A, model::Action::DismissKeyboard>) {
                if (!keyboardShown())
                    return Outcome { std::nullopt, "the keyboard was not open" };
                injectKey(4, 0, 1, 0);
            } else if constexpr (std::is_same_v<A,
                                     model::Action::RunShortcut> || std::is_same_v<A, model::Action::SendTestPush>) {
                throw error(PexilErrorCode::capabilityUnsupported,
                    std::string(model::rawValue(action.kind())) + " is not supported on Android");
            }
            return Outcome {};
        },
        action.value);
}

void AndroidSession::play(const std::vector<TouchStroke>& strokes)
{
    std::shared_ptr<adb::ScrcpySession> scrcpy;
    model::Size display;
    model::Size video;
    {
        std::lock_guard guard(lock_);
        scrcpy = scrcpy_;
        display = currentDisplay_.pixelSize;
        video = scrcpyVideoSize_.value_or(display);
    }
    if (scrcpy) {
        ScrcpyTouch::play(strokes, *scrcpy, display, video, touchTracker_);
        return;
    }
    const std::string script = ShellTouch::script(strokes);
    if (script.empty())
        return;
    adb_.shell(serial_, script).requireSuccess("input");
}

void AndroidSession::shellInput(const std::vector<std::string>& arguments)
{
    adb_.shell(serial_, ShellInput::command(arguments)).requireSuccess(ShellInput::name(arguments));
}

void AndroidSession::type(const std::string& text, bool clearFirst, bool submit)
{
    // Without the agent's keyboard the shell's input tool types; it knows printable ASCII only.
    for (const std::vector<std::string>& step : ShellInput::typing(text, clearFirst, submit))
        shellInput(step);
}

void AndroidSession::pressKey(const model::Key& key, model::Modifiers modifiers, int repeatCount)
{
    const std::int64_t meta = AndroidInput::metaState(modifiers);
    if (const auto named = key.namedKey()) {
        injectKey(AndroidKeys::namedKeyCode(*named), meta, repeatCount, 0);
        return;
    }
    const std::string character = key.characterText().value_or("");
    if (const auto code = AndroidInput::keyCode(character)) {
        injectKey(code->code, code->shift ? (meta | 0x41) : meta, repeatCount, 0);
        return;
    }
    throw error(PexilErrorCode::capabilityUnsupported, "the character " + character + " has no key on this device");
}

void AndroidSession::injectKey(int code, std::int64_t meta, int repeatCount, std::int64_t holdMs)
{
    std::shared_ptr<adb::ScrcpySession> scrcpy;
    {
        std::lock_guard guard(lock_);
        scrcpy = scrcpy_;
    }
    if (scrcpy) {
        for (int i = 0; i < repeatCount; ++i) {
            const auto keyMessage = [&](adb::ScrcpyKeyAction action) {
                return adb::ScrcpyControlMessage { adb::ScrcpyControlMessage::InjectKeycode {
                    action, static_cast<std::uint32_t>(code), 0, static_cast<std::uint32_t>(meta) } };
            };
            scrcpy->send(keyMessage(adb::ScrcpyKeyAction::down));
            if (holdMs > 0)
                platform::sleepFor(std::chrono::milliseconds(holdMs));
            scrcpy->send(keyMessage(adb::ScrcpyKeyAction::up));
        }
        return;
    }
    for (const std::vector<std::string>& press : AndroidKeys::shellPresses(code, meta, repeatCount, holdMs))
        shellInput(press);
}

bool AndroidSession::keyboardShown()
{
    const std::string dump = run(adb_, serial_, { "dumpsys", "input_method" });
    constexpr std::string_view marker = "mInputShown=";
    if (const auto at = dump.find(marker); at != std::string::npos) {
        std::size_t end = at + marker.size();
        while (end < dump.size() && std::isalpha(static_cast<unsigned char>(dump[end])))
            ++end;
        const std::string word = dump.substr(at + marker.size(), end - at - marker.size());
        if (word == "true")
            return true;
        if (word == "false")
            return false;
    }
    const model::ElementSnapshot visible = elements(true);
    for (const model::UIElement& element : visible.root.flattened())
        if (element.role == model::ElementRole::keyboard && element.frame.size.width > 0
            && element.frame.size.height > 0)
            return true;
    throw error(
        PexilErrorCode::actionFailed, "Pexil could not tell whether the keyboard is open, so it did not press back");
}

std::string AndroidSession::resolve(const model::AppRef& app)
{
    if (const auto* bundle = std::get_if<model::AppRef::BundleID>(&app.value)) {
        if (!isPackageName(bundle->_0))
            throw error(PexilErrorCode::invalidRequest, bundle->_0 + " is not an Android package name");
        return ShellApps::resolveBundleID(adb_, serial_, bundle->_0);
    }
    const std::string& name = std::get<model::AppRef::Name>(app.value)._0;
    for (const model::InstalledApp& installed : installedApps())
        if (platform::equals(installed.name, name, platform::TextCompareOptions { true, false }))
            return installed.appID;
    throw error(PexilErrorCode::targetNotFound, "no installed app is called " + name);
}

std::optional<std::string> AndroidSession::rotate(model::Orientation orientation)
{
    const auto value = [](model::Orientation o) {
        switch (o) {
        case model::Orientation::portrait:
            return 0;
        case model::Orientation::landscapeLeft:
            return 1;
        case model::Orientation::portraitUpsideDown:
            return 2;
        case model::Orientation::landscapeRight:
            return 3;
        }
        return 0;
    }(orientation);
    const auto readSetting = [&](const char* name) {
        return platform::trimmingWhitespaceAndNewlines(run(adb_, serial_, { "settings", "get", "system", name }));
    };
    bool recorded = false;
    {
        std::lock_guard guard(lock_);
        recorded = originalRotation_.has_value();
    }
    if (!recorded) {
        std::string accelerometer = readSetting("accelerometer_rotation");
        std::string user = readSetting("user_rotation");
        std::lock_guard guard(lock_);
        if (!originalRotation_)
            originalRotation_ = std::make_pair(std::move(accelerometer), std::move(user));
    }
    adb_.shell(serial_, adb::Shell::command({ "settings", "put", "system", "accelerometer_rotation", "0" }))
        .requireSuccess("settings");
    adb_.shell(serial_, adb::Shell::command({ "settings", "put", "system", "user_rotation", std::to_string(value) }))
        .requireSuccess("settings");
    {
        std::lock_guard guard(lock_);
        rotationLocked_ = true;
    }
    const auto turned = [&] {
        std::lock_guard guard(lock_);
        return currentDisplay_.orientation == orientation;
    };
    constexpr int readings = 30;
    for (int reading = 0; reading < readings; ++reading) {
        takeDisplay(readDisplay(adb_, serial_));
        if (turned())
            return std::nullopt;
        platform::sleepFor(std::chrono::milliseconds(100));
    }
    const std::string accelerometer = readSetting("accelerometer_rotation");
    const std::string user = readSetting("user_rotation");
    model::Orientation current;
    {
        std::lock_guard guard(lock_);
        current = currentDisplay_.orientation;
    }
    const std::string wanted(model::rawValue(orientation));
    const std::string shown(model::rawValue(current));
    if (accelerometer == "0" && user == std::to_string(value))
        return "the rotation is locked at " + wanted + ", but the app in front keeps " + shown
            + "; apps that turn will show " + wanted;
    throw error(PexilErrorCode::actionFailed, "the screen stayed " + shown + " and the rotation lock is not " + wanted);
}

adb::JSONValue AndroidSession::callAgent(const std::string& method, const adb::JSONValue::Object&)
{
    {
        std::lock_guard guard(lock_);
        if (!token_)
            throw error(PexilErrorCode::capabilityUnsupported, "the Pexil agent is not running");
    }
    // A key is only made once the agent starts, which this build does not do yet.
    throw error(PexilErrorCode::actionFailed, "no agent channel (method " + method + ")");
}

void AndroidSession::setClipboard(const std::string& text)
{
    std::shared_ptr<adb::ScrcpySession> scrcpy;
    {
        std::lock_guard guard(lock_);
        scrcpy = scrcpy_;
    }
    if (scrcpy) {
        scrcpy->send(adb::ScrcpyControlMessage { adb::ScrcpyControlMessage::SetClipboard { 0, text, false } });
        return;
    }
    callAgent("clipboard.set", { { "text", adb::JSONValue(text) } });
}

std::optional<std::string> AndroidSession::getClipboard()
{
    std::shared_ptr<adb::ScrcpySession> scrcpy;
    {
        std::lock_guard guard(lock_);
        scrcpy = scrcpy_;
    }
    if (!scrcpy) {
        const adb::JSONValue answer = callAgent("clipboard.get", {});
        if (const auto text = answer["text"])
            return text->stringValue();
        return std::nullopt;
    }
    platform::AsyncStream<adb::ScrcpyDeviceMessage>& messages = scrcpy->deviceMessages();
    scrcpy->send(adb::ScrcpyControlMessage { adb::ScrcpyControlMessage::GetClipboard { adb::ScrcpyCopyKey::none } });
    return withTimeout(std::chrono::seconds(3), [scrcpy, &messages]() -> std::optional<std::string> {
        while (auto message = messages.next())
            if (const auto* clipboard = std::get_if<adb::ScrcpyDeviceMessage::Clipboard>(&message->value))
                return clipboard->text;
        return std::nullopt;
    });
}

void AndroidSession::setTextSize(model::TextSize size)
{
    bool recorded = false;
    {
        std::lock_guard guard(lock_);
        recorded = originalFontScale_.has_value();
    }
    if (!recorded) {
        const std::string current = platform::trimmingWhitespaceAndNewlines(
            adb_.shell(serial_, adb::Shell::command({ "settings", "get", "system", "font_scale" })).output());
        std::lock_guard guard(lock_);
        // Another call may have recorded it meanwhile; the first reading is the device's own value.
        if (!originalFontScale_)
            originalFontScale_ = current;
    }
    adb_.shell(serial_, adb::Shell::command({ "settings", "put", "system", "font_scale", fontScale(size) }))
        .requireSuccess("settings");
}

} // namespace pexil::driverandroid
