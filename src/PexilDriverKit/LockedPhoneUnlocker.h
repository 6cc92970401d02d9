#pragma once

#include "PexilModel/DeviceIdentity.h"
#include "PexilModel/PexilError.h"
#include "PexilPlatform/Bytes.h"

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace pexil::driverkit {

/// What an attempt to unlock a locked phone with its saved passcode came to.
struct PasscodeUnlockOutcome {
    /// The passcode was typed.
    struct Typed {
        static constexpr std::string_view caseName = "typed";
        bool operator==(const Typed&) const = default;
    };
    /// No passcode is saved for the phone, or there is no way to type it.
    struct NotConfigured {
        static constexpr std::string_view caseName = "notConfigured";
        bool operator==(const NotConfigured&) const = default;
    };
    /// The attempt went wrong; the error says why.
    struct Failed {
        static constexpr std::string_view caseName = "failed";
        model::PexilError _0;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Typed, NotConfigured, Failed> value;

    static PasscodeUnlockOutcome typed() { return { Typed {} }; }
    static PasscodeUnlockOutcome notConfigured() { return { NotConfigured {} }; }
    static PasscodeUnlockOutcome failed(model::PexilError error) { return { Failed { std::move(error) } }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const PasscodeUnlockOutcome&) const = default;
};

/// What answering a passcode box on the screen came to.
struct PasscodeBoxOutcome {
    /// No passcode box is on the screen.
    struct NotShown {
        static constexpr std::string_view caseName = "notShown";
        bool operator==(const NotShown&) const = default;
    };
    /// No passcode is saved for the phone, or there is no way to type it.
    struct NotConfigured {
        static constexpr std::string_view caseName = "notConfigured";
        bool operator==(const NotConfigured&) const = default;
    };
    /// The passcode was typed into the box.
    struct Answered {
        static constexpr std::string_view caseName = "answered";
        bool operator==(const Answered&) const = default;
    };
    /// The unlocker declined to answer this box.
    struct Refused {
        static constexpr std::string_view caseName = "refused";
        bool operator==(const Refused&) const = default;
    };
    /// The attempt went wrong; the error says why.
    struct Failed {
        static constexpr std::string_view caseName = "failed";
        model::PexilError _0;
        bool operator==(const Failed&) const = default;
    };

    std::variant<NotShown, NotConfigured, Answered, Refused, Failed> value;

    static PasscodeBoxOutcome notShown() { return { NotShown {} }; }
    static PasscodeBoxOutcome notConfigured() { return { NotConfigured {} }; }
    static PasscodeBoxOutcome answered() { return { Answered {} }; }
    static PasscodeBoxOutcome refused() { return { Refused {} }; }
    static PasscodeBoxOutcome failed(model::PexilError error) { return { Failed { std::move(error) } }; }

    template <class Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <class Case> const Case* getIf() const { return std::get_if<Case>(&value); }

    bool operator==(const PasscodeBoxOutcome&) const = default;
};

/// Unlocks a phone with its saved passcode. Never throws: trouble comes back as the failed case of an outcome.
/// Called from many tasks at once.
class LockedPhoneUnlocker {
public:
    /// Gives the screen as encoded image bytes, or nothing when no picture can be had; true asks for a fresh
    /// picture rather than the latest one. Valid only during the call it is passed to.
    using Picture = std::function<std::optional<platform::Bytes>(bool fresh)>;

    virtual ~LockedPhoneUnlocker() = default;

    /// Types the phone's saved passcode to unlock the locked phone.
    virtual PasscodeUnlockOutcome unlock(const model::DeviceID& device) = 0;
    /// Whether a passcode is saved for the phone and can be typed; false by default.
    virtual bool canUnlock(const model::DeviceID& device);
    /// Looks at the screen through `picture` and, when the phone shows a box asking for its passcode, types the
    /// saved passcode into it. The default answers notConfigured without looking.
    virtual PasscodeBoxOutcome answerPasscodeBox(const model::DeviceID& device, const Picture& picture);
    /// Reports that a typed passcode did not unlock the phone. The default does nothing.
    virtual void passcodeDidNotWork(const model::DeviceID& device);
};

} // namespace pexil::driverkit
