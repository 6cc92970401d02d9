#include "PexilADB/JSONValue.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace pexil::adb {

struct JSONValueAccess {
    static const auto& value(const JSONValue& v) { return v.value_; }
};

namespace {

// Deeper documents are refused: converting them would recurse that deep.
constexpr int maxDepth = 512;

nlohmann::json toNlohmann(const JSONValue& value);

nlohmann::json toNlohmann(const JSONValue& value)
{
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>)
                return nullptr;
            else if constexpr (std::is_same_v<V, bool>)
                return v;
            else if constexpr (std::is_same_v<V, double>) {
                if (!std::isfinite(v))
                    throw std::invalid_argument("JSON cannot hold the number " + std::to_string(v));
                if (v == std::trunc(v) && std::fabs(v) < 9e15)
                    return static_cast<std::int64_t>(v);
                return v;
            } else if constexpr (std::is_same_v<V, std::string>)
                return v;
            else if constexpr (std::is_same_v<V, JSONValue::Array>) {
                nlohmann::json array = nlohmann::json::array();
                for (const JSONValue& element : v)
                    array.push_back(toNlohmann(element));
                return array;
            } else {
                nlohmann::json object = nlohmann::json::object();
                for (const auto& [key, member] : v)
                    object[key] = toNlohmann(member);
                return object;
            }
        },
        JSONValueAccess::value(value));
}

JSONValue fromNlohmann(const nlohmann::json& json)
{
    switch (json.type()) {
    case nlohmann::json::value_t::null:
        return nullptr;
    case nlohmann::json::value_t::boolean:
        return json.get<bool>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return json.get<double>();
    case nlohmann::json::value_t::string:
        return json.get<std::string>();
    case nlohmann::json::value_t::array: {
        JSONValue::Array array;
        array.reserve(json.size());
        for (const auto& element : json)
            array.push_back(fromNlohmann(element));
        return array;
    }
    case nlohmann::json::value_t::object: {
        JSONValue::Object object;
        for (auto it = json.begin(); it != json.end(); ++it)
            object.insert_or_assign(it.key(), fromNlohmann(it.value()));
        return object;
    }
    default:
        throw std::invalid_argument("not a JSON value");
    }
}

} // namespace

JSONValue JSONValue::object(std::initializer_list<std::pair<const std::string, JSONValue>> members)
{
    Object object;
    for (const auto& [key, value] : members)
        object.insert_or_assign(key, value);
    return JSONValue(std::move(object));
}

std::optional<JSONValue> JSONValue::operator[](std::string_view key) const
{
    const auto* object = std::get_if<Object>(&value_);
    if (object == nullptr)
        return std::nullopt;
    const auto it = object->find(std::string(key));
    if (it == object->end())
        return std::nullopt;
    return it->second;
}

std::optional<std::int64_t> JSONValue::intValue() const
{
    const auto* number = std::get_if<double>(&value_);
    if (number == nullptr || *number != std::round(*number) || !(std::fabs(*number) < 9e18))
        return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::optional<double> JSONValue::doubleValue() const
{
    if (const auto* number = std::get_if<double>(&value_))
        return *number;
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const
{
    if (const auto* value = std::get_if<bool>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<std::string> JSONValue::stringValue() const
{
    if (const auto* value = std::get_if<std::string>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const
{
    if (const auto* value = std::get_if<Array>(&value_))
        return *value;
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const
{
    if (const auto* value = std::get_if<Object>(&value_))
        return *value;
    return std::nullopt;
}

JSONValue JSONValue::setting(const std::string& key, JSONValue value) const
{
    Object object;
    if (const auto* existing = std::get_if<Object>(&value_))
        object = *existing;
    object.insert_or_assign(key, std::move(value));
    return JSONValue(std::move(object));
}

platform::Bytes JSONValue::encoded() const
{
    const std::string text = toNlohmann(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return platform::Bytes(text.begin(), text.end());
}

JSONValue JSONValue::decode(const platform::Bytes& bytes)
{
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(
            bytes.begin(), bytes.end(), [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                if (depth > maxDepth)
                    throw std::invalid_argument("JSON nested too deeply");
                return true;
            });
    } catch (const nlohmann::json::exception& error) {
        throw std::invalid_argument(error.what());
    }
    return fromNlohmann(json);
}

bool JSONValue::operator==(const JSONValue& other) const
{
    return value_ == other.value_;
}

} // namespace pexil::adb
