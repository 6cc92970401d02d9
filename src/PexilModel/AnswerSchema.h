#pragma once

#include "PexilPlatform/Hash.h"
#include "PexilPlatform/JSON.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace pexil::model {

/// Whether an answer is text or a number.
enum class AnswerSchemaKind { text, number };
PEXIL_RAW_VALUE_ENUM(AnswerSchemaKind, { AnswerSchemaKind::text, "text" }, { AnswerSchemaKind::number, "number" })

/// The answer an agent task or scenario asks for: what it is, its kind and, for text, a pattern it must match.
struct AnswerSchema {
    using Kind = AnswerSchemaKind;

    /// What the answer is, in words for a person or a model.
    std::string description;
    Kind kind = Kind::text;
    /// A regular expression a text answer must match.
    std::optional<std::string> pattern;

    /// Absent when the schema is usable, else one lower-case sentence saying what is wrong with it. Checked
    /// where a task or scenario is prepared, so that a bad schema is refused before anything runs.
    std::optional<std::string> problem() const;

    bool operator==(const AnswerSchema&) const = default;
};

/// {"description": ..., "kind": ..., "pattern": ...}; "pattern" is left out when absent.
void to_json(platform::JSON& json, const AnswerSchema& schema);
/// "kind" may be absent or null (then text); an unknown kind text fails as data corrupted.
void from_json(const platform::JSON& json, AnswerSchema& schema);

} // namespace pexil::model

template <> struct std::hash<pexil::model::AnswerSchema> {
    std::size_t operator()(const pexil::model::AnswerSchema& value) const noexcept
    {
        return pexil::platform::hashValues(value.description, rawValue(value.kind), value.pattern);
    }
};
