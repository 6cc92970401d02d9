#include "PexilPlatform/JSON.h"

namespace pexil::platform {

namespace {

/// Swift's words for the JSON type found where another was expected.
std::string describe(const JSON& value)
{
    switch (value.type()) {
    case JSON::value_t::null:
        return "null";
    case JSON::value_t::boolean:
        return "a bool";
    case JSON::value_t::number_integer:
    case JSON::value_t::number_unsigned:
    case JSON::value_t::number_float:
        return "a number";
    case JSON::value_t::string:
        return "a string";
    case JSON::value_t::array:
        return "an array";
    case JSON::value_t::object:
        return "a dictionary";
    case JSON::value_t::binary:
        return "binary data";
    case JSON::value_t::discarded:
        break;
    }
    return "an invalid value";
}

/// nlohmann's messages start with "[json.exception.type_error.302] "; the reader has no use for the tag.
std::string withoutLibraryTag(std::string_view message)
{
    if (message.starts_with("[json.exception.")) {
        if (auto end = message.find("] "); end != std::string_view::npos)
            message.remove_prefix(end + 2);
    }
    return std::string(message);
}

constexpr std::string_view objectTypeName = "Dictionary<String, Any>";
constexpr std::string_view arrayTypeName = "Array<Any>";

} // namespace

std::string renderCodingPath(const CodingPath& path)
{
    std::string text;
    for (const auto& component : path) {
        if (const auto* key = std::get_if<std::string>(&component)) {
            if (!text.empty())
                text += '.';
            text += *key;
        } else {
            text += '[' + std::to_string(std::get<std::size_t>(component)) + ']';
        }
    }
    return text;
}

std::string_view toString(DecodingError::Kind kind)
{
    switch (kind) {
    case DecodingError::Kind::keyNotFound:
        return "Key not found";
    case DecodingError::Kind::typeMismatch:
        return "Type mismatch";
    case DecodingError::Kind::valueNotFound:
        return "Value not found";
    case DecodingError::Kind::dataCorrupted:
        return "Data corrupted";
    }
    return "Decoding error";
}

DecodingError::DecodingError(Kind kind, CodingPath codingPath, std::string debugDescription)
    : kind_(kind)
    , codingPath_(std::move(codingPath))
    , debugDescription_(std::move(debugDescription))
{
    const std::string path = renderCodingPath(codingPath_);
    message_
        = std::string(toString(kind_)) + " at " + (path.empty() ? "the top level" : path) + ": " + debugDescription_;
}

DecodingError DecodingError::prefixed(const CodingPath& prefix) const
{
    CodingPath path = prefix;
    path.insert(path.end(), codingPath_.begin(), codingPath_.end());
    return DecodingError(kind_, std::move(path), debugDescription_);
}

EncodingError::EncodingError(CodingPath codingPath, std::string debugDescription)
    : codingPath_(std::move(codingPath))
    , debugDescription_(std::move(debugDescription))
{
    const std::string path = renderCodingPath(codingPath_);
    message_ = "Invalid value at " + (path.empty() ? std::string("the top level") : path) + ": " + debugDescription_;
}

EncodingError EncodingError::prefixed(const CodingPath& prefix) const
{
    CodingPath path = prefix;
    path.insert(path.end(), codingPath_.begin(), codingPath_.end());
    return EncodingError(std::move(path), debugDescription_);
}

void detail::throwNonFinite(double number, std::string_view typeName)
{
    const std::string name = std::string(std::signbit(number) && !std::isnan(number) ? "-" : "") + std::string(typeName)
        + (std::isnan(number) ? ".nan" : ".infinity");
    throw EncodingError({}, "Unable to encode " + name + " directly in JSON.");
}

// JSONReader

JSONReader JSONReader::child(const JSON& value, CodingPathComponent component) const
{
    CodingPath path;
    path.reserve(path_.size() + 1);
    path = path_;
    path.push_back(std::move(component));
    return JSONReader(value, std::move(path));
}

const JSON* JSONReader::find(std::string_view key) const
{
    expectObject();
    const auto found = value_->find(key);
    return found == value_->end() ? nullptr : &*found;
}

JSONReader JSONReader::at(std::string_view key) const
{
    const JSON* member = find(key);
    if (member == nullptr) {
        CodingPath path = path_;
        path.emplace_back(std::string(key));
        throw DecodingError(DecodingError::Kind::keyNotFound, std::move(path),
            "No value associated with key \"" + std::string(key) + "\".");
    }
    return child(*member, std::string(key));
}

JSONReader JSONReader::nested(std::string_view key) const
{
    JSONReader object = at(key);
    object.expectObject();
    return object;
}

std::vector<JSONReader> JSONReader::elements() const
{
    expectArray();
    std::vector<JSONReader> result;
    result.reserve(value_->size());
    for (std::size_t index = 0; index < value_->size(); ++index)
        result.push_back(child((*value_)[index], index));
    return result;
}

std::vector<std::pair<std::string, JSONReader>> JSONReader::members() const
{
    expectObject();
    std::vector<std::pair<std::string, JSONReader>> result;
    result.reserve(value_->size());
    for (auto member = value_->begin(); member != value_->end(); ++member)
        result.emplace_back(member.key(), child(member.value(), member.key()));
    return result;
}

void JSONReader::expectObject() const
{
    if (!value_->is_object())
        failTypeMismatch(objectTypeName);
}

void JSONReader::expectArray() const
{
    if (!value_->is_array())
        failTypeMismatch(arrayTypeName);
}

void JSONReader::fail(DecodingError::Kind kind, std::string debugDescription) const
{
    throw DecodingError(kind, path_, std::move(debugDescription));
}

void JSONReader::failDataCorrupted(std::string debugDescription) const
{
    fail(DecodingError::Kind::dataCorrupted, std::move(debugDescription));
}

void JSONReader::failTypeMismatch(std::string_view expectedType) const
{
    if (value_->is_null())
        fail(DecodingError::Kind::valueNotFound,
            "Expected " + std::string(expectedType) + " value but found null instead.");
    fail(DecodingError::Kind::typeMismatch,
        "Expected to decode " + std::string(expectedType) + " but found " + describe(*value_) + " instead.");
}

void detail::rethrowLibraryError(const JSONReader& reader, const nlohmann::json::exception& error)
{
    // A from_json that used nlohmann's own accessors: keep its message, place it at the value being decoded.
    auto kind = DecodingError::Kind::dataCorrupted;
    if (dynamic_cast<const nlohmann::json::type_error*>(&error) != nullptr)
        kind = DecodingError::Kind::typeMismatch;
    else if (dynamic_cast<const nlohmann::json::out_of_range*>(&error) != nullptr && error.id == 403)
        kind = DecodingError::Kind::keyNotFound;
    reader.fail(kind, withoutLibraryTag(error.what()));
}

// Text

std::string dumpSortedKeys(const JSON& value, int indent)
{
    // nlohmann::json keeps its objects in a std::map, which orders keys by their bytes.
    return nlohmann::json(value).dump(indent);
}

namespace {

/// Builds the document as nlohmann's own parser does, refusing it once arrays and objects nest deeper than
/// maximumJSONDepth. The parser itself does not recurse, but everything that later walks the value does.
class DepthLimitedBuilder {
public:
    using Builder = nlohmann::detail::json_sax_dom_parser<JSON>;

    explicit DepthLimitedBuilder(JSON& result)
        : builder_(result)
    {
    }

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(JSON::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(JSON::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(JSON::number_float_t value, const JSON::string_t& text)
    {
        return builder_.number_float(value, text);
    }
    bool string(JSON::string_t& value) { return builder_.string(value); }
    bool binary(JSON::binary_t& value) { return builder_.binary(value); }
    bool key(JSON::string_t& value) { return builder_.key(value); }
    bool start_object(std::size_t elements)
    {
        enter();
        return builder_.start_object(elements);
    }
    bool end_object()
    {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements)
    {
        enter();
        return builder_.start_array(elements);
    }
    bool end_array()
    {
        --depth_;
        return builder_.end_array();
    }
    template <class Exception> bool parse_error(std::size_t position, const std::string& token, const Exception& error)
    {
        return builder_.parse_error(position, token, error);
    }

private:
    void enter()
    {
        if (++depth_ > maximumJSONDepth)
            throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                "The given data was not valid JSON: arrays and objects are nested deeper than "
                    + std::to_string(maximumJSONDepth) + " levels.");
    }

    Builder builder_;
    std::size_t depth_ = 0;
};

} // namespace

JSON parseJSON(std::string_view text)
{
    JSON result;
    try {
        DepthLimitedBuilder builder(result);
        JSON::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& error) { // a syntax error, or a number too large for a double
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
            "The given data was not valid JSON: " + withoutLibraryTag(error.what()));
    }
    return result;
}

// Bytes

JSON encodeBytesBase64(const Bytes& bytes)
{
    return base64Encode(bytes);
}

Bytes decodeBytesBase64(const JSONReader& reader)
{
    auto bytes = base64Decode(reader.as<std::string>());
    if (!bytes)
        reader.failDataCorrupted("Encountered Data is not valid Base64.");
    return std::move(*bytes);
}

} // namespace pexil::platform
