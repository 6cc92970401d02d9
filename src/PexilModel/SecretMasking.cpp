#include "PexilModel/SecretMasking.h"

#include "PexilPlatform/Regex.h"
#include "PexilPlatform/Text.h"
#include "PexilPlatform/TextExtras.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace pexil::model {

namespace {

[[noreturn]] void programmingError(const std::string& message)
{
    std::fprintf(stderr, "secret masking: %s\n", message.c_str());
    std::abort();
}

// U+0387 GREEK ANO TELEIA is canonically equivalent to U+00B7 MIDDLE DOT, so as a character it is that mask dot.
constexpr char32_t greekAnoTeleia = 0x0387;

// The UTF-8 forms of the mask dots (and of U+0387), so that texts without any of them skip the character scan.
constexpr std::array<std::string_view, 12> maskDotEncodings { "\u2022", "\u25CF", "\u2219", "\u22C5", "\u25E6",
    "\u00B7", "\u2027", "\u2217", "*", "\u26AB", "\u2B24", "\u0387" };

bool isMaskDot(const std::u32string& character)
{
    return character.size() == 1 && (maskDots().contains(character[0]) || character[0] == greekAnoTeleia);
}

// Whitespace is the White_Space property, line breaks included; Text.h's whitespace-and-newline set is exactly
// that set. A character counts by its first scalar.
bool isWhitespaceCharacter(const std::u32string& character)
{
    return !character.empty() && platform::isWhitespaceOrNewline(character[0]);
}

bool isASCII(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string asciiLowercased(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

bool hasPINWord(std::string_view text)
{
    // "PIN" as a word is the bytes "PIN" between non-letters, so texts without those bytes need no scan.
    if (text.find("PIN") == std::string_view::npos)
        return false;
    const std::u32string pin = U"PIN";
    std::u32string word;
    bool wordIsPlain = true;
    const auto endWord = [&] {
        const bool found = wordIsPlain && word == pin;
        word.clear();
        wordIsPlain = true;
        return found;
    };
    for (const std::u32string& character : platform::graphemeClusterScalars(text)) {
        if (character.empty() || !platform::isLetter(character[0])) {
            if (endWord())
                return true;
            continue;
        }
        // A letter with marks attached is one character that is not a plain P, I or N.
        wordIsPlain = wordIsPlain && character.size() == 1;
        word += character[0];
    }
    return endWord();
}

} // namespace

const std::set<char32_t>& maskDots()
{
    static const std::set<char32_t> dots { 0x2022, 0x25CF, 0x2219, 0x22C5, 0x25E6, 0x00B7, 0x2027, 0x2217, 0x002A,
        0x26AB, 0x2B24 };
    return dots;
}

const std::set<ElementRole>& boxRoles()
{
    static const std::set<ElementRole> roles { ElementRole::textField, ElementRole::cell, ElementRole::text,
        ElementRole::other };
    return roles;
}

const platform::Regex& digitRun()
{
    static const platform::Regex regex = [] {
        // No time limit: the pattern is fixed and cannot backtrack beyond its bounded repetition, and masking must
        // not fail on any text.
        auto compiled = platform::Regex::compile(
            "(?<![0-9])(?:[0-9][ -]?){12,18}[0-9](?![0-9])", platform::RegexOptions { .timeLimitSteps = 0 });
        if (!compiled.ok())
            programmingError("the card number pattern does not compile: " + compiled.error().message);
        return std::move(compiled).value();
    }();
    return regex;
}

bool namesPassword(std::string_view text)
{
    static constexpr std::array<std::string_view, 7> passwordWords { "password", "passcode", "passwort",
        "contrase\u00F1a", "mot de passe", "senha", "wachtwoord" };
    if (isASCII(text)) {
        const std::string lower = asciiLowercased(text);
        if (std::any_of(passwordWords.begin(), passwordWords.end(),
                [&](std::string_view word) { return lower.find(word) != std::string::npos; }))
            return true;
    } else {
        // A plain substring of the lower-cased text, not a match of whole characters: a mark or joiner right after
        // the word ("Password" + U+200D) must not hide it. Both sides decomposed, so that a precomposed and a
        // decomposed "ñ" both spell "contraseña" and a mark cannot merge with the word's last letter.
        static const std::array<std::string, 7> decomposedWords = [] {
            std::array<std::string, 7> words;
            for (std::size_t index = 0; index < passwordWords.size(); ++index)
                words[index] = platform::normalizeNFD(passwordWords[index]);
            return words;
        }();
        const std::string lower = platform::normalizeNFD(platform::lowercased(text));
        if (std::any_of(decomposedWords.begin(), decomposedWords.end(),
                [&](const std::string& word) { return lower.find(word) != std::string::npos; }))
            return true;
    }
    return hasPINWord(text);
}

bool UIElement::isPasswordBox() const
{
    if (role == ElementRole::secureTextField)
        return true;
    if (!boxRoles().contains(role))
        return false;
    return (label && namesPassword(*label)) || (hint && namesPassword(*hint));
}

bool showsPartOfSecret(std::string_view text)
{
    if (std::none_of(maskDotEncodings.begin(), maskDotEncodings.end(),
            [&](std::string_view dot) { return text.find(dot) != std::string_view::npos; }))
        return false;
    const std::vector<std::u32string> characters = platform::graphemeClusterScalars(text);
    std::size_t position = 0;
    while (position < characters.size()) {
        if (!isMaskDot(characters[position])) {
            ++position;
            continue;
        }
        std::size_t end = position + 1;
        while (end < characters.size() && isMaskDot(characters[end]))
            ++end;
        if (end - position >= 3) {
            if (position > 0 && !isWhitespaceCharacter(characters[position - 1]))
                return true;
            if (end < characters.size() && !isWhitespaceCharacter(characters[end]))
                return true;
        }
        position = end;
    }
    return false;
}

bool luhn(const std::vector<int>& digits)
{
    if (digits.empty())
        return false;
    int sum = 0;
    std::size_t position = 0;
    for (auto digit = digits.rbegin(); digit != digits.rend(); ++digit, ++position) {
        if (position % 2 == 0) {
            sum += *digit;
        } else {
            const int doubled = *digit * 2;
            sum += doubled > 9 ? doubled - 9 : doubled;
        }
    }
    return sum % 10 == 0;
}

std::vector<TextRange> cardNumberRanges(std::string_view text)
{
    // A card number needs at least 13 digits; most screen texts have far fewer.
    if (std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) < 13)
        return {};
    const std::string repaired = platform::isValidUTF8(text) ? std::string() : platform::repairUTF8(text);
    const std::string_view valid = repaired.empty() ? text : std::string_view(repaired);
    auto matches = digitRun().allMatches(valid);
    if (!matches.ok())
        programmingError("the card number pattern failed: " + matches.error().message);
    std::vector<TextRange> ranges;
    for (const platform::RegexMatch& match : *matches) {
        const platform::RegexCapture& whole = match.whole();
        std::vector<int> digits;
        for (const char c : whole.text)
            if (c >= '0' && c <= '9')
                digits.push_back(c - '0');
        if (digits.size() >= 13 && digits.size() <= 19 && luhn(digits))
            ranges.push_back(TextRange { whole.offset, whole.length });
    }
    return ranges;
}

std::string maskingSecrets(std::string_view text)
{
    if (showsPartOfSecret(text))
        return std::string(hiddenText);
    std::string masked = platform::repairUTF8(text);
    const std::vector<TextRange> ranges = cardNumberRanges(masked);
    // From the last range to the first, so the offsets of earlier ranges stay valid.
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
        masked.replace(range->offset, range->length, hiddenText);
    return masked;
}

namespace {

// One element with its texts masked, without its children.
UIElement maskedAlone(const UIElement& element)
{
    UIElement masked;
    masked.id = element.id;
    masked.role = element.role;
    masked.platformRole = element.platformRole;
    if (element.label)
        masked.label = maskingSecrets(*element.label);
    if (element.value) {
        const auto& value = *element.value;
        // A placeholder shown as the value is no secret, and a secure field already shows only dots; any other
        // password box has its value hidden whole.
        const bool isPlaceholder = (element.label && platform::equalsCanonically(value, *element.label))
            || (element.hint && platform::equalsCanonically(value, *element.hint));
        if (value.empty() || isPlaceholder || element.role == ElementRole::secureTextField || !element.isPasswordBox())
            masked.value = maskingSecrets(value);
        else
            masked.value = std::string(hiddenText);
    }
    masked.identifier = element.identifier;
    if (element.hint)
        masked.hint = maskingSecrets(*element.hint);
    masked.frame = element.frame;
    masked.isEnabled = element.isEnabled;
    masked.isSelected = element.isSelected;
    masked.isFocused = element.isFocused;
    masked.isVisible = element.isVisible;
    masked.appID = element.appID;
    return masked;
}

} // namespace

UIElement UIElement::maskingSecrets() const
{
    // Level by level with an explicit stack, so the depth of a tree never limits it.
    UIElement root = maskedAlone(*this);
    std::vector<std::pair<const UIElement*, UIElement*>> pending { { this, &root } };
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        to->children.reserve(from->children.size());
        for (const UIElement& child : from->children)
            to->children.push_back(maskedAlone(child));
        for (std::size_t index = 0; index < from->children.size(); ++index)
            if (!from->children[index].children.empty())
                pending.emplace_back(&from->children[index], &to->children[index]);
    }
    return root;
}

} // namespace pexil::model
