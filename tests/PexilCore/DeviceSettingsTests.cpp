#include "PexilCore/DeviceManager/DeviceSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace pexil::core {
namespace {

using model::DeviceID;
using model::DeviceKind;
using model::DriverKind;
using model::PexilError;
using model::PexilErrorCode;
using model::Platform;

/// A real iPhone, free, with the choice of the two iOS drivers.
DeviceInfo iPhone()
{
    DeviceInfo view;
    view.descriptor.id = DeviceID { "ios:A1" };
    view.descriptor.name = "Ann's iPhone";
    view.descriptor.kind = DeviceKind::physical;
    view.state = DeviceState::ready;
    view.driverChoices = { DriverKind::iosDeveloper, DriverKind::iosZeroSetup };
    return view;
}

DeviceInfo simulator()
{
    DeviceInfo view;
    view.descriptor.id = DeviceID { "ios:SIM" };
    view.descriptor.name = "iPhone 15 Simulator";
    view.descriptor.kind = DeviceKind::simulator;
    view.state = DeviceState::ready;
    return view;
}

/// The refusal thrown by `body`, checked to be not retryable and plain; a test failure when nothing is thrown.
PexilError refusalOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const PexilError& error) {
        EXPECT_FALSE(error.retryable);
        EXPECT_FALSE(error.fixIt.has_value());
        EXPECT_TRUE(error.details.empty());
        return error;
    }
    ADD_FAILURE() << "nothing was refused";
    return {};
}

void expectRefusal(const std::function<void()>& body, PexilErrorCode code, const std::string& message)
{
    const PexilError error = refusalOf(body);
    EXPECT_EQ(error.code, code);
    EXPECT_EQ(error.message, message);
}

TEST(ServingSlot, PrefersRichestThenLowestSlotWithinTheChosenKind)
{
    struct Case {
        std::map<int, DriverKind> candidates;
        std::optional<DriverKind> chosen;
        std::optional<int> expected;
    };
    const Case cases[] = {
        { {}, std::nullopt, std::nullopt },
        { {}, DriverKind::iosDeveloper, std::nullopt },
        { { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } }, std::nullopt, 1 },
        { { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } }, DriverKind::iosZeroSetup, 0 },
        // A chosen kind that no candidate has falls back to the richest.
        { { { 0, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper } }, DriverKind::androidDevice, 1 },
        { { { 2, DriverKind::androidDevice }, { 1, DriverKind::androidEmulator } }, std::nullopt, 1 },
        { { { 3, DriverKind::androidDevice }, { 2, DriverKind::androidEmulator } }, std::nullopt, 2 },
        { { { 0, DriverKind::remote }, { 4, DriverKind::iosZeroSetup } }, std::nullopt, 4 },
        { { { 0, DriverKind::remote }, { 1, DriverKind::iosSimulator } }, std::nullopt, 1 },
        // Two candidates of the chosen kind: the lower slot.
        { { { 5, DriverKind::iosZeroSetup }, { 1, DriverKind::iosDeveloper }, { 3, DriverKind::iosZeroSetup } },
            DriverKind::iosZeroSetup, 3 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(servingSlot(c.candidates, c.chosen), c.expected)
            << c.candidates.size() << " candidates, chosen " << (c.chosen ? rawValue(*c.chosen) : "none");
    }
}

TEST(DriverChoices, OnlyARealIPhoneHasAChoice)
{
    const std::vector<DriverKind> ios = { DriverKind::iosDeveloper, DriverKind::iosZeroSetup };
    EXPECT_EQ(driverChoices(Platform::ios, DeviceKind::physical), ios);
    for (const auto& [kind, raw] : model::DeviceKindRawValues.cases()) {
        EXPECT_TRUE(driverChoices(Platform::android, kind).empty()) << raw;
        if (kind != DeviceKind::physical) {
            EXPECT_TRUE(driverChoices(Platform::ios, kind).empty()) << raw;
        }
    }
}

TEST(SoundOnPhone, ReplacesAndAnswersFromTheSharedSet)
{
    SoundOnPhone sound({ DeviceID { "ios:A" } });
    EXPECT_TRUE(sound.contains(DeviceID { "ios:A" }));
    EXPECT_FALSE(sound.contains(DeviceID { "ios:B" }));
    sound.replace({ DeviceID { "ios:B" } });
    EXPECT_EQ(sound.all(), std::set<DeviceID> { DeviceID { "ios:B" } });
    EXPECT_FALSE(sound.contains(DeviceID { "ios:A" }));
}

TEST(KeepTable, SavesOnlyAChangedTableAndKeepsItOnlyWhenSaved)
{
    using Table = std::set<DeviceID>;
    const Table before = { DeviceID { "ios:A" } };
    const Table after = { DeviceID { "ios:A" }, DeviceID { "ios:B" } };

    int calls = 0;
    Table received;
    const std::function<void(const Table&)> recording = [&](const Table& table) {
        ++calls;
        received = table;
    };

    Table kept = before;
    keepTable(kept, before, recording, "the sound did not change");
    EXPECT_EQ(calls, 0) << "an unchanged table is not saved";
    EXPECT_EQ(kept, before);

    keepTable(kept, after, recording, "the sound did not change");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(received, after);
    EXPECT_EQ(kept, after);

    // Without a callback the change is kept in memory only.
    kept = before;
    keepTable(kept, after, std::function<void(const Table&)> {}, "the sound did not change");
    EXPECT_EQ(kept, after);
}

TEST(KeepTable, AFailedSaveRefusesWithTheErrorAndChangesNothing)
{
    using Table = std::map<DeviceID, bool>;
    const Table before = { { DeviceID { "ios:A" }, true } };
    const Table after = { { DeviceID { "ios:A" }, false } };
    struct Case {
        std::function<void(const Table&)> save;
        std::string description;
    };
    const Case cases[] = {
        { [](const Table&) { throw std::runtime_error("disk full"); }, "disk full" },
        { [](const Table&) { throw PexilError(PexilErrorCode::internalError, "locked file", false, std::nullopt); },
            "locked file" },
        { [](const Table&) { throw 7; }, "unknown error" },
    };
    for (const Case& c : cases) {
        Table kept = before;
        expectRefusal([&] { keepTable(kept, after, c.save, notSavedPrefix(DeviceSetting::use, "Ann's iPhone")); },
            PexilErrorCode::internalError,
            "nothing changed for Ann's iPhone: the engine settings could not be saved (" + c.description + ")");
        EXPECT_EQ(kept, before);
    }
}

TEST(KeepTable, EachSettingHasItsOwnNotSavedSentence)
{
    const std::pair<DeviceSetting, std::string> cases[] = {
        { DeviceSetting::chosenDriver, "the driver of Ann did not change" },
        { DeviceSetting::soundOnMac, "the sound did not change" },
        { DeviceSetting::sleepWhenIdle, "idle sleep did not change" },
        { DeviceSetting::passcodeVaultID, "the passcode setting did not change" },
        { DeviceSetting::soundOnPhone, "the sound did not change" },
        { DeviceSetting::use, "nothing changed for Ann" },
    };
    for (const auto& [setting, prefix] : cases) {
        EXPECT_EQ(notSavedPrefix(setting, "Ann"), prefix);
    }
    EXPECT_EQ(settingsNotSaved("idle sleep did not change", "no space").message,
        "idle sleep did not change: the engine settings could not be saved (no space)");
}

TEST(KeptTables, SetAndClearTheEntryOfOnePhone)
{
    const DeviceID a { "ios:A" };
    const DeviceID b { "ios:B" };

    EXPECT_EQ(withChosenDriver({ { b, DriverKind::iosDeveloper } }, a, DriverKind::iosZeroSetup),
        (std::map<DeviceID, DriverKind> { { a, DriverKind::iosZeroSetup }, { b, DriverKind::iosDeveloper } }));
    EXPECT_EQ(
        withChosenDriver({ { a, DriverKind::iosZeroSetup } }, a, std::nullopt), (std::map<DeviceID, DriverKind> {}));

    // The Mac table lists the muted phones: sound on the Mac removes the phone.
    EXPECT_EQ(withSoundOnMac({ a, b }, a, true), std::set<DeviceID> { b });
    EXPECT_EQ(withSoundOnMac({ b }, a, false), (std::set<DeviceID> { a, b }));
    // The sleep table lists the phones allowed to sleep.
    EXPECT_EQ(withSleepWhenIdle({ b }, a, true), (std::set<DeviceID> { a, b }));
    EXPECT_EQ(withSleepWhenIdle({ a, b }, a, false), std::set<DeviceID> { b });
    EXPECT_EQ(withSoundOnPhone({}, a, true), std::set<DeviceID> { a });
    EXPECT_EQ(withSoundOnPhone({ a }, a, false), std::set<DeviceID> {});

    const std::map<DeviceID, std::string> vault = { { a, "item-1" } };
    EXPECT_EQ(withPasscodeVaultID({}, a, "item-1"), vault);
    EXPECT_EQ(withPasscodeVaultID(vault, a, ""), (std::map<DeviceID, std::string> {}));
    EXPECT_EQ(withPasscodeVaultID(vault, a, std::nullopt), (std::map<DeviceID, std::string> {}));

    EXPECT_EQ(withUse({}, a, model::UseAnswer::dontUse), (std::map<DeviceID, bool> { { a, false } }));
    EXPECT_EQ(withUse({ { a, false } }, a, model::UseAnswer::use), (std::map<DeviceID, bool> { { a, true } }));
}

TEST(InUseReason, NamesTheHolderBeforeAnAction)
{
    DeviceInfo view = iPhone();
    EXPECT_EQ(inUseReason(view), std::nullopt);

    view.state = DeviceState::busy;
    EXPECT_EQ(inUseReason(view), "an action is running on it");

    view.leasedBy = "Build agent";
    EXPECT_EQ(inUseReason(view), "Build agent is using it");

    // Only the state tells of an action: a locked phone with one in flight reads locked.
    view = iPhone();
    view.state = DeviceState::locked;
    EXPECT_EQ(inUseReason(view), std::nullopt);
}

TEST(CheckDriverChoice, RefusesKindsOutsideTheChoicesBeforeTheUser)
{
    DeviceInfo phone = iPhone();
    EXPECT_NO_THROW(checkDriverChoice(phone, DriverKind::iosZeroSetup));
    EXPECT_NO_THROW(checkDriverChoice(phone, std::nullopt));
    expectRefusal([&] { checkDriverChoice(phone, DriverKind::iosSimulator); }, PexilErrorCode::invalidRequest,
        "Ann's iPhone cannot use the Simulator driver");

    const DeviceInfo sim = simulator();
    EXPECT_NO_THROW(checkDriverChoice(sim, std::nullopt));
    expectRefusal([&] { checkDriverChoice(sim, DriverKind::iosSimulator); }, PexilErrorCode::invalidRequest,
        "iPhone 15 Simulator has one driver; there is no other to choose");

    phone.leasedBy = "Build agent";
    phone.state = DeviceState::busy;
    expectRefusal([&] { checkDriverChoice(phone, DriverKind::remote); }, PexilErrorCode::invalidRequest,
        "Ann's iPhone cannot use the Remote driver");
    expectRefusal([&] { checkDriverChoice(phone, DriverKind::iosDeveloper); }, PexilErrorCode::deviceLeased,
        "the driver of Ann's iPhone cannot change while Build agent is using it; stop it or hand it back first");
    expectRefusal([&] { checkDriverChoice(phone, std::nullopt); }, PexilErrorCode::deviceLeased,
        "the driver of Ann's iPhone cannot change while Build agent is using it; stop it or hand it back first");
}

TEST(CheckSoundOnPhone, TurningOnNeedsTheSettingShownAndAFreePhone)
{
    DeviceInfo phone = iPhone();
    EXPECT_NO_THROW(checkSoundOnPhone(phone, false));
    expectRefusal([&] { checkSoundOnPhone(phone, true); }, PexilErrorCode::capabilityUnsupported,
        "Ann's iPhone can't play its sound on the phone while Pexil uses it: Pexil needs the cable picture to use "
        "it with this driver. To keep its sound on the phone, choose Don't use with Pexil");

    phone.soundOnPhone = false;
    EXPECT_NO_THROW(checkSoundOnPhone(phone, true));
    phone.state = DeviceState::busy;
    expectRefusal([&] { checkSoundOnPhone(phone, true); }, PexilErrorCode::deviceLeased,
        "the picture of Ann's iPhone can't change while an action is running on it; stop it or hand it back first");
    expectRefusal([&] { checkSoundOnPhone(phone, false); }, PexilErrorCode::deviceLeased,
        "the picture of Ann's iPhone can't change while an action is running on it; stop it or hand it back first");
}

TEST(CheckUse, DontUseOnlyForAFreeRealPhone)
{
    DeviceInfo sim = simulator();
    sim.state = DeviceState::busy;
    EXPECT_NO_THROW(checkUse(sim, model::UseAnswer::use));
    // The kind is tested before the user.
    expectRefusal([&] { checkUse(sim, model::UseAnswer::dontUse); }, PexilErrorCode::invalidRequest,
        "Pexil always uses iPhone 15 Simulator: only a real phone or tablet can be left alone");

    DeviceInfo phone = iPhone();
    EXPECT_NO_THROW(checkUse(phone, model::UseAnswer::dontUse));
    phone.state = DeviceState::busy;
    EXPECT_NO_THROW(checkUse(phone, model::UseAnswer::use));
    expectRefusal([&] { checkUse(phone, model::UseAnswer::dontUse); }, PexilErrorCode::deviceLeased,
        "Pexil cannot stop using Ann's iPhone while an action is running on it; stop it or hand it back first");
}

TEST(UsableDescriptors, LeavesOutMarkedPhonesAndKeepsTheOrder)
{
    std::vector<DeviceInfo> views;
    for (const char* id : { "ios:C", "ios:A", "ios:D", "ios:B" }) {
        DeviceInfo view = iPhone();
        view.descriptor.id = DeviceID { id };
        views.push_back(view);
    }
    views[1].notInUse = model::NotInUse::off;
    views[2].notInUse = model::NotInUse::new_;

    std::vector<DeviceID> usable;
    for (const auto& descriptor : usableDescriptors(views)) {
        usable.push_back(descriptor.id);
    }
    EXPECT_EQ(usable, (std::vector<DeviceID> { DeviceID { "ios:C" }, DeviceID { "ios:B" } }));
}

} // namespace
} // namespace pexil::core
