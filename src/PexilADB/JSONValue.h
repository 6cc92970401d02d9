#pragma once

#include "PexilPlatform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pexil::adb {

/// The JSON value of the companion channel: immutable, with readers that answer nothing instead of failing and a
/// fixed encoding (sorted keys, plain slashes, whole numbers as integers).
class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;

    JSONValue()
        : value_(nullptr)
    {
    }
    JSONValue(std::nullptr_t)
        : value_(nullptr)
    {
    }
    JSONValue(bool value)
        : value_(value)
    {
    }
    JSONValue(double value)
        : value_(value)
    {
    }
    JSONValue(int value)
        : value_(static_cast<double>(value))
    {
    }
    JSONValue(std::int64_t value)
        : value_(static_cast<double>(value))
    {
    }
    JSONValue(std::string value)
        : value_(std::move(value))
    {
    }
    JSONValue(const char* value)
        : value_(std::string(value))
    {
    }
    JSONValue(Array value)
        : value_(std::move(value))
    {
    }
    JSONValue(Object value)
        : value_(std::move(value))
    {
    }

    static JSONValue array(std::initializer_list<JSONValue> elements) { return JSONValue(Array(elements)); }
    /// A repeated key keeps its last value.
    static JSONValue object(std::initializer_list<std::pair<const std::string, JSONValue>> members);

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
    /// The member under `key` of an object; nothing otherwise.
    std::optional<JSONValue> operator[](std::string_view key) const;
    /// A whole number of magnitude below 9e18.
    std::optional<std::int64_t> intValue() const;
    std::optional<double> doubleValue() const;
    std::optional<bool> boolValue() const;
    std::optional<std::string> stringValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<Object> objectValue() const;

    /// An object equal to this one with `key` set; a non-object becomes an object of that one key.
    JSONValue setting(const std::string& key, JSONValue value) const;

    /// Compact UTF-8 JSON with sorted keys; throws std::invalid_argument for a number that is not finite.
    platform::Bytes encoded() const;
    /// Any JSON value at the top level; throws std::invalid_argument for bytes that are not JSON.
    static JSONValue decode(const platform::Bytes& bytes);

    bool operator==(const JSONValue& other) const;

private:
    friend struct JSONValueAccess;
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value_;
};

} // namespace pexil::adb
