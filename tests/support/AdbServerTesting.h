#pragma once

// Fixtures for tests that run through a real adb server on a private port to fake phones.

#include "PexilADB/ADBClient.h"
#include "PexilADB/ADBDevice.h"
#include "PexilADB/TCPConnector.h"
#include "support/FakePhone.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace pexil::testsupport {

/// A real adb server on a private port and a client of it; skipped where adb is not installed.
class AdbServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!AdbServer::available())
            GTEST_SKIP() << "adb is not installed";
        server_ = std::make_unique<AdbServer>();
        client_.emplace(std::make_shared<adb::TCPConnector>("127.0.0.1", server_->port(), std::chrono::seconds(5)));
    }

    /// What the server lists for `serial`, if anything.
    std::optional<adb::ADBDevice> listed(const std::string& serial) const
    {
        for (const adb::ADBDevice& device : client_->devices())
            if (device.serial == serial)
                return device;
        return std::nullopt;
    }

    /// Attaches `phone` and waits until the server lists it as a ready device.
    void attach(const FakePhone& phone)
    {
        server_->attach(phone);
        waitFor([&] {
            const auto device = listed(phone.serial());
            return device && device->state == adb::ADBDevice::State("device");
        });
    }

    std::unique_ptr<AdbServer> server_;
    std::optional<adb::ADBClient> client_;
};

namespace detail {
/// Holds the phone in a base of its own, so that it outlives the server and client it is attached to.
struct PhoneHolder {
    FakePhone phone_;
};
} // namespace detail

/// An adb server with one fake phone attached and ready.
class AttachedPhoneTest : protected detail::PhoneHolder, public AdbServerTest {
protected:
    void SetUp() override
    {
        AdbServerTest::SetUp();
        if (!IsSkipped())
            attach(phone_);
    }
};

} // namespace pexil::testsupport
