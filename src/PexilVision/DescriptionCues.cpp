#include "PexilVision/DescriptionCues.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <set>

namespace pexil::vision {

using model::ElementRole;

bool DescriptionCues::isEmpty() const noexcept
{
    return quoted.empty() && words.empty() && roles.empty() && colors.empty() && states.empty() && !vertical
        && !horizontal && !ordinal && !relation;
}

void to_json(platform::JSON& json, const DescriptionCues& cues)
{
    json = platform::JSON::object();
    json["quoted"] = cues.quoted;
    json["words"] = cues.words;
    json["roles"] = cues.roles;
    platform::writeOptional(json, "vertical", cues.vertical);
    platform::writeOptional(json, "horizontal", cues.horizontal);
    platform::writeOptional(json, "ordinal", cues.ordinal);
    json["colors"] = cues.colors;
    json["states"] = cues.states;
    platform::writeOptional(json, "relation", cues.relation);
    json["anchorWords"] = cues.anchorWords;
}

void from_json(const platform::JSON& json, DescriptionCues& cues)
{
    const platform::JSONReader reader(json);
    cues.quoted = reader.required<std::vector<std::string>>("quoted");
    cues.words = reader.required<std::vector<std::string>>("words");
    cues.roles = reader.required<std::vector<ElementRole>>("roles");
    cues.vertical = reader.optional<DescriptionVertical>("vertical");
    cues.horizontal = reader.optional<DescriptionHorizontal>("horizontal");
    cues.ordinal = reader.optional<std::int64_t>("ordinal");
    cues.colors = reader.required<std::vector<std::string>>("colors");
    cues.states = reader.required<std::vector<std::string>>("states");
    cues.relation = reader.optional<DescriptionRelation>("relation");
    cues.anchorWords = reader.required<std::vector<std::string>>("anchorWords");
}

namespace {

using Roles = std::vector<ElementRole>;

const std::map<std::string, DescriptionVertical>& verticalWords()
{
    static const std::map<std::string, DescriptionVertical> table { { "top", DescriptionVertical::top },
        { "upper", DescriptionVertical::top }, { "middle", DescriptionVertical::middle },
        { "bottom", DescriptionVertical::bottom }, { "lower", DescriptionVertical::bottom } };
    return table;
}

const std::map<std::string, DescriptionHorizontal>& horizontalWords()
{
    static const std::map<std::string, DescriptionHorizontal> table { { "left", DescriptionHorizontal::left },
        { "center", DescriptionHorizontal::center }, { "centre", DescriptionHorizontal::center },
        { "centered", DescriptionHorizontal::center }, { "right", DescriptionHorizontal::right } };
    return table;
}

const std::map<std::string, std::int64_t>& ordinalWords()
{
    static const std::map<std::string, std::int64_t> table { { "first", 0 }, { "1st", 0 }, { "topmost", 0 },
        { "second", 1 }, { "2nd", 1 }, { "third", 2 }, { "3rd", 2 }, { "fourth", 3 }, { "4th", 3 }, { "fifth", 4 },
        { "5th", 4 }, { "sixth", 5 }, { "6th", 5 }, { "last", -1 }, { "bottommost", -1 } };
    return table;
}

const std::map<std::string, std::string>& colorWords()
{
    static const std::map<std::string, std::string> table { { "red", "red" }, { "orange", "orange" },
        { "yellow", "yellow" }, { "green", "green" }, { "teal", "teal" }, { "cyan", "teal" }, { "blue", "blue" },
        { "purple", "purple" }, { "violet", "purple" }, { "pink", "pink" }, { "gray", "gray" }, { "grey", "gray" },
        { "black", "black" }, { "white", "white" }, { "dark", "black" }, { "light", "white" } };
    return table;
}

const std::set<std::string>& stateWords()
{
    static const std::set<std::string> table { "selected", "checked", "unchecked", "enabled", "disabled", "on", "off",
        "active", "current" };
    return table;
}

const std::set<std::string>& stopWords()
{
    static const std::set<std::string> table { "the", "a", "an", "tap", "click", "press", "select", "hit", "choose",
        "please", "that", "which", "with", "one", "called", "labeled", "labelled", "named", "says", "saying", "reads",
        "screen", "corner", "side", "edge", "of", "and", "this", "its", "it", "is", "area", "part", "section", "thing",
        "element", "control" };
    return table;
}

const std::set<std::string>& prepositions()
{
    static const std::set<std::string> table { "in", "on", "at", "up", "out", "to", "for", "by", "from", "into",
        "off" };
    return table;
}

struct RelationPhrase {
    std::vector<std::string> tokens;
    DescriptionRelation relation;
};

const std::vector<RelationPhrase>& relationPhrases()
{
    static const std::vector<RelationPhrase> table { { { "to", "the", "right", "of" }, DescriptionRelation::rightOf },
        { { "to", "the", "left", "of" }, DescriptionRelation::leftOf },
        { { "right", "of" }, DescriptionRelation::rightOf }, { { "left", "of" }, DescriptionRelation::leftOf },
        { { "next", "to" }, DescriptionRelation::near }, { { "beside" }, DescriptionRelation::near },
        { { "near" }, DescriptionRelation::near }, { { "below" }, DescriptionRelation::below },
        { { "under" }, DescriptionRelation::below }, { { "underneath" }, DescriptionRelation::below },
        { { "beneath" }, DescriptionRelation::below }, { { "above" }, DescriptionRelation::above },
        { { "over" }, DescriptionRelation::above } };
    return table;
}

void appendRole(Roles& roles, ElementRole role)
{
    if (std::find(roles.begin(), roles.end(), role) == roles.end())
        roles.push_back(role);
}

} // namespace

const std::map<std::string, std::vector<ElementRole>>& DescriptionResolver::roleWords()
{
    using R = ElementRole;
    static const std::map<std::string, Roles> table {
        { "button", { R::button, R::link, R::icon } },
        { "btn", { R::button, R::link, R::icon } },
        { "link", { R::link, R::button } },
        { "field", { R::textField, R::secureTextField, R::searchField } },
        { "input", { R::textField, R::secureTextField, R::searchField } },
        { "textbox", { R::textField, R::searchField } },
        { "textfield", { R::textField, R::searchField } },
        { "switch", { R::switchControl } },
        { "toggle", { R::switchControl } },
        { "checkbox", { R::switchControl } },
        { "icon", { R::icon, R::button, R::image } },
        { "logo", { R::icon, R::image } },
        { "avatar", { R::icon, R::image } },
        { "image", { R::image, R::icon } },
        { "picture", { R::image, R::icon } },
        { "photo", { R::image, R::icon } },
        { "thumbnail", { R::image, R::icon } },
        { "tab", { R::tab } },
        { "row", { R::cell, R::button } },
        { "cell", { R::cell } },
        { "entry", { R::cell } },
        { "item", { R::cell, R::button, R::tab } },
        { "option", { R::cell, R::button } },
        { "banner", { R::notificationBanner } },
        { "notification", { R::notificationBanner } },
        { "key", { R::keyboardKey } },
        { "title", { R::text, R::navigationBar } },
        { "heading", { R::text, R::navigationBar } },
        { "header", { R::text, R::navigationBar } },
        { "label", { R::text } },
        { "text", { R::text } },
        { "slider", { R::slider } },
        { "picker", { R::picker, R::button } },
        { "dropdown", { R::picker, R::button } },
        { "keyboard", { R::keyboard } },
    };
    return table;
}

std::vector<std::string> DescriptionResolver::tokens(std::string_view text)
{
    std::string lowered = platform::lowercased(text);
    std::string joined;
    joined.reserve(lowered.size());
    for (std::size_t i = 0; i < lowered.size();) {
        if (lowered[i] == '-' || lowered[i] == '\'') {
            ++i;
        } else if (lowered.compare(i, 3, "\u2019") == 0) {
            i += 3;
        } else {
            joined += lowered[i++];
        }
    }
    std::vector<std::string> result;
    std::string current;
    for (const std::u32string& cluster : platform::graphemeClusterScalars(joined)) {
        for (const char32_t scalar : cluster) {
            const bool wordCharacter = (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
            if (!wordCharacter) {
                if (!current.empty())
                    result.push_back(std::exchange(current, {}));
                continue;
            }
            if (scalar < 0x80) {
                current += static_cast<char>(scalar);
            } else {
                // Encode the scalar back to UTF-8.
                char32_t c = scalar;
                if (c < 0x800) {
                    current += static_cast<char>(0xC0 | (c >> 6));
                    current += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    current += static_cast<char>(0xE0 | (c >> 12));
                    current += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    current += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    current += static_cast<char>(0xF0 | (c >> 18));
                    current += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    current += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    current += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
        }
    }
    if (!current.empty())
        result.push_back(std::move(current));
    return result;
}

DescriptionCues DescriptionResolver::parse(std::string_view description)
{
    DescriptionCues cues;
    std::string text(description);

    // 1. Quoted passages, taken out of the text so that they play no further part.
    static const auto quotePattern = platform::Regex::compile(
        "[\"\u201C\u201D'\u2018\u2019]([^\"\u201C\u201D'\u2018\u2019]+)[\"\u201C\u201D'\u2018\u2019]",
        platform::RegexOptions {});
    if (quotePattern.ok()) {
        const std::string repaired = platform::isValidUTF8(text) ? text : platform::repairUTF8(text);
        const auto matches = quotePattern->allMatches(repaired);
        if (matches.ok()) {
            text = repaired;
            for (auto match = matches->rbegin(); match != matches->rend(); ++match) {
                cues.quoted.insert(cues.quoted.begin(), (*match->groups.at(1)).text);
                text.replace(match->whole().offset, match->whole().length, " ");
            }
        }
    }

    // 2. Tokens.
    std::vector<std::string> tokens = DescriptionResolver::tokens(text);

    // 3. One relation to an anchor element.
    bool related = false;
    for (std::size_t start = 0; start < tokens.size() && !related; ++start)
        for (const RelationPhrase& phrase : relationPhrases()) {
            const std::size_t length = phrase.tokens.size();
            if (start + length >= tokens.size()
                || !std::equal(
                    phrase.tokens.begin(), phrase.tokens.end(), tokens.begin() + static_cast<std::ptrdiff_t>(start)))
                continue;
            cues.relation = phrase.relation;
            for (std::size_t i = start + length; i < tokens.size(); ++i)
                if (!stopWords().contains(tokens[i]) && !roleWords().contains(tokens[i]))
                    cues.anchorWords.push_back(tokens[i]);
            tokens.resize(start);
            related = true;
            break;
        }

    // 4. Role phrases.
    std::string joined;
    for (const auto& token : tokens)
        joined += (joined.empty() ? "" : " ") + token;
    if (joined.find("search bar") != std::string::npos || joined.find("search field") != std::string::npos
        || joined.find("search box") != std::string::npos)
        cues.roles.push_back(ElementRole::searchField);
    if (joined.find("text box") != std::string::npos || joined.find("text field") != std::string::npos
        || joined.find("text input") != std::string::npos)
        cues.roles.insert(
            cues.roles.end(), { ElementRole::textField, ElementRole::secureTextField, ElementRole::searchField });

    // 5. Classify each token.
    std::vector<std::pair<std::string, std::size_t>> candidates;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (const auto role = roleWords().find(token); role != roleWords().end()) {
            if (token == "text" && i + 1 < tokens.size() && roleWords().contains(tokens[i + 1]))
                continue;
            for (const ElementRole r : role->second)
                appendRole(cues.roles, r);
        } else if (token == "password") {
            cues.roles.push_back(ElementRole::secureTextField);
            candidates.emplace_back(token, i);
        } else if (const auto v = verticalWords().find(token); v != verticalWords().end()) {
            cues.vertical = v->second;
        } else if (const auto h = horizontalWords().find(token); h != horizontalWords().end()) {
            cues.horizontal = h->second;
        } else if (const auto o = ordinalWords().find(token); o != ordinalWords().end()) {
            cues.ordinal = o->second;
        } else if (const auto c = colorWords().find(token); c != colorWords().end()) {
            cues.colors.push_back(c->second);
        } else if (stateWords().contains(token) && !((token == "on" || token == "off") && i + 1 != tokens.size())) {
            cues.states.push_back(token);
        } else if (stopWords().contains(token)) {
        } else {
            candidates.emplace_back(token, i);
        }
    }

    // 6. Content words: a preposition stays only beside a content word.
    std::set<std::size_t> contentIndexes;
    for (const auto& [word, index] : candidates)
        if (!prepositions().contains(word))
            contentIndexes.insert(index);
    for (const auto& [word, index] : candidates)
        if (!prepositions().contains(word) || contentIndexes.contains(index + 1)
            || (index > 0 && contentIndexes.contains(index - 1)))
            cues.words.push_back(word);

    // 7. Each role once, at its first position.
    Roles unique;
    for (const ElementRole role : cues.roles)
        appendRole(unique, role);
    cues.roles = std::move(unique);
    return cues;
}

} // namespace pexil::vision
