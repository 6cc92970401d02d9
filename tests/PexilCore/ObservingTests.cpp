// The engine's screen reads through its public operations on a scripted phone: observations, screenshots, element
// trees, notifications, system boxes and screen apps, with a redactor that marks what it masks and an optional
// picture hook.

#include "CoreOperationsTesting.h"

#include "PexilCore/Observing/ScreenReader.h"
#include "PexilModel/SecretMasking.h"
#include "support/ErrorTesting.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pexil::core {
namespace {

using namespace std::chrono_literals;
using model::ElementRole;
using model::PexilError;
using model::PexilErrorCode;
using model::Rect;
using testsupport::refusalOf;
using testsupport::waitFor;

const platform::Bytes rawBytes { 'r', 'a', 'w' };
const platform::Bytes maskedBytes { 'm', 'a', 's', 'k', 'e', 'd' };

/// Masks by replacing the picture's bytes; records the tree each call received.
class MarkingRedactor final : public ObservationRedactor {
public:
    bool needsElementTree() const override { return needsTree.load(); }
    RedactionResult redact(driverkit::Screenshot screenshot, const std::optional<model::ElementSnapshot>& snapshot,
        const model::DeviceID&) override
    {
        {
            std::lock_guard lock(mutex_);
            trees_.push_back(snapshot);
        }
        screenshot.data = maskedBytes;
        return { std::move(screenshot), true };
    }
    std::vector<std::optional<model::ElementSnapshot>> trees() const
    {
        std::lock_guard lock(mutex_);
        return trees_;
    }

    std::atomic<bool> needsTree = false;

private:
    mutable std::mutex mutex_;
    std::vector<std::optional<model::ElementSnapshot>> trees_;
};

/// Answers the tree the test set, or fails with the set error; counts the pictures it was shown.
class ScriptedVision final : public VisionFallback {
public:
    model::ElementSnapshot tree(const driverkit::Screenshot&, const model::DeviceID&) override
    {
        std::lock_guard lock(mutex_);
        ++pictures_;
        if (failure)
            throw *failure;
        return answer;
    }
    std::vector<model::UIElement> rank(
        std::string_view, const model::ElementSnapshot&, const std::optional<driverkit::Screenshot>&) override
    {
        return {};
    }
    int pictures() const
    {
        std::lock_guard lock(mutex_);
        return pictures_;
    }

    // Set before the engine uses the hook.
    model::ElementSnapshot answer;
    std::optional<PexilError> failure;

private:
    mutable std::mutex mutex_;
    int pictures_ = 0;
};

model::UIElement element(ElementRole role, std::string id, Rect frame, std::optional<std::string> label = {},
    std::optional<std::string> value = {}, bool visible = true)
{
    model::UIElement e;
    e.role = role;
    e.id = std::move(id);
    e.frame = frame;
    e.label = std::move(label);
    e.value = std::move(value);
    e.isVisible = visible;
    e.isEnabled = true;
    return e;
}

/// A sign-in screen: a button, a password box nested in two groups beside a text field showing the same text,
/// an open keyboard and a hidden label.
model::UIElement signInScreen()
{
    auto group = element(ElementRole::other, "group", Rect { { 0, 0.3 }, { 1, 0.1 } });
    group.children.push_back(
        element(ElementRole::secureTextField, "pw", Rect { { 0.1, 0.3 }, { 0.8, 0.05 } }, "Password", "hunter2"));
    auto form = element(ElementRole::other, "form", Rect { { 0, 0.3 }, { 1, 0.2 } });
    form.children.push_back(group);
    form.children.push_back(
        element(ElementRole::textField, "user", Rect { { 0.1, 0.4 }, { 0.8, 0.05 } }, "User", "hunter2"));
    auto root = element(ElementRole::other, "root", Rect::unit);
    root.children.push_back(element(ElementRole::button, "signin", Rect { { 0.1, 0.2 }, { 0.2, 0.1 } }, "Sign in"));
    root.children.push_back(form);
    root.children.push_back(element(ElementRole::keyboard, "kbd", Rect { { 0, 0.6 }, { 1, 0.4 } }));
    root.children.push_back(element(ElementRole::text, "hidden", Rect { { 0, 0 }, { 1, 0.1 } }, "Hidden", {}, false));
    return root;
}

model::Capabilities withoutTree()
{
    auto caps = testsupport::ScriptedSession::standardCapabilities();
    caps.tree.reset();
    caps.elementTargeting = false;
    return caps;
}

/// The value of the element `id` in `root`, which must hold it.
std::optional<std::string> valueOf(const model::UIElement& root, const std::string& id)
{
    const auto* found = root.elementWithID(id);
    EXPECT_NE(found, nullptr) << id;
    return found ? found->value : std::nullopt;
}

class ObservingTest : public coretesting::CoreOperationsTest {
protected:
    /// A new engine with the marking redactor and, with `withVision`, the picture hook. Its sessions answer
    /// `caps`, a 1170 × 2532 PNG picture and the sign-in screen of com.example.mail.
    void buildObserving(bool withVision,
        model::Capabilities caps = testsupport::ScriptedSession::standardCapabilities(), bool auditReads = false)
    {
        vision = withVision ? std::make_shared<ScriptedVision>() : nullptr;
        driver->setSessionCapabilities(caps);
        driver->setSessionSetup([](testsupport::ScriptedSession& session) {
            session.setTree(signInScreen(), "com.example.mail");
            session.setPicture(driverkit::ImageFormat::png, model::Size { 1170, 2532 }, rawBytes);
        });
        engine = std::make_shared<CoreEngine>(std::vector<std::shared_ptr<driverkit::DeviceDriver>> { driver }, clock,
            gate, log, redactor, vision, nullptr, DeviceManagerOptions {},
            coreOptions.value_or(coretesting::engineOptions(auditReads)));
    }

    void TearDown() override
    {
        if (engine)
            engine->shutdown();
    }

    const model::DeviceID sim { "sim-1" };
    const Actor reader = coretesting::key("Reader", coretesting::readScopes);
    std::shared_ptr<MarkingRedactor> redactor = std::make_shared<MarkingRedactor>();
    std::shared_ptr<ScriptedVision> vision;
    /// The engine's options when set; the installed ones otherwise.
    std::optional<CoreOptions> coreOptions;
};

/// Installed options but for short tree limits: 100 ms, 50 ms for a slow app, and reads over `longRead` count as
/// long.
CoreOptions shortTreeLimits(std::chrono::nanoseconds longRead)
{
    using namespace std::chrono_literals;
    return CoreOptions(
        30s, 1s, true, 100ms, 1s, 600000, 900000, 50, false, {}, 100ms, 50ms, 1800s, longRead, 120s, 25s);
}

// Observations

TEST_F(ObservingTest, AnObservationCarriesTheMaskedKeptPictureAndTheTreeItWasMaskedWith)
{
    buildObserving(false);
    redactor->needsTree = true;
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    session->setInstalledApps({ { .appID = "com.example.mail", .name = "Mail" } });
    engine->installedApps(sim, reader);

    const auto seen = engine->observe(sim,
        ReturnSpec {
            .screenshot = driverkit::ImageFormat::jpeg, .maxLongEdge = 800, .elements = ElementDetail::interactive },
        reader);

    // The picture: masked, kept under an id of its own that fetches the same masked copy.
    ASSERT_TRUE(seen.screenshotID);
    EXPECT_TRUE(seen.screenshotID->starts_with("shot_"));
    EXPECT_EQ(seen.screenshotID->size(), 17U);
    const auto taken = session->calls().screenshots;
    ASSERT_EQ(taken.size(), 1U);
    EXPECT_EQ(taken[0],
        (driverkit::ScreenshotOptions { .format = driverkit::ImageFormat::jpeg, .maxLongEdge = 800, .quality = 0.8 }));
    const auto kept = engine->storedScreenshot(*seen.screenshotID, reader);
    EXPECT_EQ(kept.id, *seen.screenshotID);
    EXPECT_EQ(kept.data, maskedBytes);
    EXPECT_TRUE(seen.masked);
    EXPECT_EQ(seen.imageSize, (model::Size { 1170, 2532 }));
    EXPECT_EQ(seen.capturedAt, kept.capturedAt);

    // The tree: the one the redactor saw, listed in picture pixels.
    const auto trees = redactor->trees();
    ASSERT_EQ(trees.size(), 1U);
    ASSERT_TRUE(trees[0]);
    EXPECT_EQ(seen.snapshotID, trees[0]->snapshotID);
    EXPECT_EQ(seen.treeSource, model::TreeSource::accessibility);
    EXPECT_EQ(seen.treeNote, std::nullopt);
    EXPECT_EQ(seen.keyboardOpen, true);
    EXPECT_EQ(seen.foregroundAppID, "com.example.mail");
    EXPECT_EQ(seen.foregroundAppName, "Mail");
    ASSERT_TRUE(seen.elements);
    std::vector<std::string> refs;
    for (const auto& compact : *seen.elements)
        refs.push_back(compact.ref);
    const auto& snapshotID = *seen.snapshotID;
    EXPECT_EQ(refs, (std::vector<std::string> { "signin@" + snapshotID, "pw@" + snapshotID, "user@" + snapshotID }));
    EXPECT_EQ(seen.elements->front().center, (model::Point { 234, 633 }));
}

TEST_F(ObservingTest, TheTreeIsReadOnlyWhenElementsAreAskedForOrMaskingNeedsIt)
{
    struct Case {
        std::string name;
        bool needsTree;
        ReturnSpec returning;
        bool treeRead;
    };
    const auto png = driverkit::ImageFormat::png;
    const std::vector<Case> cases {
        { "picture, redactor needs no tree", false, { .screenshot = png }, false },
        { "picture, redactor needs the tree", true, { .screenshot = png }, true },
        { "elements only", false, { .elements = ElementDetail::all }, true },
        { "nothing, redactor needs the tree", true, {}, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        redactor = std::make_shared<MarkingRedactor>();
        redactor->needsTree = c.needsTree;
        buildObserving(false);
        const auto session = sessionOf(appear("sim-1"));

        const auto seen = engine->observe(sim, c.returning, reader);

        EXPECT_EQ(session->calls().elementReads.size(), c.treeRead ? 1U : 0U);
        EXPECT_EQ(seen.snapshotID.has_value(), c.treeRead);
        EXPECT_EQ(seen.elements.has_value(), c.returning.elements != ElementDetail::none);
        if (c.returning.screenshot) {
            ASSERT_EQ(redactor->trees().size(), 1U);
            EXPECT_EQ(redactor->trees()[0].has_value(), c.treeRead);
        }
        engine->shutdown();
    }
}

TEST_F(ObservingTest, AnObservationAskingNothingOnlyNamesTheAppInFront)
{
    buildObserving(false);
    redactor->needsTree = true;
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    session->emit(model::DeviceEvent::foregroundAppChanged("com.example.maps", clock->now()));
    waitFor([&] { return device->foreground().appID == "com.example.maps"; });
    clock->advance(std::chrono::seconds(5));

    const auto seen = engine->observe(sim, ReturnSpec::nothing(), reader);

    Observation expected;
    expected.deviceID = sim;
    expected.capturedAt = clock->now();
    expected.foregroundAppID = "com.example.maps";
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(session->calls().elementReads.empty());
    EXPECT_TRUE(session->calls().screenshots.empty());
    EXPECT_TRUE(redactor->trees().empty());
}

TEST_F(ObservingTest, PicturesAreAskedInTheCallersFormatWithQualityOnlyForLossyOnes)
{
    buildObserving(false);
    const auto session = sessionOf(appear("sim-1"));
    using driverkit::ImageFormat;
    const std::vector<std::pair<ImageFormat, std::optional<double>>> cases { { ImageFormat::png, std::nullopt },
        { ImageFormat::jpeg, 0.8 }, { ImageFormat::heic, 0.8 } };
    for (const auto& [format, quality] : cases)
        engine->observe(sim, ReturnSpec { .screenshot = format }, reader);

    const auto taken = session->calls().screenshots;
    ASSERT_EQ(taken.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(taken[i].format, cases[i].first);
        EXPECT_EQ(taken[i].quality, cases[i].second) << rawValue(cases[i].first);
        EXPECT_EQ(taken[i].maxLongEdge, std::nullopt);
    }
}

TEST_F(ObservingTest, ADeviceWithoutATreeIsObservedFromThePictureHookOrWithoutElements)
{
    // Without a hook: no elements and no error.
    buildObserving(false, withoutTree());
    redactor->needsTree = true;
    auto session = sessionOf(appear("sim-1"));
    const auto plain = engine->observe(
        sim, ReturnSpec { .screenshot = driverkit::ImageFormat::png, .elements = ElementDetail::all }, reader);
    EXPECT_EQ(plain.elements, std::nullopt);
    EXPECT_EQ(plain.snapshotID, std::nullopt);
    EXPECT_EQ(plain.keyboardOpen, std::nullopt);
    EXPECT_TRUE(plain.screenshotID);
    ASSERT_EQ(redactor->trees().size(), 1U);
    EXPECT_EQ(redactor->trees()[0], std::nullopt);
    engine->shutdown();

    // With one: the tree comes from a full-size picture, names the device's app, and says nothing of a keyboard.
    redactor = std::make_shared<MarkingRedactor>();
    redactor->needsTree = true;
    buildObserving(true, withoutTree());
    vision->answer = model::ElementSnapshot(
        "vsnap_000000000001", clock->now(), model::TreeSource::vision, {}, std::nullopt, signInScreen());
    const auto device = appear("sim-1");
    session = sessionOf(device);
    session->emit(model::DeviceEvent::foregroundAppChanged("com.example.maps", clock->now()));
    waitFor([&] { return device->foreground().appID == "com.example.maps"; });

    const auto seen = engine->observe(
        sim, ReturnSpec { .screenshot = driverkit::ImageFormat::jpeg, .elements = ElementDetail::all }, reader);

    EXPECT_EQ(vision->pictures(), 1);
    const auto taken = session->calls().screenshots;
    ASSERT_EQ(taken.size(), 2U);
    EXPECT_EQ(taken[0], driverkit::ScreenshotOptions {});
    EXPECT_EQ(seen.snapshotID, "vsnap_000000000001");
    EXPECT_EQ(seen.treeSource, model::TreeSource::vision);
    EXPECT_EQ(seen.keyboardOpen, std::nullopt);
    EXPECT_EQ(seen.foregroundAppID, "com.example.maps");
    ASSERT_EQ(redactor->trees().size(), 1U);
    ASSERT_TRUE(redactor->trees()[0]);
    EXPECT_EQ(redactor->trees()[0]->snapshotID, "vsnap_000000000001");
    EXPECT_EQ(redactor->trees()[0]->foregroundAppID, "com.example.maps");
}

TEST_F(ObservingTest, AFailedReadFailsTheWholeObservationAndIsRecorded)
{
    struct Case {
        std::string name;
        testsupport::ScriptedSession::Operation failing;
        std::size_t picturesTaken;
    };
    const std::vector<Case> cases {
        // The tree is read first, so its failure leaves the picture untaken.
        { "tree", testsupport::ScriptedSession::Operation::elements, 0 },
        { "picture", testsupport::ScriptedSession::Operation::screenshot, 1 },
    };
    const PexilError broken(PexilErrorCode::deviceBusy, "the phone is busy", true, std::nullopt, { { "k", "v" } });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildObserving(false);
        const auto session = sessionOf(appear("sim-1"));
        session->setFailure(c.failing, broken);

        const auto error = refusalOf([&] {
            engine->observe(
                sim, ReturnSpec { .screenshot = driverkit::ImageFormat::png, .elements = ElementDetail::all }, reader);
        });

        EXPECT_EQ(error.code, broken.code);
        EXPECT_EQ(error.message, broken.message);
        EXPECT_EQ(error.details, broken.details);
        EXPECT_EQ(session->calls().screenshots.size(), c.picturesTaken);
        EXPECT_EQ(engine->screenshots()->count(), 0U);
        ASSERT_FALSE(records().empty());
        EXPECT_EQ(records().back().outcome, "failed:DEVICE_BUSY");
        engine->shutdown();
    }
}

// Screenshots

TEST_F(ObservingTest, AScreenshotIsTheMaskedCopyKeptUnderItsOwnID)
{
    buildObserving(false, testsupport::ScriptedSession::standardCapabilities(), true);
    const auto session = sessionOf(appear("sim-1"));
    const driverkit::ScreenshotOptions options {
        .format = driverkit::ImageFormat::heic, .maxLongEdge = 640, .quality = 0.3
    };

    const auto shot = engine->screenshot(sim, options, reader);

    EXPECT_EQ(session->calls().screenshots, std::vector { options });
    EXPECT_EQ(shot.data, maskedBytes);
    EXPECT_TRUE(shot.id.starts_with("shot_"));
    EXPECT_EQ(shot, engine->storedScreenshot(shot.id, reader));
    EXPECT_EQ(engine->screenshots()->count(), 1U);
    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(records().back().screenshotID, std::optional(shot.id)) << "the record names the picture handed out";

    const auto seen = engine->observe(sim, ReturnSpec { .screenshot = driverkit::ImageFormat::png }, reader);
    ASSERT_EQ(records().size(), 2U);
    EXPECT_EQ(records().back().screenshotID, seen.screenshotID);
}

TEST_F(ObservingTest, AScreenshotReadsTheTreeForMaskingOnlyWhenItMayAndTheDeviceHasOne)
{
    struct Case {
        std::string name;
        bool needsTree;
        bool hasTree;
        Actor actor;
        bool awake;
        bool treeRead;
    };
    const Actor person = Actor::person("person", "Person");
    auto relayed = person;
    relayed.viaRelay = true;
    const std::vector<Case> cases {
        { "redactor needs no tree", false, true, reader, true, false },
        { "agent", true, true, reader, true, true },
        { "agent while the tree sleeps", true, true, reader, false, true },
        { "person while the tree is awake", true, true, person, true, true },
        { "person while the tree sleeps", true, true, person, false, false },
        { "person through the relay while the tree sleeps", true, true, relayed, false, true },
        { "device without a tree", true, false, reader, true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        redactor = std::make_shared<MarkingRedactor>();
        redactor->needsTree = c.needsTree;
        buildObserving(false, c.hasTree ? testsupport::ScriptedSession::standardCapabilities() : withoutTree());
        const auto session = sessionOf(appear("sim-1"));
        session->setTreeIsAwake(c.awake);

        engine->screenshot(sim, {}, c.actor);

        EXPECT_EQ(session->calls().elementReads, c.treeRead ? std::vector { true } : std::vector<bool> {});
        ASSERT_EQ(redactor->trees().size(), 1U);
        EXPECT_EQ(redactor->trees()[0].has_value(), c.treeRead);
        engine->shutdown();
    }
}

TEST_F(ObservingTest, AFailedTreeReadForMaskingStillGivesAMaskedScreenshot)
{
    buildObserving(false);
    redactor->needsTree = true;
    const auto session = sessionOf(appear("sim-1"));
    session->setFailure(testsupport::ScriptedSession::Operation::elements,
        PexilError(PexilErrorCode::internalError, "tree broke", false, std::nullopt));

    const auto shot = engine->screenshot(sim, {}, reader);

    EXPECT_EQ(shot.data, maskedBytes);
    ASSERT_EQ(redactor->trees().size(), 1U);
    EXPECT_EQ(redactor->trees()[0], std::nullopt);
}

// Element trees

TEST_F(ObservingTest, AnElementReadIsFreshAndDropsEverySecureValue)
{
    buildObserving(false);
    const auto session = sessionOf(appear("sim-1"));
    engine->observe(sim, ReturnSpec { .elements = ElementDetail::all }, reader);

    const auto all = engine->elements(sim, false, reader);
    const auto visible = engine->elements(sim, true, reader);

    // Both read the device again: a tree remembered a moment ago is not taken.
    EXPECT_EQ(session->calls().elementReads, (std::vector { true, false, true }));
    EXPECT_NE(all.root.elementWithID("hidden"), nullptr);
    EXPECT_EQ(visible.root.elementWithID("hidden"), nullptr);
    for (const auto* tree : { &all, &visible }) {
        EXPECT_EQ(valueOf(tree->root, "pw"), std::nullopt);
        EXPECT_EQ(valueOf(tree->root, "user"), "hunter2");
        EXPECT_EQ(tree->root.elementWithID("pw")->label, "Password");
    }
}

TEST_F(ObservingTest, ElementsOfADeviceWithoutATreeComeFromThePictureHookOrAreRefused)
{
    buildObserving(false, withoutTree());
    appear("sim-1");
    const auto error = refusalOf([&] { engine->elements(sim, true, reader); });
    EXPECT_EQ(error.code, PexilErrorCode::capabilityUnsupported);
    EXPECT_EQ(error.message, "this device has no element tree and vision is not available yet; target a point instead");
    EXPECT_FALSE(error.retryable);
    engine->shutdown();

    buildObserving(true, withoutTree());
    vision->answer = model::ElementSnapshot(
        "vsnap_000000000002", clock->now(), model::TreeSource::vision, {}, "com.example.notes", signInScreen());
    const auto device = appear("sim-1");
    auto reads = device->subscribeScreenReads();

    const auto tree = engine->elements(sim, false, reader);

    EXPECT_EQ(tree.snapshotID, "vsnap_000000000002");
    EXPECT_EQ(valueOf(tree.root, "pw"), std::nullopt);
    EXPECT_EQ(sessionOf(device)->calls().screenshots, std::vector { driverkit::ScreenshotOptions {} });
    // The picture read is announced and its tree remembered with it.
    const auto began = reads.next();
    const auto ended = reads.next();
    ASSERT_TRUE(began && ended);
    EXPECT_TRUE(began->phase.is<ScreenRead::Began>());
    ASSERT_TRUE(ended->phase.is<ScreenRead::Ended>());
    EXPECT_EQ(ended->id, began->id);
    ASSERT_TRUE(ended->phase.getIf<ScreenRead::Ended>()->_0);
    EXPECT_EQ(ended->phase.getIf<ScreenRead::Ended>()->_0->snapshotID, "vsnap_000000000002");
}

TEST_F(ObservingTest, AGuardedReadOfAHangingTreeAnswersFromAPictureAndRemembersTheSlowApp)
{
    coreOptions = shortTreeLimits(10ms);
    buildObserving(true);
    vision->answer = model::ElementSnapshot(
        "vsnap_000000000006", clock->now(), model::TreeSource::vision, {}, "com.example.mail", signInScreen());
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    session->emit(model::DeviceEvent::foregroundAppChanged("com.example.mail", clock->now()));
    waitFor([&] { return device->foreground().appID == "com.example.mail"; });
    auto hang = std::make_shared<testsupport::ScriptedGate>();
    session->setElementsHook([hang](bool) { hang->wait(); });
    const auto caps = device->capabilities();
    const ScreenReader screens(*engine);

    // The tree does not come within 100 ms: the picture answers, and the app is marked slow.
    const auto first = screens.readTree(*device, caps, true, false);
    EXPECT_EQ(first.snapshot.snapshotID, "vsnap_000000000006");
    EXPECT_EQ(first.note, "This app's screen took longer than 100 ms to read, so this screen comes from a picture.");
    EXPECT_TRUE(device->treeIsSlow(1800s));
    // The engine's own element read is answered the same way instead of waiting for the hanging tree.
    EXPECT_EQ(engine->elements(sim, true, reader).snapshotID, "vsnap_000000000006");

    // The slow app gets the shorter limit.
    const auto second = screens.readTree(*device, caps, true, false);
    EXPECT_EQ(second.note,
        "This app's screen was slow to read before and took longer than 50 ms again, so this screen comes from a "
        "picture.");

    // Once the hanging read has ended, long, the slow app is not read at all.
    hang->open();
    waitFor([&] { return device->treeTookLong(10ms, 120s).has_value(); });
    const auto reads = session->calls().elementReads.size();
    const auto third = screens.readTree(*device, caps, true, false);
    ASSERT_TRUE(third.note.has_value());
    EXPECT_TRUE(third.note->starts_with("This app's screen took ")) << *third.note;
    EXPECT_TRUE(third.note->ends_with(" to read last time, so this screen comes from a picture.")) << *third.note;
    EXPECT_EQ(third.snapshot.snapshotID, "vsnap_000000000006");
    EXPECT_EQ(session->calls().elementReads.size(), reads);

    // Plain reads (the full tree) have no limit and no note.
    const auto full = screens.readTree(*device, caps, false, false);
    EXPECT_EQ(full.note, std::nullopt);
    EXPECT_EQ(full.snapshot.source, model::TreeSource::accessibility);
}

TEST_F(ObservingTest, AGuardedReadThatSucceedsForgetsTheSlowMarkAndOneThatFailsTwiceSaysSo)
{
    coreOptions = shortTreeLimits(8s);
    buildObserving(true);
    vision->answer = model::ElementSnapshot(
        "vsnap_000000000007", clock->now(), model::TreeSource::vision, {}, "com.example.mail", signInScreen());
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    const auto caps = device->capabilities();
    const ScreenReader screens(*engine);

    screens.readTree(*device, caps, true, false);
    ASSERT_EQ(device->foreground().appID, "com.example.mail");
    device->markTreeSlow("com.example.mail", true);
    const auto read = screens.readTree(*device, caps, true, false);
    EXPECT_EQ(read.note, std::nullopt);
    EXPECT_EQ(read.snapshot.source, model::TreeSource::accessibility);
    EXPECT_FALSE(device->treeIsSlow(1800s));

    // Tree and picture both fail: the tree's code, both reasons, and a mark of the failed picture.
    session->setFailure(testsupport::ScriptedSession::Operation::elements,
        PexilError(PexilErrorCode::internalError, "the tree broke", false, std::nullopt));
    vision->failure = PexilError(PexilErrorCode::internalError, "no text found", false, std::nullopt);
    const auto error = refusalOf([&] { screens.readTree(*device, caps, true, false); });
    EXPECT_EQ(error,
        PexilError(PexilErrorCode::internalError,
            "This app's screen could not be read (the tree broke), and the picture of it failed too (no text found)",
            true, std::nullopt, { { "screenRead", "pictureFailed" } }));
}

TEST(ScreenReaderTest, SkipsDurationsAndNamedElementsFollowTheirRules)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(ScreenReader::treeSkip(false, true, 9s), std::nullopt);
    EXPECT_EQ(ScreenReader::treeSkip(true, false, std::nullopt), std::nullopt);
    EXPECT_EQ(ScreenReader::treeSkip(true, true, 9s), "The phone is still reading an earlier screen of this slow app");
    EXPECT_EQ(ScreenReader::treeSkip(true, false, 9700ms), "This app's screen took 9 s to read last time");

    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> durations { { 0ms, "0 ms" },
        { 750ms, "750 ms" }, { 999999us, "999 ms" }, { 1s, "1 s" }, { 10s, "10 s" }, { 2500ms, "2.5 s" } };
    for (const auto& [duration, words] : durations)
        EXPECT_EQ(ScreenReader::plain(duration), words) << words;

    auto root = element(ElementRole::other, "root", Rect::unit, "Root");
    root.children.push_back(element(ElementRole::text, "a", Rect::unit, "Inbox"));
    root.children.push_back(element(ElementRole::text, "b", Rect::unit, "", ""));
    root.children.push_back(element(ElementRole::text, "c", Rect::unit, "Hidden", std::nullopt, false));
    auto identified = element(ElementRole::button, "d", Rect::unit);
    identified.identifier = "compose";
    root.children.push_back(identified);
    const model::ElementSnapshot snapshot(
        "snap_1", model::HostTime {}, model::TreeSource::accessibility, {}, std::nullopt, root);
    EXPECT_EQ(ScreenReader::namedElements(snapshot), 2);
}

TEST_F(ObservingTest, AFailedPictureTreeIsTheReadsFailureAndEndsItsNotice)
{
    buildObserving(true, withoutTree());
    vision->failure = PexilError(PexilErrorCode::internalError, "no text found", false, std::nullopt);
    const auto device = appear("sim-1");
    auto reads = device->subscribeScreenReads();

    const auto error = refusalOf([&] { engine->elements(sim, true, reader); });

    EXPECT_EQ(error.message, "no text found");
    ASSERT_TRUE(reads.next());
    const auto ended = reads.next();
    ASSERT_TRUE(ended && ended->phase.is<ScreenRead::Ended>());
    EXPECT_EQ(ended->phase.getIf<ScreenRead::Ended>()->_0, std::nullopt);
}

TEST(ScreenReaderTest, ScrubbingRemovesOnlySecureValuesAtAnyDepth)
{
    // A secure field three levels down beside a text field showing the same value.
    auto tree = [](std::optional<std::string> pin) {
        auto deep = element(ElementRole::secureTextField, "pin", Rect::unit, "PIN", std::move(pin));
        for (int level = 0; level < 3; ++level) {
            auto parent = element(ElementRole::other, "g" + std::to_string(level), Rect::unit);
            parent.children.push_back(deep);
            deep = parent;
        }
        auto root = element(ElementRole::other, "root", Rect::unit);
        root.children.push_back(deep);
        root.children.push_back(element(ElementRole::textField, "code", Rect::unit, "Code", "1234"));
        return root;
    };

    EXPECT_EQ(ScreenReader::scrubbed(tree("1234")), tree(std::nullopt));
}

// Notifications

TEST_F(ObservingTest, NotificationsComeFromTheDevicesLogWithTheCallersFilters)
{
    buildObserving(false);
    const auto device = appear("sim-1");
    const auto session = sessionOf(device);
    const model::HostTime t0 = clock->now();
    const model::HostTime t1 { t0.nanoseconds + 1'000'000'000 };
    const std::vector<model::ObservedNotification> posted {
        { .appID = "com.example.mail", .title = "Old", .surface = "banner", .observedAt = t0 },
        { .appID = std::nullopt, .title = "System", .surface = "banner", .observedAt = t1 },
        { .appID = "com.example.mail", .title = "New", .surface = "banner", .observedAt = t1 },
    };
    for (const auto& notice : posted)
        session->emit(model::DeviceEvent::notificationObserved(notice));
    waitFor([&] { return device->notifications(std::nullopt, std::nullopt).size() == posted.size(); });

    EXPECT_EQ(engine->notifications(sim, std::nullopt, std::nullopt, reader), posted);
    EXPECT_EQ(engine->notifications(sim, t1, std::nullopt, reader), (std::vector { posted[1], posted[2] }));
    EXPECT_EQ(
        engine->notifications(sim, std::nullopt, "com.example.mail", reader), (std::vector { posted[0], posted[2] }));
}

// System boxes and screen apps

TEST_F(ObservingTest, AProbeReportsTheMaskedAlertTheAppInFrontAndTextOnlyWhenAPictureIsAskedAndReadable)
{
    const model::SystemAlert alert { "Card 4111 1111 1111 1111 was charged", { "OK" } };
    ASSERT_NE(alert.maskingSecrets(), alert);

    auto label = [](std::string id, Rect frame, std::optional<std::string> text, std::optional<std::string> value) {
        return element(ElementRole::text, std::move(id), frame, std::move(text), std::move(value), false);
    };
    auto pictureRoot = element(ElementRole::other, "v0", Rect::unit);
    pictureRoot.children.push_back(label("v1", Rect { { 10, 20 }, { 100, 40 } }, "Allow access?", std::nullopt));
    pictureRoot.children.push_back(label("v2", Rect { { 0, 0 }, { 2, 2 } }, std::nullopt, "42%"));
    pictureRoot.children.push_back(label("v3", Rect::unit, "", "hidden by the empty label"));
    const model::ElementSnapshot pictureTree(
        "vsnap_000000000003", model::HostTime {}, model::TreeSource::vision, {}, std::nullopt, pictureRoot);
    const std::vector<ScreenTextLine> lines { { "Allow access?", { 60, 40 } }, { "42%", { 1, 1 } } };

    struct Case {
        std::string name;
        bool hasAlert;
        bool picture;
        bool withVision;
        std::optional<model::PexilError> pictureFailure;
        std::optional<std::vector<ScreenTextLine>> expectedText;
        std::size_t picturesTaken;
    };
    const PexilError broken(PexilErrorCode::deviceBusy, "no picture now", true, std::nullopt);
    const std::vector<Case> cases {
        { "no picture asked", true, false, true, std::nullopt, std::nullopt, 0 },
        { "no picture hook", true, true, false, std::nullopt, std::nullopt, 0 },
        { "picture read", false, true, true, std::nullopt, lines, 1 },
        { "picture fails beside an alert", true, true, true, broken, std::nullopt, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        buildObserving(c.withVision);
        if (vision)
            vision->answer = pictureTree;
        const auto device = appear("sim-1");
        const auto session = sessionOf(device);
        session->setSystemAlert(c.hasAlert ? std::optional(alert) : std::nullopt);
        session->emit(model::DeviceEvent::foregroundAppChanged("com.example.maps", clock->now()));
        waitFor([&] { return device->foreground().appID == "com.example.maps"; });
        if (c.pictureFailure)
            session->setFailure(testsupport::ScriptedSession::Operation::screenshot, *c.pictureFailure);

        const auto probe = engine->systemBoxProbe(sim, c.picture, reader);

        EXPECT_EQ(probe.alert, c.hasAlert ? std::optional(alert.maskingSecrets()) : std::nullopt);
        EXPECT_EQ(probe.foregroundAppID, "com.example.maps");
        EXPECT_EQ(probe.screenText, c.expectedText);
        EXPECT_EQ(session->calls().screenshots.size(), c.picturesTaken);
        engine->shutdown();
    }
}

TEST_F(ObservingTest, AProbeNeverReadsASecretOffThePicture)
{
    buildObserving(true);
    // A hook that sets the root directly skips the snapshot's own masking.
    auto root = element(ElementRole::other, "v0", Rect::unit);
    root.children.push_back(element(ElementRole::text, "v1", Rect::unit, "4111 1111 1111 1111"));
    vision->answer.snapshotID = "vsnap_000000000004";
    vision->answer.source = model::TreeSource::vision;
    vision->answer.root = root;
    appear("sim-1");

    const auto probe = engine->systemBoxProbe(sim, true, reader);

    ASSERT_TRUE(probe.screenText);
    ASSERT_EQ(probe.screenText->size(), 1U);
    EXPECT_EQ(probe.screenText->front().text, model::hiddenText);
}

TEST_F(ObservingTest, AProbesPictureReadIsAnnouncedLikeEveryOtherPictureRead)
{
    for (const bool fails : { false, true }) {
        SCOPED_TRACE(fails ? "the picture fails" : "the picture is read");
        buildObserving(true);
        vision->answer = model::ElementSnapshot(
            "vsnap_000000000005", clock->now(), model::TreeSource::vision, {}, std::nullopt, signInScreen());
        const auto device = appear("sim-1");
        const auto session = sessionOf(device);
        session->setSystemAlert(model::SystemAlert { "Allow access?", { "OK" } });
        if (fails)
            session->setFailure(testsupport::ScriptedSession::Operation::screenshot,
                PexilError(PexilErrorCode::deviceBusy, "no picture now", true, std::nullopt));
        auto reads = device->subscribeScreenReads();

        engine->systemBoxProbe(sim, true, reader);

        const auto began = reads.next();
        ASSERT_TRUE(began && began->phase.is<ScreenRead::Began>());
        const auto ended = reads.next();
        ASSERT_TRUE(ended && ended->phase.is<ScreenRead::Ended>());
        EXPECT_EQ(ended->id, began->id);
        const auto& tree = ended->phase.getIf<ScreenRead::Ended>()->_0;
        if (fails) {
            EXPECT_EQ(tree, std::nullopt);
        } else {
            ASSERT_TRUE(tree.has_value());
            EXPECT_EQ(tree->snapshotID, "vsnap_000000000005");
        }
        engine->shutdown();
    }
}

TEST_F(ObservingTest, AProbeWithoutAnAlertFailsWithThePictureError)
{
    buildObserving(true);
    const auto session = sessionOf(appear("sim-1"));
    const PexilError broken(PexilErrorCode::deviceBusy, "no picture now", true, std::nullopt);
    session->setFailure(testsupport::ScriptedSession::Operation::screenshot, broken);

    const auto error = refusalOf([&] { engine->systemBoxProbe(sim, true, reader); });

    EXPECT_EQ(error.code, broken.code);
    EXPECT_EQ(error.message, broken.message);
    EXPECT_EQ(records().back().summary, "look for a system box");
    EXPECT_EQ(records().back().outcome, "failed:DEVICE_BUSY");
}

TEST_F(ObservingTest, AProbeOfAnUnconnectedDeviceAnswersWithoutAnAlert)
{
    buildObserving(true);
    driver->setConnectFailure(sim, PexilError(PexilErrorCode::deviceDisconnected, "cable out", true, std::nullopt));
    appear("sim-1");

    const auto probe = engine->systemBoxProbe(sim, false, reader);

    EXPECT_EQ(probe, SystemBoxProbe {});
}

TEST_F(ObservingTest, ScreenAppsAreTheSessionsAnswer)
{
    buildObserving(false);
    const auto session = sessionOf(appear("sim-1"));

    auto error = refusalOf([&] { engine->screenApps(sim, reader); });
    EXPECT_EQ(error.code, PexilErrorCode::capabilityUnsupported);
    EXPECT_EQ(error.message, "this phone's driver cannot tell which apps are on its screen");
    EXPECT_FALSE(error.retryable);

    const model::ScreenApps apps {
        .windows = { "com.example.mail", "com.example.maps" }, .active = { "com.example.mail" }, .notices = 1
    };
    session->setScreenApps(apps);
    EXPECT_EQ(engine->screenApps(sim, reader), apps);

    const PexilError broken(PexilErrorCode::deviceBusy, "runner restarting", true, std::nullopt);
    session->setFailure(testsupport::ScriptedSession::Operation::screenApps, broken);
    error = refusalOf([&] { engine->screenApps(sim, reader); });
    EXPECT_EQ(error.code, broken.code);
    EXPECT_EQ(error.message, broken.message);
}

// Every read

TEST_F(ObservingTest, EveryReadRefusesAnUnknownDeviceAndRecordsTheFailure)
{
    buildObserving(true);
    appear("sim-1");
    const model::DeviceID gone { "sim-9" };
    struct Case {
        std::string summary;
        std::function<void()> call;
    };
    const std::vector<Case> cases {
        { "observe the screen", [&] { engine->observe(gone, ReturnSpec::nothing(), reader); } },
        { "take a screenshot", [&] { engine->screenshot(gone, {}, reader); } },
        { "read the element tree", [&] { engine->elements(gone, true, reader); } },
        { "read observed notifications", [&] { engine->notifications(gone, std::nullopt, std::nullopt, reader); } },
        { "look for a system box", [&] { engine->systemBoxProbe(gone, true, reader); } },
        { "look for other apps on the screen", [&] { engine->screenApps(gone, reader); } },
    };
    for (const auto& c : cases) {
        const auto error = refusalOf(c.call);
        EXPECT_EQ(error.code, PexilErrorCode::deviceNotFound) << c.summary;
        EXPECT_EQ(error.message, "no device sim-9 is attached") << c.summary;
        ASSERT_FALSE(records().empty());
        EXPECT_EQ(records().back().summary, c.summary);
        EXPECT_EQ(records().back().outcome, "failed:DEVICE_NOT_FOUND");
    }
    EXPECT_EQ(vision->pictures(), 0);
}

} // namespace
} // namespace pexil::core
