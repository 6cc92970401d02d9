#include "PexilDriverAndroid/AndroidError.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/AgentWire.h"
#include "PexilPlatform/Cancellation.h"

namespace pexil::driverandroid {

using model::PexilError;
using model::PexilErrorCode;

namespace {

PexilError make(
    PexilErrorCode code, std::string message, bool retryable, std::optional<model::FixIt> fixIt = std::nullopt)
{
    return PexilError(code, std::move(message), retryable, std::move(fixIt));
}

PexilError fromADB(const adb::ADBError& error, const std::string& ctx)
{
    const std::string& m = error.message();
    switch (error.kind()) {
    case adb::ADBError::Kind::connectionRefused:
        return make(PexilErrorCode::deviceDisconnected, ctx + ": the adb server is not reachable (" + m + ")", true,
            model::FixIt { "android.adb.server", "Start the adb server" });
    case adb::ADBError::Kind::closed:
        return make(PexilErrorCode::actionFailed, ctx + ": the connection to the device closed (" + m + ")", true);
    case adb::ADBError::Kind::failed:
        if (m.find("unauthorized") != std::string::npos)
            return make(PexilErrorCode::notTrusted, ctx + ": the phone has not allowed USB debugging from this Mac",
                false,
                model::FixIt {
                    "android.usb-debugging.authorized", "Unlock the phone and tap Allow on the USB debugging prompt" });
        for (const char* word : { "not found", "offline", "no devices", "closed" })
            if (m.find(word) != std::string::npos)
                return make(PexilErrorCode::deviceDisconnected, ctx + ": " + m, true);
        return make(PexilErrorCode::actionFailed, ctx + ": " + m, false);
    case adb::ADBError::Kind::protocolViolation:
        return make(PexilErrorCode::internalError, ctx + ": " + m, false);
    case adb::ADBError::Kind::command:
        return make(PexilErrorCode::actionFailed, ctx + ": " + m, false);
    case adb::ADBError::Kind::timedOut:
        return make(PexilErrorCode::timeout, ctx + ": " + m, true);
    }
    return make(PexilErrorCode::internalError, ctx + ": " + error.description(), false);
}

PexilError fromAgent(const adb::AgentFailure& failure, const std::string& ctx)
{
    const std::string& code = failure.code();
    if (code == "no_field")
        return make(PexilErrorCode::actionFailed, ctx + ": no text field has focus", false);
    if (code == "keyboard_not_bound" || code == "no_session" || code == "no_listener")
        return make(PexilErrorCode::actionFailed, ctx + ": " + failure.message(), true);
    if (code == "not_pexil")
        return make(PexilErrorCode::actionFailed,
            ctx + ": the agent socket did not prove it is Pexil; another app may be imitating it", false);
    if (code == "no_key" || code == "unknown_action")
        return make(PexilErrorCode::capabilityUnsupported, ctx + ": " + failure.message(), false);
    return make(PexilErrorCode::actionFailed, ctx + ": " + failure.message(), false);
}

} // namespace

PexilError androidError(std::exception_ptr error, std::string_view context)
{
    const std::string ctx(context);
    try {
        std::rethrow_exception(error);
    } catch (const PexilError& pexil) {
        return pexil;
    } catch (const platform::CancellationError&) {
        return make(PexilErrorCode::cancelled, ctx + " was cancelled", false);
    } catch (const adb::ADBError& adbError) {
        return fromADB(adbError, ctx);
    } catch (const adb::AgentFailure& failure) {
        return fromAgent(failure, ctx);
    } catch (const std::exception& other) {
        return make(PexilErrorCode::internalError, ctx + ": " + other.what(), false);
    } catch (...) {
        return make(PexilErrorCode::internalError, ctx + ": unknown error", false);
    }
}

} // namespace pexil::driverandroid
