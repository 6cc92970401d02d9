#include "PexilVision/DescriptionResolution.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <algorithm>
#include <cmath>

namespace pexil::vision {

using model::ElementRole;
using model::Rect;
using model::UIElement;

std::optional<DescriptionCandidate> DescriptionResolution::best() const
{
    if (outcome != Outcome::unique || candidates.empty())
        return std::nullopt;
    return candidates.front();
}

void to_json(platform::JSON& json, const DescriptionCandidate& candidate)
{
    json = platform::JSON::object();
    json["elementID"] = candidate.elementID;
    json["role"] = candidate.role;
    platform::writeOptional(json, "label", candidate.label);
    json["frame"] = candidate.frame;
    json["score"] = candidate.score;
    json["reasons"] = candidate.reasons;
}

void from_json(const platform::JSON& json, DescriptionCandidate& candidate)
{
    const platform::JSONReader reader(json);
    candidate.elementID = reader.required<std::string>("elementID");
    candidate.role = reader.required<ElementRole>("role");
    candidate.label = reader.optional<std::string>("label");
    candidate.frame = reader.required<Rect>("frame");
    candidate.score = reader.required<double>("score");
    candidate.reasons = reader.required<std::vector<std::string>>("reasons");
}

void to_json(platform::JSON& json, const DescriptionResolution& resolution)
{
    json = platform::JSON::object();
    json["outcome"] = resolution.outcome;
    json["candidates"] = resolution.candidates;
    json["cues"] = resolution.cues;
}

void from_json(const platform::JSON& json, DescriptionResolution& resolution)
{
    const platform::JSONReader reader(json);
    resolution.outcome = reader.required<DescriptionOutcome>("outcome");
    resolution.candidates = reader.required<std::vector<DescriptionCandidate>>("candidates");
    resolution.cues = reader.required<DescriptionCues>("cues");
}

void to_json(platform::JSON& json, const DescriptionResolver::Options& options)
{
    json = platform::JSON::object();
    json["minimumScore"] = options.minimumScore;
    json["margin"] = options.margin;
    json["limit"] = options.limit;
}

void from_json(const platform::JSON& json, DescriptionResolver::Options& options)
{
    const platform::JSONReader reader(json);
    options.minimumScore = reader.required<double>("minimumScore");
    options.margin = reader.required<double>("margin");
    options.limit = reader.required<std::int64_t>("limit");
}

namespace {

const std::vector<std::vector<std::string>>& synonymGroups()
{
    static const std::vector<std::vector<std::string>> groups { { "login", "signin", "logon" }, { "logout", "signout" },
        { "signup", "register", "join" }, { "settings", "preferences", "gear" }, { "close", "dismiss", "x" },
        { "ok", "okay" }, { "add", "plus", "new" }, { "search", "find" }, { "back", "return", "previous" },
        { "next", "continue", "forward" }, { "delete", "remove", "trash" }, { "send", "submit" },
        { "message", "messages" }, { "wifi", "wlan" } };
    return groups;
}

bool contains(const std::vector<ElementRole>& roles, ElementRole role)
{
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

const std::vector<ElementRole> containerRoles { ElementRole::application, ElementRole::window, ElementRole::other,
    ElementRole::navigationBar, ElementRole::tabBar, ElementRole::keyboard, ElementRole::list, ElementRole::toolbar };
const std::vector<ElementRole> preferredRoles { ElementRole::button, ElementRole::link, ElementRole::icon,
    ElementRole::textField, ElementRole::secureTextField, ElementRole::searchField, ElementRole::switchControl,
    ElementRole::cell, ElementRole::tab };

double right(const Rect& r)
{
    return r.origin.x + r.size.width;
}
double bottom(const Rect& r)
{
    return r.origin.y + r.size.height;
}
double area(const Rect& r)
{
    return std::max(r.size.width, 0.0) * std::max(r.size.height, 0.0);
}
std::int64_t row(const Rect& r)
{
    return static_cast<std::int64_t>(std::round(r.midY() * 50));
}

std::size_t characterCount(const std::string& word)
{
    return platform::graphemeCount(word);
}

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<std::string> DescriptionResolver::words(const UIElement& element)
{
    std::vector<std::string> texts;
    if (element.label)
        texts.push_back(*element.label);
    if (element.hint)
        texts.push_back(*element.hint);
    if (element.role == ElementRole::secureTextField)
        texts.emplace_back("password secure");
    else if (element.value)
        texts.push_back(*element.value);
    if (element.identifier) {
        static const auto camel = platform::Regex::compile("([a-z])([A-Z])");
        std::string identifier = *element.identifier;
        if (camel.ok())
            if (const auto replaced = camel->replaceAll(identifier, "$1 $2"); replaced.ok())
                identifier = *replaced;
        std::replace(identifier.begin(), identifier.end(), '.', ' ');
        std::replace(identifier.begin(), identifier.end(), '_', ' ');
        texts.push_back(identifier);
    }
    std::string joined;
    for (const auto& text : texts)
        joined += (joined.empty() ? "" : " ") + text;
    return tokens(joined);
}

std::set<std::string> DescriptionResolver::expanded(const std::vector<std::string>& words)
{
    std::set<std::string> set(words.begin(), words.end());
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        set.insert(words[i] + words[i + 1]);
    for (const auto& group : synonymGroups())
        if (std::any_of(group.begin(), group.end(), [&](const std::string& word) { return set.contains(word); }))
            set.insert(group.begin(), group.end());
    return set;
}

std::int64_t DescriptionResolver::editDistance(std::string_view a, std::string_view b)
{
    const auto left = platform::graphemeClusterScalars(a);
    const auto right = platform::graphemeClusterScalars(b);
    std::vector<std::int64_t> previous(right.size() + 1), current(right.size() + 1);
    for (std::size_t j = 0; j <= right.size(); ++j)
        previous[j] = static_cast<std::int64_t>(j);
    for (std::size_t i = 1; i <= left.size(); ++i) {
        current[0] = static_cast<std::int64_t>(i);
        for (std::size_t j = 1; j <= right.size(); ++j)
            current[j] = std::min(
                { previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (left[i - 1] == right[j - 1] ? 0 : 1) });
        std::swap(previous, current);
    }
    return previous[right.size()];
}

std::int64_t DescriptionResolver::matched(const std::vector<std::string>& query, const std::set<std::string>& words)
{
    std::vector<bool> hits(query.size(), false);
    for (std::size_t i = 0; i < query.size(); ++i) {
        const std::string& q = query[i];
        const std::size_t qLength = characterCount(q);
        for (const std::string& s : words) {
            if (s == q) {
                hits[i] = true;
                break;
            }
            const std::size_t sLength = characterCount(s);
            if (qLength > 3 && sLength > 3 && (startsWith(q, s) || startsWith(s, q))) {
                hits[i] = true;
                break;
            }
            if (qLength >= 5 && sLength >= 5 && editDistance(q, s) < 2) {
                hits[i] = true;
                break;
            }
        }
    }
    for (std::size_t i = 0; i + 1 < query.size(); ++i) {
        const auto pair = expanded({ query[i] + query[i + 1] });
        if (std::any_of(pair.begin(), pair.end(), [&](const std::string& word) { return words.contains(word); }))
            hits[i] = hits[i + 1] = true;
    }
    return std::count(hits.begin(), hits.end(), true);
}

double DescriptionResolver::textScore(const std::vector<std::string>& query, const std::vector<std::string>& element)
{
    if (query.empty() || element.empty())
        return 0;
    return static_cast<double>(matched(query, expanded(element))) / static_cast<double>(query.size()) * 0.75
        + static_cast<double>(matched(element, expanded(query))) / static_cast<double>(element.size()) * 0.25;
}

const UIElement* DescriptionResolver::anchor(const std::vector<std::string>& anchorWords,
    const std::vector<const UIElement*>& elements, const std::vector<ElementRole>& avoiding)
{
    if (anchorWords.empty() || elements.empty())
        return nullptr;
    const UIElement* best = nullptr;
    double bestValue = 0;
    for (const UIElement* element : elements) {
        const double value = textScore(anchorWords, words(*element)) - (contains(avoiding, element->role) ? 0.05 : 0);
        if (!best || value > bestValue || (value == bestValue && area(element->frame) < area(best->frame))) {
            best = element;
            bestValue = value;
        }
    }
    return bestValue >= 0.55 ? best : nullptr;
}

double DescriptionResolver::relationScore(const Rect& f, DescriptionRelation relation, const Rect& n)
{
    const double ho = std::max(std::min(right(f), right(n)) - std::max(f.origin.x, n.origin.x), 0.0)
        / std::max(std::min(f.size.width, n.size.width), 0.001);
    const double vo = std::max(std::min(bottom(f), bottom(n)) - std::max(f.origin.y, n.origin.y), 0.0)
        / std::max(std::min(f.size.height, n.size.height), 0.001);
    switch (relation) {
    case DescriptionRelation::below:
        if (!(f.midY() > bottom(n) - 0.2 * n.size.height))
            return 0;
        return (ho > 0.3 ? 1 : 0.4) / (std::abs(f.origin.y - bottom(n)) * 12 + 1);
    case DescriptionRelation::above:
        if (!(f.midY() < n.origin.y + 0.2 * n.size.height))
            return 0;
        return (ho > 0.3 ? 1 : 0.4) / (std::abs(n.origin.y - bottom(f)) * 12 + 1);
    case DescriptionRelation::rightOf:
        if (!(f.midX() > right(n) - 0.2 * n.size.width))
            return 0;
        return (vo > 0.3 ? 1 : 0.3) / (std::abs(f.origin.x - right(n)) * 3 + 1);
    case DescriptionRelation::leftOf:
        if (!(f.midX() < n.origin.x + 0.2 * n.size.width))
            return 0;
        return (vo > 0.3 ? 1 : 0.3) / (std::abs(n.origin.x - right(f)) * 3 + 1);
    case DescriptionRelation::near: {
        const double gx = std::max(f.origin.x - right(n), n.origin.x - right(f));
        const double gy = std::max(f.origin.y - bottom(n), n.origin.y - bottom(f));
        return 1 / ((std::max(gx, 0.0) + std::max(gy, 0.0)) * 10 + 1);
    }
    }
    return 0;
}

std::pair<double, std::vector<std::string>> DescriptionResolver::score(const UIElement& element,
    const DescriptionCues& cues, const ElementEvidence* evidence, const UIElement* anchor, double wordWeight)
{
    double credit = 0, weight = 0;
    std::vector<std::string> reasons;
    const std::vector<std::string> elementWords = words(element);

    if (!cues.quoted.empty()) {
        weight += 0.6;
        const std::string text = platform::lowercased(element.label.value_or(element.value.value_or("")));
        std::string quoted;
        for (const auto& passage : cues.quoted)
            quoted += (quoted.empty() ? "" : " ") + passage;
        quoted = platform::lowercased(quoted);
        if (text == quoted) {
            credit += 0.6;
            reasons.emplace_back("text");
        } else if (text.find(quoted) != std::string::npos) {
            credit += 0.54;
            reasons.emplace_back("text");
        } else {
            const double s = textScore(tokens(quoted), elementWords) * 0.9;
            credit += 0.6 * s;
            if (s > 0.5)
                reasons.emplace_back("text");
        }
    }
    if (!cues.words.empty()) {
        weight += wordWeight;
        const double t = textScore(cues.words, elementWords);
        credit += wordWeight * t;
        if (t > 0.5)
            reasons.emplace_back("words");
    }
    if (!cues.roles.empty()) {
        weight += 0.25;
        if (element.role == cues.roles.front()) {
            credit += 0.25;
            reasons.emplace_back("role");
        } else if (contains(cues.roles, element.role)) {
            credit += 0.2;
            reasons.emplace_back("role");
        } else if ((element.role == ElementRole::cell || element.role == ElementRole::tab
                       || element.role == ElementRole::keyboardKey)
            && contains(cues.roles, ElementRole::button)) {
            credit += 0.1;
        }
    } else if (contains(containerRoles, element.role)) {
        credit -= 0.15;
    }
    if (cues.vertical || cues.horizontal) {
        weight += 0.2;
        const double cx = element.frame.midX(), cy = element.frame.midY();
        double sum = 0;
        int terms = 0;
        if (cues.vertical) {
            ++terms;
            switch (*cues.vertical) {
            case DescriptionVertical::top:
                sum += 1 - cy;
                break;
            case DescriptionVertical::middle:
                sum += 1 - std::min(std::abs(cy - 0.5) * 2, 1.0);
                break;
            case DescriptionVertical::bottom:
                sum += cy;
                break;
            }
        }
        if (cues.horizontal) {
            ++terms;
            switch (*cues.horizontal) {
            case DescriptionHorizontal::left:
                sum += 1 - cx;
                break;
            case DescriptionHorizontal::center:
                sum += 1 - std::min(std::abs(cx - 0.5) * 2, 1.0);
                break;
            case DescriptionHorizontal::right:
                sum += cx;
                break;
            }
        }
        const double g = sum / terms;
        credit += 0.2 * g;
        if (g > 0.7)
            reasons.emplace_back("position");
    }
    if (!cues.colors.empty()) {
        weight += 0.15;
        if (!evidence) {
            credit += 0.045;
        } else {
            std::optional<std::string> fillName;
            if (evidence->fillColor && evidence->colorName && evidence->fillColor->name() == *evidence->colorName)
                fillName = evidence->colorName;
            std::optional<std::string> textName;
            if (evidence->textColor)
                textName = evidence->textColor->name();
            const auto wanted = [&](const std::optional<std::string>& name) {
                return name && std::find(cues.colors.begin(), cues.colors.end(), *name) != cues.colors.end();
            };
            if (wanted(fillName)) {
                credit += 0.15;
                reasons.emplace_back("color");
            } else if (wanted(textName)) {
                credit += 0.09;
            }
        }
    }
    if (!cues.states.empty()) {
        weight += 0.1;
        const bool on = element.isSelected || element.value == "1";
        std::size_t holding = 0;
        for (const std::string& state : cues.states) {
            if (state == "selected" || state == "checked" || state == "active" || state == "current" || state == "on")
                holding += on;
            else if (state == "unchecked" || state == "off")
                holding += !on;
            else if (state == "disabled")
                holding += !element.isEnabled;
            else if (state == "enabled")
                holding += element.isEnabled;
        }
        const double f = static_cast<double>(holding) / static_cast<double>(cues.states.size());
        credit += 0.1 * f;
        if (f > 0.5)
            reasons.emplace_back("state");
    }
    if (cues.relation) {
        weight += 0.35;
        if (anchor) {
            if (anchor->id == element.id) {
                credit += 0.35;
                reasons.emplace_back("relation");
            } else {
                double r = relationScore(element.frame, *cues.relation, anchor->frame);
                if (contains(cues.roles, anchor->role))
                    r /= 2;
                credit += 0.35 * r;
                if (r > 0.5)
                    reasons.emplace_back("relation");
            }
        }
    }
    if (weight <= 0)
        return { 0, {} };
    double result = std::max(credit / weight, 0.0);
    if (cues.roles.empty() && contains(preferredRoles, element.role))
        result = std::min(result + 0.05, 1.0);
    return { result, reasons };
}

DescriptionResolution DescriptionResolver::resolve(std::string_view description, const model::ElementSnapshot& snapshot,
    const std::map<std::string, ElementEvidence>& evidence) const
{
    DescriptionResolution resolution;
    resolution.cues = parse(description);
    const DescriptionCues& cues = resolution.cues;
    if (cues.isEmpty())
        return resolution;

    // Pre-order, as the tree is read, without copying subtrees.
    std::vector<const UIElement*> pool;
    std::vector<const UIElement*> stack { &snapshot.root };
    while (!stack.empty()) {
        const UIElement* element = stack.back();
        stack.pop_back();
        if (element->id != snapshot.root.id && element->isVisible)
            pool.push_back(element);
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child)
            stack.push_back(&*child);
    }

    const UIElement* anchorElement = cues.relation ? anchor(cues.anchorWords, pool, cues.roles) : nullptr;
    double wordWeight = 0.5;
    if (!cues.words.empty()) {
        const bool anyMatch = std::any_of(pool.begin(), pool.end(), [&](const UIElement* element) {
            const auto elementWords = words(*element);
            return !elementWords.empty() && textScore(cues.words, elementWords) >= 0.5;
        });
        wordWeight = anyMatch ? 0.5 : 0.1;
    }

    struct Entry {
        const UIElement* element;
        double score;
        std::vector<std::string> reasons;
    };
    std::vector<Entry> kept;
    for (const UIElement* element : pool) {
        if (anchorElement && element->id == anchorElement->id
            && !(!cues.roles.empty() && contains(cues.roles, element->role)))
            continue;
        const auto found = evidence.find(element->id);
        auto [s, reasons]
            = score(*element, cues, found == evidence.end() ? nullptr : &found->second, anchorElement, wordWeight);
        if (s > 0)
            kept.push_back(Entry { element, s, std::move(reasons) });
    }

    const auto topScore = [&] {
        double top = 0;
        for (const Entry& entry : kept)
            top = std::max(top, entry.score);
        return top;
    };
    if ((cues.vertical || cues.horizontal) && !kept.empty()) {
        const double top = topScore();
        std::vector<Entry*> group;
        for (Entry& entry : kept)
            if (entry.score >= 0.75 * top)
                group.push_back(&entry);
        const auto distance = [&](const Entry* entry) {
            double d = 0;
            if (cues.horizontal) {
                const double tx = *cues.horizontal == DescriptionHorizontal::left ? 0
                    : *cues.horizontal == DescriptionHorizontal::center           ? 0.5
                                                                                  : 1;
                d += std::pow(entry->element->frame.midX() - tx, 2);
            }
            if (cues.vertical) {
                const double ty = *cues.vertical == DescriptionVertical::top ? 0
                    : *cues.vertical == DescriptionVertical::middle          ? 0.5
                                                                             : 1;
                d += std::pow(entry->element->frame.midY() - ty, 2);
            }
            return d;
        };
        std::stable_sort(
            group.begin(), group.end(), [&](const Entry* a, const Entry* b) { return distance(a) < distance(b); });
        for (std::size_t i = 0; i < group.size(); ++i) {
            if (i == 0)
                group[i]->score = std::min(group[i]->score + 0.08, 1.0);
            else
                group[i]->score -= i == 1 ? 0.04 : i == 2 ? 0.08 : 0.12;
        }
    }
    if (cues.ordinal && !kept.empty()) {
        const double top = topScore();
        std::vector<Entry*> group;
        for (Entry& entry : kept)
            if (entry.score >= 0.9 * top)
                group.push_back(&entry);
        std::stable_sort(group.begin(), group.end(), [](const Entry* a, const Entry* b) {
            const auto ra = row(a->element->frame), rb = row(b->element->frame);
            if (ra != rb)
                return ra < rb;
            return a->element->frame.origin.x < b->element->frame.origin.x;
        });
        const std::int64_t k = *cues.ordinal;
        Entry* chosen = nullptr;
        if (k < 0)
            chosen = group.back();
        else if (k < static_cast<std::int64_t>(group.size()))
            chosen = group[static_cast<std::size_t>(k)];
        for (Entry* entry : group) {
            if (entry == chosen) {
                entry->score = std::min(entry->score + 0.3, 1.0);
                entry->reasons.emplace_back("ordinal");
            } else {
                entry->score *= 0.7;
            }
        }
    }

    std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        if (a.score != b.score)
            return a.score > b.score;
        const auto ra = row(a.element->frame), rb = row(b.element->frame);
        if (ra != rb)
            return ra < rb;
        return a.element->frame.origin.x < b.element->frame.origin.x;
    });

    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(options.limit, 0));
    for (std::size_t i = 0; i < kept.size() && i < limit; ++i) {
        const UIElement& element = *kept[i].element;
        resolution.candidates.push_back(
            DescriptionCandidate { element.id, element.role, element.label ? element.label : element.value,
                element.frame, std::round(kept[i].score * 1000) / 1000, kept[i].reasons });
    }

    if (kept.empty() || kept.front().score < options.minimumScore) {
        resolution.outcome = DescriptionOutcome::notFound;
        return resolution;
    }
    const Entry& best = kept.front();
    const auto isChildOf = [](const UIElement& child, const UIElement& parent) {
        return std::any_of(
            parent.children.begin(), parent.children.end(), [&](const UIElement& c) { return c.id == child.id; });
    };
    const auto nearCopy = [&](const Entry& entry) {
        const Rect& a = best.element->frame;
        const Rect& b = entry.element->frame;
        const double iw = std::min(right(a), right(b)) - std::max(a.origin.x, b.origin.x);
        const double ih = std::min(bottom(a), bottom(b)) - std::max(a.origin.y, b.origin.y);
        if (!(iw > 0 && ih > 0))
            return false;
        const double intersection = iw * ih;
        const double unionArea = area(a) + area(b) - intersection;
        if (!(unionArea > 0) || !(intersection / unionArea > 0.9))
            return false;
        return isChildOf(*best.element, *entry.element) || isChildOf(*entry.element, *best.element);
    };
    resolution.outcome = DescriptionOutcome::unique;
    for (std::size_t i = 1; i < kept.size(); ++i)
        if (!nearCopy(kept[i])) {
            if (kept[i].score >= best.score - options.margin)
                resolution.outcome = DescriptionOutcome::ambiguous;
            break;
        }
    return resolution;
}

} // namespace pexil::vision
