#pragma once

#include "PexilADB/RawByteStream.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::adb {

class ByteStream;

/// One entry of an emulator's snapshot list.
struct EmulatorSnapshot {
    std::string name;
    std::optional<std::string> size;
    std::optional<std::string> date;

    bool operator==(const EmulatorSnapshot&) const = default;
};

/// An Android emulator's text console: one command line out, reply lines ending in "OK" or "KO: reason" back.
/// Exchanges run one at a time; close() ends a pending one at once.
class EmulatorConsole {
public:
    /// Opens the console (127.0.0.1:port, 5 s, unless a connector is given), reads the greeting and authenticates
    /// when asked, with `authToken` or the trimmed contents of `tokenFile`.
    static std::shared_ptr<EmulatorConsole> connect(int port, const std::optional<std::string>& authToken,
        const std::filesystem::path& tokenFile, std::shared_ptr<const StreamConnector> connector = nullptr);

    ~EmulatorConsole();
    EmulatorConsole(const EmulatorConsole&) = delete;
    EmulatorConsole& operator=(const EmulatorConsole&) = delete;

    /// The reply's content lines; ADBError::command "emulator console \"<command>\": <reason>" for a KO.
    std::vector<std::string> send(std::string_view command);
    void close() noexcept;

    std::string avdName();
    void geoFix(double latitude, double longitude, std::optional<double> altitude = std::nullopt);
    void saveSnapshot(const std::string& name);
    void loadSnapshot(const std::string& name);
    void deleteSnapshot(const std::string& name);
    std::vector<EmulatorSnapshot> listSnapshots();

    /// Seven digits after the point, trailing zeros and a bare point removed.
    static std::string number(double value);
    /// The name unchanged when made of letters, digits and "-_."; else ADBError::command.
    static std::string snapshotName(const std::string& name);
    static std::vector<EmulatorSnapshot> parseSnapshots(const std::vector<std::string>& lines);

private:
    explicit EmulatorConsole(std::shared_ptr<ByteStream> stream);
    void start(const std::optional<std::string>& authToken, const std::filesystem::path& tokenFile);
    std::vector<std::string> send(std::string_view command, std::string_view redacted);
    std::vector<std::string> readReply();

    const std::shared_ptr<ByteStream> stream_;
    // One exchange at a time: held from writing a command until its reply is read.
    std::mutex exchange_;
    std::atomic<bool> greeted_ = false;
};

} // namespace pexil::adb
