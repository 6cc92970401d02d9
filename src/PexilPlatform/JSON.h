#pragma once

// JSON coding in the manner of Swift's Codable: strict reading that names the path of every failure,
// writing in declaration order, and the synthesized shapes of enumerations.
//
// Every value type gets nlohmann's ADL hooks next to it:
//     void to_json(JSON& j, const T& value);
//     void from_json(const JSON& j, T& value);
// from_json reads through a JSONReader (or decodeFields / decodeCases / RawValueTable::decode), never through
// nlohmann's lax get<T>(). The reader that calls a from_json puts its own path in front of any error thrown
// inside, so a from_json only ever sees paths relative to its own value.

#include "PexilPlatform/Bytes.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace pexil::platform {

/// The JSON value of the code base. Objects keep their keys in insertion order, so a to_json that writes fields
/// in declaration order yields them in that order; dumpSortedKeys() gives the sorted form where one is asked for.
using JSON = nlohmann::ordered_json;

/// One step of a coding path: an object key or an array index.
using CodingPathComponent = std::variant<std::string, std::size_t>;
using CodingPath = std::vector<CodingPathComponent>;

/// `steps[3].target`; the empty path is the empty string.
std::string renderCodingPath(const CodingPath& path);

/// A value could not be decoded. Mirrors Swift's DecodingError; the path names the value that failed (for
/// keyNotFound, the missing key itself).
class DecodingError : public std::exception {
public:
    enum class Kind {
        keyNotFound, ///< a required key is absent
        typeMismatch, ///< the JSON value has the wrong type
        valueNotFound, ///< null where a value is required
        dataCorrupted, ///< the type is right, the content is not (bad raw value, date, base64, number range)
    };

    DecodingError(Kind kind, CodingPath codingPath, std::string debugDescription);

    Kind kind() const noexcept { return kind_; }
    const CodingPath& codingPath() const noexcept { return codingPath_; }
    const std::string& debugDescription() const noexcept { return debugDescription_; }
    std::string pathString() const { return renderCodingPath(codingPath_); }

    /// The same error seen from an enclosing value: `prefix` goes in front of the path.
    DecodingError prefixed(const CodingPath& prefix) const;

    /// One line: "Type mismatch at steps[3].target: Expected to decode Int but found a string instead."
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    CodingPath codingPath_;
    std::string debugDescription_;
    std::string message_;
};

std::string_view toString(DecodingError::Kind kind);

/// A value cannot be written as JSON (Swift's EncodingError.invalidValue): a NaN or infinite number, which JSON
/// has no form for. The path names the value.
class EncodingError : public std::exception {
public:
    EncodingError(CodingPath codingPath, std::string debugDescription);

    const CodingPath& codingPath() const noexcept { return codingPath_; }
    const std::string& debugDescription() const noexcept { return debugDescription_; }
    std::string pathString() const { return renderCodingPath(codingPath_); }

    /// The same error seen from an enclosing value: `prefix` goes in front of the path.
    EncodingError prefixed(const CodingPath& prefix) const;

    /// One line: "Invalid value at samples[2]: Unable to encode Double.nan directly in JSON."
    const char* what() const noexcept override { return message_.c_str(); }

private:
    CodingPath codingPath_;
    std::string debugDescription_;
    std::string message_;
};

/// Documents nested deeper than this (arrays and objects together) are refused by parseJSON: everything that
/// walks a document (copying, dumping, decoding) recurses once per level.
inline constexpr std::size_t maximumJSONDepth = 512;

class JSONReader;

namespace detail {

template <class T> inline constexpr bool isOptional = false;
template <class T> inline constexpr bool isOptional<std::optional<T>> = true;
template <class T> inline constexpr bool isVector = false;
template <class T, class A> inline constexpr bool isVector<std::vector<T, A>> = true;
template <class T> inline constexpr bool isSet = false;
template <class T, class C, class A> inline constexpr bool isSet<std::set<T, C, A>> = true;
template <class T> inline constexpr bool isStringMap = false;
template <class T, class C, class A> inline constexpr bool isStringMap<std::map<std::string, T, C, A>> = true;

template <class T>
concept HasFromJSON = requires(const JSON& j, T& value)
{
    from_json(j, value);
};
template <class T>
concept HasToJSON = requires(JSON& j, const T& value)
{
    to_json(j, value);
};

/// Swift's name of a primitive type, as its decoding errors say it.
template <class T> std::string typeName()
{
    if constexpr (std::is_same_v<T, bool>)
        return "Bool";
    else if constexpr (std::is_integral_v<T>) {
        std::string name = std::is_signed_v<T> ? "Int" : "UInt";
        return sizeof(T) == 8 ? name : name + std::to_string(sizeof(T) * 8);
    } else if constexpr (std::is_same_v<T, float>)
        return "Float";
    else if constexpr (std::is_floating_point_v<T>)
        return "Double";
    else
        return "String";
}

template <class T> T decode(const JSONReader& reader);
[[noreturn]] void throwNonFinite(double number, std::string_view typeName);
[[noreturn]] void rethrowLibraryError(const JSONReader& reader, const nlohmann::json::exception& error);

} // namespace detail

/// A read-only view of one JSON value and the path that led to it. Every read is strict: no conversion between
/// types, integers must fit, and each failure throws DecodingError naming the path.
///
/// Decode callables passed to required/optional take a `const JSONReader&` and must read and fail through that
/// reader (not through a new one made from its value), so that their errors carry the full path.
class JSONReader {
public:
    /// A reader at the top level of `value`, which must outlive the reader.
    JSONReader(const JSON& value, CodingPath path = {})
        : value_(&value)
        , path_(std::move(path))
    {
    }
    JSONReader(JSON&&, CodingPath = {}) = delete;

    const JSON& value() const { return *value_; }
    const CodingPath& codingPath() const { return path_; }

    /// This value as T: bool, integers, floating point, std::string, JSON (as is), std::optional (null is
    /// nullopt), std::vector, std::set, std::map<std::string, _>, or a type with an ADL from_json.
    template <class T> T as() const { return detail::decode<T>(*this); }

    /// Swift's decode(_:forKey:): the key must be present; null is valueNotFound unless T is an optional.
    template <class T> T required(std::string_view key) const { return at(key).as<T>(); }
    /// Swift's decodeIfPresent(_:forKey:): absent or null gives nullopt.
    template <class T> std::optional<T> optional(std::string_view key) const
    {
        const JSON* member = find(key);
        if (member == nullptr || member->is_null())
            return std::nullopt;
        return child(*member, std::string(key)).as<T>();
    }
    /// As required<T>, with `decode(const JSONReader&)` reading the value (e.g. decodeBytesBase64).
    template <class Decode> auto required(std::string_view key, Decode&& decode) const
    {
        return std::forward<Decode>(decode)(at(key));
    }
    /// As optional<T>, with `decode(const JSONReader&)` reading the value when present and not null.
    template <class Decode> auto optional(std::string_view key, Decode&& decode) const
    {
        using Result = std::decay_t<decltype(decode(std::declval<const JSONReader&>()))>;
        const JSON* member = find(key);
        if (member == nullptr || member->is_null())
            return std::optional<Result>();
        return std::optional<Result>(std::forward<Decode>(decode)(child(*member, std::string(key))));
    }

    /// Whether this object has `key` (null or not).
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    /// The value under `key`, whatever its type; keyNotFound when absent.
    JSONReader at(std::string_view key) const;
    /// The object under `key` (Swift's nestedContainer).
    JSONReader nested(std::string_view key) const;
    /// The elements of this array, each with its index in the path.
    std::vector<JSONReader> elements() const;
    /// The members of this object in their order, each with its key in the path.
    std::vector<std::pair<std::string, JSONReader>> members() const;

    /// Fails with typeMismatch (valueNotFound for null) unless this value is an object.
    void expectObject() const;
    /// Fails with typeMismatch (valueNotFound for null) unless this value is an array.
    void expectArray() const;

    /// Throws a DecodingError at this reader's path.
    [[noreturn]] void fail(DecodingError::Kind kind, std::string debugDescription) const;
    [[noreturn]] void failDataCorrupted(std::string debugDescription) const;
    /// typeMismatch "Expected to decode <expectedType> but found a string instead.", or valueNotFound for null.
    [[noreturn]] void failTypeMismatch(std::string_view expectedType) const;

private:
    /// Requires an object; nullptr when `key` is absent.
    const JSON* find(std::string_view key) const;
    JSONReader child(const JSON& value, CodingPathComponent component) const;

    const JSON* value_;
    CodingPath path_;
};

namespace detail {

template <class T> T decodeInteger(const JSONReader& reader)
{
    const JSON& value = reader.value();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (std::in_range<T>(number))
            return static_cast<T>(number);
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (std::in_range<T>(number))
            return static_cast<T>(number);
    } else if (value.is_number_float()) {
        // JSON has one number type: an integral value written as 2.0 or 2e3 is still an integer.
        const auto number = value.get<double>();
        const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
        if (std::trunc(number) == number && number >= static_cast<double>(std::numeric_limits<T>::min())
            && number < limit)
            return static_cast<T>(number);
    } else {
        reader.failTypeMismatch(typeName<T>());
    }
    reader.failDataCorrupted("Parsed JSON number <" + value.dump() + "> does not fit in " + typeName<T>() + ".");
}

template <class T> T decodeFloatingPoint(const JSONReader& reader)
{
    if (!reader.value().is_number())
        reader.failTypeMismatch(typeName<T>());
    const auto number = reader.value().get<double>();
    // A parsed document holds no NaN, but a value built in memory can.
    if (!std::isfinite(number) || std::abs(number) > static_cast<double>(std::numeric_limits<T>::max()))
        reader.failDataCorrupted(
            "Parsed JSON number <" + reader.value().dump() + "> does not fit in " + typeName<T>() + ".");
    return static_cast<T>(number);
}

template <class T> T decode(const JSONReader& reader)
{
    const JSON& value = reader.value();
    if constexpr (std::is_same_v<T, JSON>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean())
            reader.failTypeMismatch("Bool");
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return decodeInteger<T>(reader);
    } else if constexpr (std::is_floating_point_v<T>) {
        return decodeFloatingPoint<T>(reader);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string())
            reader.failTypeMismatch("String");
        return value.get<std::string>();
    } else if constexpr (isOptional<T>) {
        if (value.is_null())
            return T();
        return T(reader.as<typename T::value_type>());
    } else if constexpr (isVector<T> || isSet<T>) {
        static_assert(!std::is_same_v<typename T::value_type, std::uint8_t>,
            "Bytes are base64 text in JSON: read them with decodeBytesBase64");
        T result;
        for (const JSONReader& element : reader.elements()) {
            if constexpr (isVector<T>)
                result.push_back(element.as<typename T::value_type>());
            else
                result.insert(element.as<typename T::value_type>());
        }
        return result;
    } else if constexpr (isStringMap<T>) {
        reader.expectObject();
        T result;
        for (const auto& [key, member] : reader.members())
            result.emplace(key, member.template as<typename T::mapped_type>());
        return result;
    } else {
        static_assert(HasFromJSON<T>, "define from_json(const JSON&, T&) next to the type");
        T result {};
        try {
            from_json(value, result);
        } catch (const DecodingError& error) {
            throw error.prefixed(reader.codingPath());
        } catch (const nlohmann::json::exception& error) {
            rethrowLibraryError(reader, error);
        }
        return result;
    }
}

} // namespace detail

/// Compact text with every object's keys sorted by their UTF-8 bytes, for the places that ask for sorted keys.
std::string dumpSortedKeys(const JSON& value, int indent = -1);

/// Parses `text`; dataCorrupted "The given data was not valid JSON..." when it is not, or when it nests arrays and
/// objects deeper than maximumJSONDepth. Every JSON text from outside the process is read through here.
JSON parseJSON(std::string_view text);

/// Parses `text` and decodes it as T.
template <class T> T decodeJSON(std::string_view text)
{
    const JSON value = parseJSON(text);
    return JSONReader(value).as<T>();
}

// Bytes
//
// Bytes (std::vector<std::uint8_t>) get no to_json/from_json: nlohmann already codes every std::vector as an
// array, and an ADL hook for a std type would have to live in namespace std and change the coding of every byte
// vector in the program. Foundation codes Data as base64 text by default, so a Bytes field is written and read
// explicitly with these two; the reader refuses as<Bytes>() at compile time so that no one reads an array by
// mistake.

/// The base64 string Foundation writes for Data.
JSON encodeBytesBase64(const Bytes& bytes);
/// A base64 string; dataCorrupted "Encountered Data is not valid Base64." when it is not.
Bytes decodeBytesBase64(const JSONReader& reader);

// Fields of structures and enumeration cases
//
// A type may list its coded members once, in declaration order:
//     static auto codingKeys() { return std::tuple{platform::field("name", &Step::name), ...}; }
// encodeFields/decodeFields then code it as an object: std::optional members are left out when absent and read
// as absent-or-null; a field may name its own encode/decode functions (field("data", &X::data,
// encodeBytesBase64, decodeBytesBase64)), which apply to the value inside an optional.

/// Marks a field coded by to_json / JSONReader::as.
struct DefaultCoding { };

template <class Owner, class Member, class Encode = DefaultCoding, class Decode = DefaultCoding> struct Field {
    std::string_view name;
    Member Owner::*member;
    Encode encode {};
    Decode decode {};
};

template <class Owner, class Member> constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member)
{
    return { name, member };
}

template <class Owner, class Member, class Encode, class Decode>
constexpr Field<Owner, Member, Encode, Decode> field(
    std::string_view name, Member Owner::*member, Encode encode, Decode decode)
{
    return { name, member, encode, decode };
}

template <class T>
concept HasCodingKeys = requires
{
    T::codingKeys();
};

namespace detail {

/// Throws EncodingError for a NaN or infinite number in `value`, which nlohmann would write as null. Numbers inside
/// a type with its own to_json are checked where that to_json writes them.
template <class T> constexpr bool mayHoldFloatingPoint()
{
    if constexpr (std::is_floating_point_v<T>)
        return true;
    else if constexpr (isOptional<T> || isVector<T> || isSet<T>)
        return mayHoldFloatingPoint<typename T::value_type>();
    else if constexpr (isStringMap<T>)
        return mayHoldFloatingPoint<typename T::mapped_type>();
    else
        return false;
}

template <class T> void requireFinite(const T& value)
{
    if constexpr (!mayHoldFloatingPoint<T>()) {
        return;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            throwNonFinite(static_cast<double>(value), typeName<T>());
    } else if constexpr (isOptional<T>) {
        if (value)
            requireFinite(*value);
    } else if constexpr (isVector<T> || isSet<T>) {
        std::size_t index = 0;
        for (const auto& element : value) {
            try {
                requireFinite(element);
            } catch (const EncodingError& error) {
                throw error.prefixed({ index });
            }
            ++index;
        }
    } else if constexpr (isStringMap<T>) {
        for (const auto& [key, element] : value) {
            try {
                requireFinite(element);
            } catch (const EncodingError& error) {
                throw error.prefixed({ key });
            }
        }
    }
}

template <class T, class Encode> JSON encodeValue(const T& value, const Encode& encode)
{
    if constexpr (std::is_same_v<Encode, DefaultCoding>) {
        static_assert(!std::is_enum_v<T> || HasToJSON<T>, "define to_json(JSON&, E) next to the enumeration");
        static_assert(!std::is_same_v<T, Bytes>, "Bytes are base64 text in JSON: write them with encodeBytesBase64");
        requireFinite(value);
        return JSON(value);
    } else {
        return encode(value);
    }
}

template <class T, class Decode> T decodeValue(const JSONReader& reader, const Decode& decode)
{
    if constexpr (std::is_same_v<Decode, DefaultCoding>)
        return reader.as<T>();
    else
        return decode(reader);
}

template <class Owner, class Member, class Encode, class Decode>
void writeField(JSON& object, const Owner& owner, const Field<Owner, Member, Encode, Decode>& field)
{
    const Member& member = owner.*field.member;
    try {
        if constexpr (isOptional<Member>) {
            if (member)
                object[std::string(field.name)] = encodeValue(*member, field.encode);
        } else {
            object[std::string(field.name)] = encodeValue(member, field.encode);
        }
    } catch (const EncodingError& error) {
        throw error.prefixed({ std::string(field.name) });
    }
}

template <class Owner, class Member, class Encode, class Decode>
void readField(const JSONReader& reader, Owner& owner, const Field<Owner, Member, Encode, Decode>& field)
{
    if constexpr (isOptional<Member>) {
        const auto decode
            = [&](const JSONReader& value) { return decodeValue<typename Member::value_type>(value, field.decode); };
        owner.*field.member = reader.optional(field.name, decode);
    } else {
        owner.*field.member = decodeValue<Member>(reader.at(field.name), field.decode);
    }
}

} // namespace detail

// Writing

/// Writes `value` under `key` when it is present; an absent optional leaves the key out.
template <class T> void writeOptional(JSON& object, std::string_view key, const std::optional<T>& value)
{
    if (!value)
        return;
    try {
        object[std::string(key)] = detail::encodeValue(*value, DefaultCoding {});
    } catch (const EncodingError& error) {
        throw error.prefixed({ std::string(key) });
    }
}

/// As above, with `encode(const T&) -> JSON` writing the value (e.g. encodeBytesBase64).
template <class T, class Encode>
void writeOptional(JSON& object, std::string_view key, const std::optional<T>& value, Encode&& encode)
{
    if (!value)
        return;
    try {
        object[std::string(key)] = std::forward<Encode>(encode)(*value);
    } catch (const EncodingError& error) {
        throw error.prefixed({ std::string(key) });
    }
}

/// Writes the fields of `value` listed by T::codingKeys(), in that order, as a JSON object.
template <HasCodingKeys T> void encodeFields(JSON& object, const T& value)
{
    object = JSON::object();
    std::apply([&](const auto&... fields) { (detail::writeField(object, value, fields), ...); }, T::codingKeys());
}

/// Reads the fields listed by T::codingKeys() from the object at `reader`; unknown keys are ignored.
template <HasCodingKeys T> void decodeFields(const JSONReader& reader, T& value)
{
    reader.expectObject();
    std::apply([&](const auto&... fields) { (detail::readField(reader, value, fields), ...); }, T::codingKeys());
}

// Enumerations with associated values
//
// Swift's synthesized form: {"caseName": {"_0": v0, "_1": v1}} for unlabeled values, {"caseName": {"label": v}}
// for labeled ones, {"caseName": {}} for a case without values. The C++ type holds a std::variant of one struct
// per case; each case struct names itself with `static constexpr std::string_view caseName` and codes its payload
// with codingKeys() (or is empty, or has its own to_json/from_json for the payload object). Case structs are
// aggregates without default member initializers (value-initialization zeroes them): on the first case g++ would
// otherwise delete the variant's default constructor, which from_json needs.

template <class T>
concept EnumerationCase = requires
{
    {
        T::caseName
        } -> std::convertible_to<std::string_view>;
};

namespace detail {

template <EnumerationCase Case> JSON encodePayload(const Case& value)
{
    JSON payload = JSON::object();
    if constexpr (HasCodingKeys<Case>)
        encodeFields(payload, value);
    else if constexpr (!std::is_empty_v<Case>)
        payload = JSON(value);
    return payload;
}

template <EnumerationCase Case> Case decodePayload(const JSONReader& reader)
{
    if constexpr (HasCodingKeys<Case>) {
        Case value {};
        decodeFields(reader, value);
        return value;
    } else if constexpr (std::is_empty_v<Case>) {
        reader.expectObject();
        return Case {};
    } else {
        reader.expectObject();
        return reader.as<Case>();
    }
}

} // namespace detail

/// {"caseName": payload} for the case `value` holds.
template <EnumerationCase... Cases> JSON encodeCases(const std::variant<Cases...>& value)
{
    return std::visit(
        [](const auto& current) {
            using Case = std::decay_t<decltype(current)>;
            JSON object = JSON::object();
            try {
                object[std::string(Case::caseName)] = detail::encodePayload(current);
            } catch (const EncodingError& error) {
                throw error.prefixed({ std::string(Case::caseName) });
            }
            return object;
        },
        value);
}

/// Reads the object at `reader` as the case of Variant its one case key names. As Swift's synthesized decoding,
/// only keys that name a case are counted (others are ignored), and anything but exactly one such key is a
/// typeMismatch "Invalid number of keys found, expected one."
template <class Variant> Variant decodeCases(const JSONReader& reader)
{
    static_assert(std::is_default_constructible_v<Variant>,
        "the first case struct must not have default member initializers: g++ decides whether it can be default "
        "constructed before the enclosing type is complete, and then deletes the variant's default constructor");
    reader.expectObject();
    constexpr std::size_t caseCount = std::variant_size_v<Variant>;
    const auto caseIndex = [&]<std::size_t... Index>(std::string_view key, std::index_sequence<Index...>)
    {
        std::size_t found = caseCount;
        (void)((std::variant_alternative_t<Index, Variant>::caseName == key && (found = Index, true)) || ...);
        return found;
    };
    std::size_t matched = caseCount;
    std::string matchedKey;
    std::size_t caseKeys = 0;
    for (const auto& member : reader.value().items()) {
        const std::size_t index = caseIndex(member.key(), std::make_index_sequence<caseCount> {});
        if (index == caseCount)
            continue;
        ++caseKeys;
        matched = index;
        matchedKey = member.key();
    }
    if (caseKeys != 1)
        reader.fail(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
    std::optional<Variant> result;
    [&]<std::size_t... Index>(std::index_sequence<Index...>)
    {
        (void)((Index == matched
                   && (result.emplace(std::in_place_index<Index>,
                           detail::decodePayload<std::variant_alternative_t<Index, Variant>>(reader.at(matchedKey))),
                       true))
            || ...);
    }
    (std::make_index_sequence<caseCount> {});
    return std::move(*result);
}

// Enumerations with raw values

/// The string raw values of an enumeration, in declaration order:
///     inline constexpr auto kindRawValues = platform::rawValueTable<Kind>("Kind", {{Kind::tap, "tap"}, ...});
///     inline void to_json(JSON& j, Kind k) { j = kindRawValues.encode(k); }
///     inline void from_json(const JSON& j, Kind& k) { k = kindRawValues.decode(j); }
template <class E, std::size_t N> class RawValueTable {
public:
    constexpr RawValueTable(std::string_view typeName, std::array<std::pair<E, std::string_view>, N> cases)
        : typeName_(typeName)
        , cases_(cases)
    {
    }

    constexpr std::string_view typeName() const { return typeName_; }
    /// Every case and its raw value, in declaration order.
    constexpr const std::array<std::pair<E, std::string_view>, N>& cases() const { return cases_; }

    /// Throws std::logic_error for a value missing from the table: the table is incomplete.
    constexpr std::string_view rawValue(E value) const
    {
        for (const auto& [candidate, raw] : cases_)
            if (candidate == value)
                return raw;
        throw std::logic_error(std::string(typeName_) + ": value "
            + std::to_string(static_cast<std::underlying_type_t<E>>(value)) + " is missing from its raw-value table");
    }

    constexpr std::optional<E> fromRaw(std::string_view raw) const
    {
        for (const auto& [value, candidate] : cases_)
            if (candidate == raw)
                return value;
        return std::nullopt;
    }

    JSON encode(E value) const { return JSON(std::string(rawValue(value))); }

    /// A string among the raw values; dataCorrupted "Cannot initialize Kind from invalid String value x" if not.
    E decode(const JSONReader& reader) const
    {
        const auto raw = reader.as<std::string>();
        if (auto value = fromRaw(raw))
            return *value;
        reader.failDataCorrupted("Cannot initialize " + std::string(typeName_) + " from invalid String value " + raw);
    }

private:
    std::string_view typeName_;
    std::array<std::pair<E, std::string_view>, N> cases_;
};

template <class E, std::size_t N>
constexpr RawValueTable<E, N> rawValueTable(std::string_view typeName, const std::pair<E, std::string_view> (&cases)[N])
{
    std::array<std::pair<E, std::string_view>, N> table {};
    for (std::size_t index = 0; index < N; ++index)
        table[index] = cases[index];
    return RawValueTable<E, N>(typeName, table);
}

} // namespace pexil::platform

/// Declares, in the enumeration's own namespace, its raw-value table `<E>RawValues` (declaration order: its
/// cases() are Swift's allCases), `rawValue(E)` and the JSON hooks that code it as its raw string:
///     enum class Platform { ios, android };
///     PEXIL_RAW_VALUE_ENUM(Platform, { Platform::ios, "ios" }, { Platform::android, "android" })
/// `PlatformRawValues.fromRaw(text)` is Swift's init(rawValue:).
#define PEXIL_RAW_VALUE_ENUM(E, ...)                                                                                   \
    inline constexpr auto E##RawValues = ::pexil::platform::rawValueTable<E>(#E, { __VA_ARGS__ });                     \
    inline std::string_view rawValue(E value)                                                                          \
    {                                                                                                                  \
        return E##RawValues.rawValue(value);                                                                           \
    }                                                                                                                  \
    inline void to_json(::pexil::platform::JSON& json, E value)                                                        \
    {                                                                                                                  \
        json = E##RawValues.encode(value);                                                                             \
    }                                                                                                                  \
    inline void from_json(const ::pexil::platform::JSON& json, E& value)                                               \
    {                                                                                                                  \
        value = E##RawValues.decode(::pexil::platform::JSONReader(json));                                              \
    }
