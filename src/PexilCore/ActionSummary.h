#pragma once

// One-line plain-English summaries of actions and wait conditions, as audit records and approval questions carry
// them, and the reading back of such a line into a tool step. Typed and clipboard text is only counted, never
// shown; names and labels stand between the typographic quotes “ and ”.

#include "PexilCore/Actor.h"
#include "PexilCore/WaitCondition.h"
#include "PexilModel/Action.h"
#include "PexilModel/ElementTree.h"
#include "PexilPlatform/Hash.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pexil::core {

/// One tool call read back from an audit record's summary, as the activity log lists the work of a connected app.
struct SummaryStep {
    /// The tool name in lower snake case, such as "long_press".
    std::string tool;
    /// Tool arguments read from the summary; empty when none.
    std::map<std::string, std::string> arguments;
    /// The label of the element the step acted on.
    std::optional<std::string> targetLabel;
    /// The raw value of that element's role, when the summary names one.
    std::optional<std::string> targetRole;

    bool operator==(const SummaryStep&) const = default;
};

/// Pure functions that put actions and conditions into words and read audit summaries back.
struct ActionSummary {
    ActionSummary() = delete;

    /// A wait condition in words: the query and "visible"/"gone", the match of a text (never the text), the app
    /// in front, a notification's app, the stable window, the query of a value (never the value), and the nested
    /// lists of all/any/none.
    static std::string describe(const WaitCondition& condition);

    /// An action in words for audit summaries and the act path's messages. Targets are named by `element` (role
    /// and quoted label, identifier or id) when the caller resolved one, else by the target itself.
    static std::string describe(const model::Action& action, const std::optional<model::UIElement>& element);

    /// The question put to the person before the action: the action with its element named for a person (under
    /// `role`, or the element's own role), " in " and `app` for actions inside an app's screen, and " on "
    /// `device`.
    static std::string ask(const model::Action& action, const std::optional<model::UIElement>& element,
        const std::optional<model::ElementRole>& role, const std::optional<std::string>& app,
        const std::string& device);

    /// The tool step of an audit record with this summary and operation (an `OperationID` raw value, or any
    /// text): act summaries are read by their phrase; other listed operations map through `calls()`; anything
    /// else becomes the snake-case operation name with nothing more.
    static SummaryStep step(std::string_view summary, std::string_view operation);

    /// The tool name of each operation whose audit record reads back as a plain tool call (21 operations).
    static const std::map<OperationID, std::string>& calls();

    /// The word a person uses for an element of this role ("text box", "password box", "row", ...); none for
    /// application, window, text and other.
    static std::optional<std::string> noun(model::ElementRole role);
};

} // namespace pexil::core

template <> struct std::hash<pexil::core::SummaryStep> {
    std::size_t operator()(const pexil::core::SummaryStep& step) const noexcept
    {
        return pexil::platform::hashValues(step.tool, step.arguments, step.targetLabel, step.targetRole);
    }
};
