#include "PexilModel/AnswerSchema.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"

namespace pexil::model {

std::optional<std::string> AnswerSchema::problem() const
{
    if (platform::trimmingWhitespaceAndNewlines(description).empty())
        return "the answer's description is empty";
    if (!pattern)
        return std::nullopt;
    if (kind == Kind::number)
        return "a number answer takes no pattern";
    // The compiler's own error text is left out: the person fixes the pattern they wrote, shown as written.
    if (!platform::Regex::compile(*pattern).ok())
        return "the answer's pattern does not compile: " + *pattern;
    return std::nullopt;
}

void to_json(platform::JSON& json, const AnswerSchema& schema)
{
    json = platform::JSON::object();
    json["description"] = schema.description;
    json["kind"] = schema.kind;
    platform::writeOptional(json, "pattern", schema.pattern);
}

void from_json(const platform::JSON& json, AnswerSchema& schema)
{
    const platform::JSONReader reader(json);
    reader.expectObject();
    schema.description = reader.required<std::string>("description");
    schema.kind = reader.optional<AnswerSchema::Kind>("kind").value_or(AnswerSchema::Kind::text);
    schema.pattern = reader.optional<std::string>("pattern");
}

} // namespace pexil::model
