#include "PexilADB/EmulatorConsole.h"

#include "PexilADB/ADBError.h"
#include "PexilADB/ADBWire.h"
#include "PexilADB/ByteStream.h"
#include "PexilADB/TCPConnector.h"
#include "PexilPlatform/Text.h"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace pexil::adb {

namespace {

std::string shortest(double value)
{
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

std::vector<std::string> fields(std::string_view line)
{
    std::vector<std::string> result;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            result.emplace_back(line.substr(start, i - start));
    }
    return result;
}

bool startsWithNumber(std::string_view text)
{
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
    return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

bool isDateField(const std::string& field)
{
    if (platform::graphemeCount(field) != 10 || !startsWithNumber(field))
        return false;
    int pieces = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dash = field.find('-', start);
        if ((dash == std::string::npos ? field.size() : dash) > start)
            ++pieces;
        if (dash == std::string::npos)
            break;
        start = dash + 1;
    }
    return pieces == 3;
}

} // namespace

EmulatorConsole::EmulatorConsole(std::shared_ptr<ByteStream> stream)
    : stream_(std::move(stream))
{
}

EmulatorConsole::~EmulatorConsole() = default;

std::shared_ptr<EmulatorConsole> EmulatorConsole::connect(int port, const std::optional<std::string>& authToken,
    const std::filesystem::path& tokenFile, std::shared_ptr<const StreamConnector> connector)
{
    if (!connector) {
        // A serial's port beyond the TCP range addresses nothing.
        if (port <= 0 || port > 65535)
            throw ADBError::connectionRefused("bad port " + std::to_string(port));
        connector
            = std::make_shared<TCPConnector>("127.0.0.1", static_cast<std::uint16_t>(port), std::chrono::seconds(5));
    }
    auto stream = std::make_shared<ByteStream>(connector->connect());
    std::shared_ptr<EmulatorConsole> console(new EmulatorConsole(stream));
    try {
        console->start(authToken, tokenFile);
    } catch (...) {
        stream->close();
        throw;
    }
    return console;
}

void EmulatorConsole::start(const std::optional<std::string>& authToken, const std::filesystem::path& tokenFile)
{
    std::vector<std::string> greeting;
    {
        std::lock_guard lock(exchange_);
        greeting = readReply();
    }
    greeted_ = true;
    const bool needsToken = std::any_of(greeting.begin(), greeting.end(),
        [](const std::string& line) { return line.find("Authentication required") != std::string::npos; });
    if (!needsToken)
        return;
    std::string token;
    if (authToken) {
        token = *authToken;
    } else {
        std::ifstream file(tokenFile, std::ios::binary);
        std::stringstream contents;
        if (file)
            contents << file.rdbuf();
        if (!file)
            throw ADBError::command(
                "the emulator console needs the token in " + tokenFile.string() + ", which is not readable");
        token = platform::trimmingWhitespaceAndNewlines(platform::repairUTF8(contents.str()));
    }
    send("auth " + token, "auth <token>");
}

std::vector<std::string> EmulatorConsole::readReply()
{
    std::vector<std::string> lines;
    static const platform::Bytes lineFeed { '\n' };
    for (;;) {
        const std::optional<platform::Bytes> raw = stream_->readThrough(lineFeed);
        if (!raw)
            throw ADBError::closed(std::string("emulator console closed") + (greeted_ ? "" : " before its greeting"));
        const std::string line = platform::trimmingWhitespaceAndNewlines(decodeUTF8Lossy(*raw));
        if (line == "OK")
            return lines;
        if (line.rfind("KO", 0) == 0) {
            std::string_view reason = std::string_view(line).substr(2);
            while (!reason.empty() && (reason.front() == ':' || reason.front() == ' '))
                reason.remove_prefix(1);
            while (!reason.empty() && (reason.back() == ':' || reason.back() == ' '))
                reason.remove_suffix(1);
            throw ADBError::command(reason.empty() ? "KO" : std::string(reason));
        }
        if (!line.empty())
            lines.push_back(line);
    }
}

std::vector<std::string> EmulatorConsole::send(std::string_view command)
{
    return send(command, command);
}

std::vector<std::string> EmulatorConsole::send(std::string_view command, std::string_view redacted)
{
    if (command.find_first_of("\r\n") != std::string_view::npos)
        throw ADBError::protocolViolation("a console command may not contain a line break");
    std::lock_guard lock(exchange_);
    stream_->write(std::string(command) + "\n");
    try {
        return readReply();
    } catch (const ADBError& error) {
        if (error.kind() != ADBError::Kind::command)
            throw;
        throw ADBError::command("emulator console \"" + std::string(redacted) + "\": " + error.message());
    }
}

void EmulatorConsole::close() noexcept
{
    stream_->close();
}

std::string EmulatorConsole::avdName()
{
    const std::vector<std::string> lines = send("avd name");
    if (lines.empty() || lines.back().empty())
        throw ADBError::protocolViolation("avd name returned nothing");
    return lines.back();
}

std::string EmulatorConsole::number(double value)
{
    std::string text = fmt::format("{:.7f}", value);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text;
}

void EmulatorConsole::geoFix(double latitude, double longitude, std::optional<double> altitude)
{
    if (!(std::fabs(latitude) <= 90 && std::fabs(longitude) <= 180))
        throw ADBError::command(
            "latitude " + shortest(latitude) + ", longitude " + shortest(longitude) + " is not a place on Earth");
    std::string command = "geo fix " + number(longitude) + " " + number(latitude);
    if (altitude)
        command += " " + number(*altitude);
    send(command);
}

std::string EmulatorConsole::snapshotName(const std::string& name)
{
    const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.';
    });
    if (!valid)
        throw ADBError::command("snapshot names use letters, digits, '-', '_' and '.' only: " + name);
    return name;
}

void EmulatorConsole::saveSnapshot(const std::string& name)
{
    send("avd snapshot save " + snapshotName(name));
}

void EmulatorConsole::loadSnapshot(const std::string& name)
{
    send("avd snapshot load " + snapshotName(name));
}

void EmulatorConsole::deleteSnapshot(const std::string& name)
{
    send("avd snapshot delete " + snapshotName(name));
}

std::vector<EmulatorSnapshot> EmulatorConsole::listSnapshots()
{
    return parseSnapshots(send("avd snapshot list"));
}

std::vector<EmulatorSnapshot> EmulatorConsole::parseSnapshots(const std::vector<std::string>& lines)
{
    std::vector<EmulatorSnapshot> snapshots;
    bool begun = false;
    for (const std::string& line : lines) {
        if (line.rfind("ID", 0) == 0) {
            begun = true;
            continue;
        }
        if (!begun)
            continue;
        const std::vector<std::string> row = fields(line);
        if (row.size() < 2 || row[0].rfind("There", 0) == 0)
            continue;
        EmulatorSnapshot snapshot { .name = row[1] };
        std::optional<std::size_t> dateAt;
        for (std::size_t k = 2; k < row.size() && !dateAt; ++k)
            if (isDateField(row[k]))
                dateAt = k;
        if (dateAt) {
            std::string size;
            for (std::size_t k = 2; k < *dateAt; ++k)
                size += (k > 2 ? " " : "") + row[k];
            if (!size.empty())
                snapshot.size = size;
            snapshot.date = row[*dateAt] + (*dateAt + 1 < row.size() ? " " + row[*dateAt + 1] : "");
        } else if (row.size() > 2) {
            snapshot.size = row[2];
        }
        snapshots.push_back(std::move(snapshot));
    }
    return snapshots;
}

} // namespace pexil::adb
