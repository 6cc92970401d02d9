#include "PexilModel/Keys.h"

#include "PexilPlatform/Text.h"

namespace pexil::model {

bool Key::Character::operator==(const Character& other) const
{
    return platform::equals(_0, other._0);
}

std::optional<NamedKey> Key::namedKey() const
{
    if (const auto* named = std::get_if<Named>(&value))
        return named->_0;
    return std::nullopt;
}

std::optional<std::string> Key::characterText() const
{
    if (const auto* character = std::get_if<Character>(&value))
        return character->_0;
    return std::nullopt;
}

void to_json(platform::JSON& json, const Key& key)
{
    json = platform::encodeCases(key.value);
}

void from_json(const platform::JSON& json, Key& key)
{
    key.value = platform::decodeCases<decltype(key.value)>(platform::JSONReader(json));
}

void to_json(platform::JSON& json, const Modifiers& modifiers)
{
    json = modifiers.rawValue;
}

void from_json(const platform::JSON& json, Modifiers& modifiers)
{
    modifiers = Modifiers(platform::JSONReader(json).as<std::int64_t>());
}

} // namespace pexil::model

std::size_t std::hash<pexil::model::Key>::operator()(const pexil::model::Key& key) const noexcept
{
    using namespace pexil;
    if (const auto named = key.namedKey())
        return platform::hashValues(std::size_t { 0 }, model::rawValue(*named));
    // Canonically equivalent texts are equal, so they must hash alike.
    return platform::hashValues(std::size_t { 1 }, platform::normalizeNFC(*key.characterText()));
}
