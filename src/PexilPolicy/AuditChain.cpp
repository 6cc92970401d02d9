#include "PexilPolicy/AuditChain.h"

#include "PexilPlatform/Crypto.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace pexil::policy {

void to_json(platform::JSON& json, const AuditEntry& entry)
{
    platform::encodeFields(json, entry);
}

void from_json(const platform::JSON& json, AuditEntry& entry)
{
    platform::decodeFields(platform::JSONReader(json), entry);
}

AuditCheckpoint AuditCheckpoint::genesis()
{
    return { 0, AuditChain::genesisHash() };
}

void to_json(platform::JSON& json, const AuditCheckpoint& checkpoint)
{
    platform::encodeFields(json, checkpoint);
}

void from_json(const platform::JSON& json, AuditCheckpoint& checkpoint)
{
    platform::decodeFields(platform::JSONReader(json), checkpoint);
}

const std::string& AuditChain::genesisHash()
{
    static const std::string hash(64, '0');
    return hash;
}

std::int64_t AuditChain::wallMilliseconds(const platform::Date& date)
{
    const double milliseconds = date.timeIntervalSince1970() * 1000.0;
    if (!std::isfinite(milliseconds))
        return milliseconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    // Beyond the signed 64-bit range, the nearest end of the range stands in.
    if (milliseconds >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (milliseconds <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return std::llround(milliseconds);
}

namespace {

// Length-prefixed: the byte count in decimal, ":", the bytes, ";".
void appendField(std::string& out, std::string_view text)
{
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, text.size());
    (void)error;
    out.append(digits, end);
    out += ':';
    out.append(text);
    out += ';';
}

template <class Integer> std::string_view decimal(Integer value, char (&buffer)[24])
{
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error;
    return std::string_view(buffer, static_cast<std::size_t>(end - buffer));
}

std::string hex(const platform::SHA256Digest& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    return text;
}

// The scopes in the order of their raw values, worked out once.
const std::vector<Scope>& scopesByRawValue()
{
    static const std::vector<Scope> order = [] {
        std::vector<Scope> scopes;
        for (const auto& [scope, raw] : ScopeRawValues.cases())
            scopes.push_back(scope);
        std::sort(scopes.begin(), scopes.end(), [](Scope a, Scope b) { return rawValue(a) < rawValue(b); });
        return scopes;
    }();
    return order;
}

void appendHashInput(std::string& input, const AuditEntry& entry)
{
    char buffer[24];
    appendField(input, "pexil-audit-v1");
    appendField(input, entry.id);
    appendField(input, decimal(entry.at.nanoseconds, buffer));
    appendField(input, decimal(AuditChain::wallMilliseconds(entry.wallTime), buffer));
    const Actor& actor = entry.actor;
    appendField(input, rawValue(actor.kind));
    appendField(input, actor.id);
    appendField(input, actor.displayName);
    thread_local std::string list;
    list.clear();
    for (const Scope scope : scopesByRawValue()) {
        if (!actor.scopes.contains(scope))
            continue;
        if (!list.empty())
            list += ',';
        list += rawValue(scope);
    }
    appendField(input, list);
    appendField(input, actor.policyProfile);
    appendField(input, actor.viaRelay ? "relay" : "local");
    if (!actor.deviceIDs) {
        appendField(input, "*");
    } else {
        // Code-point order of UTF-8 text is its byte order.
        std::vector<std::string_view> devices;
        for (const auto& device : *actor.deviceIDs)
            devices.push_back(device.rawValue);
        std::sort(devices.begin(), devices.end());
        list.clear();
        for (const auto device : devices) {
            if (!list.empty())
                list += ',';
            list += device;
        }
        appendField(input, list);
    }
    appendField(input, actor.taskID ? std::string_view(*actor.taskID) : std::string_view());
    appendField(input, rawValue(entry.operation));
    appendField(input, entry.deviceID ? std::string_view(entry.deviceID->rawValue) : std::string_view());
    appendField(input, entry.summary);
    appendField(input, entry.outcome);
    appendField(input, entry.approvalID ? std::string_view(*entry.approvalID) : std::string_view());
    appendField(input, entry.screenshotID ? std::string_view(*entry.screenshotID) : std::string_view());
    if (entry.gate) {
        appendField(input, "gate");
        std::string timing(decimal(entry.gate->waitedMs, buffer));
        timing += ',';
        timing += decimal(entry.gate->heldMs, buffer);
        appendField(input, timing);
    }
    appendField(input, entry.previousHash);
}

} // namespace

std::string AuditChain::hashInput(const AuditEntry& entry)
{
    std::string input;
    appendHashInput(input, entry);
    return input;
}

std::string AuditChain::hash(const AuditEntry& entry)
{
    return hex(platform::sha256(hashInput(entry)));
}

AuditVerification AuditChain::verify(
    const std::vector<AuditEntry>& entries, const AuditCheckpoint& from, const std::optional<AuditCheckpoint>& head)
{
    AuditVerification result;
    std::set<std::string> seen;
    std::string expectedPrevious = from.hash;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const AuditEntry& entry = entries[i];
        const auto index = static_cast<std::int64_t>(i);
        if (!seen.insert(entry.id).second)
            result.problems.push_back(AuditVerification::DuplicateID { index, entry.id });
        if (entry.previousHash != expectedPrevious)
            result.problems.push_back(AuditVerification::BrokenLink { index, entry.id });
        if (hash(entry) != entry.hash)
            result.problems.push_back(AuditVerification::HashMismatch { index, entry.id });
        expectedPrevious = entry.hash;
    }
    if (head) {
        const AuditCheckpoint end { from.count + static_cast<std::int64_t>(entries.size()),
            entries.empty() ? from.hash : entries.back().hash };
        if (!(end == *head))
            result.problems.push_back(AuditVerification::HeadMismatch { *head, end });
    }
    return result;
}

std::string AuditJSONLines::encodeLine(const AuditEntry& entry)
{
    platform::JSON json = entry;
    const double milliseconds = entry.wallTime.timeIntervalSince1970() * 1000.0;
    const std::int64_t whole = AuditChain::wallMilliseconds(entry.wallTime);
    // A date keeps about a tenth of a microsecond: closer than a microsecond to a whole millisecond is one.
    if (std::abs(milliseconds - static_cast<double>(whole)) < 1e-3)
        json["wallTime"] = whole;
    else
        json["wallTime"] = milliseconds;
    return platform::dumpSortedKeys(json);
}

platform::Bytes AuditJSONLines::encode(const std::vector<AuditEntry>& entries)
{
    std::string text;
    for (const auto& entry : entries) {
        text += encodeLine(entry);
        text += '\n';
    }
    return platform::Bytes(text.begin(), text.end());
}

std::vector<AuditEntry> AuditJSONLines::decode(const platform::Bytes& bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::vector<AuditEntry> entries;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (!line.empty()) {
            platform::JSON json = platform::parseJSON(line);
            const platform::JSONReader reader(json);
            reader.expectObject();
            const double milliseconds = reader.required<double>("wallTime");
            json["wallTime"] = platform::Date::fromTimeIntervalSince1970(milliseconds / 1000.0);
            entries.push_back(platform::JSONReader(json).as<AuditEntry>());
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return entries;
}

} // namespace pexil::policy
