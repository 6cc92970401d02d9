#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::model {

/// The one rule for comparing app names, so that every place that resolves an app by its display name agrees.
namespace AppNames {

/// The comparable form of an app name: without invisible format characters (direction marks, zero-width
/// joiners and spaces, byte-order marks, soft hyphens) and without surrounding whitespace and line breaks.
/// Case, accents, inner spaces and punctuation stay.
std::string plain(std::string_view name);

namespace detail {
/// Canonical equivalence, and the same ignoring case: the two passes of `matches`.
bool plainEquals(std::string_view a, std::string_view b);
bool plainEqualsIgnoringCase(std::string_view a, std::string_view b);
} // namespace detail

/// The items whose app name (`nameOf(item)`) is `name`, in the order given: the exact matches when there
/// are any, else the matches that differ only in case (accents still count). No prefix or fuzzy matching;
/// duplicates are kept.
template <class Item, class NameOf>
std::vector<Item> matches(std::string_view name, const std::vector<Item>& items, NameOf&& nameOf)
{
    const std::string wanted = plain(name);
    std::vector<std::string> plainNames;
    plainNames.reserve(items.size());
    for (const Item& item : items)
        plainNames.push_back(plain(nameOf(item)));

    std::vector<Item> result;
    for (std::size_t index = 0; index < items.size(); ++index)
        if (detail::plainEquals(plainNames[index], wanted))
            result.push_back(items[index]);
    if (!result.empty())
        return result;
    for (std::size_t index = 0; index < items.size(); ++index)
        if (detail::plainEqualsIgnoringCase(plainNames[index], wanted))
            result.push_back(items[index]);
    return result;
}

} // namespace AppNames

} // namespace pexil::model
