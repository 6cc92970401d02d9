#pragma once

// Hiding secrets in screen text before it leaves the session that read it: password-box values, texts in which
// part of a hidden secret shows through, and payment card numbers. The element-level operations are
// `UIElement::isPasswordBox()` and `UIElement::maskingSecrets()` (ElementTree.h); system alerts reuse the text
// masking below.
//
// All operations are pure and never fail. Texts are UTF-8; ill-formed input is read with each ill-formed
// sequence as U+FFFD (PexilPlatform/Text.h), and byte offsets refer to that repaired text.

#include "PexilModel/ElementTree.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pexil::platform {
class Regex;
}

namespace pexil::model {

/// The text put in place of a secret: four U+2022 BULLET characters.
inline constexpr std::string_view hiddenText = "\u2022\u2022\u2022\u2022";

/// The 11 characters that platforms and apps draw in place of hidden characters: U+2022, U+25CF, U+2219, U+22C5,
/// U+25E6, U+00B7, U+2027, U+2217, U+002A, U+26AB, U+2B24.
const std::set<char32_t>& maskDots();

/// Roles that count as a password box when their label or hint names a password (a `secureTextField` always is
/// one): `textField`, `cell`, `text`, `other`.
const std::set<ElementRole>& boxRoles();

/// Finds candidate card numbers: 13 to 19 ASCII digits, neighbours separated by nothing, one space or one
/// hyphen, with no digit directly before or after. Compiled once, on first use.
const platform::Regex& digitRun();

/// Whether `text` names a password: its lower-cased form contains "password", "passcode", "passwort",
/// "contraseña", "mot de passe", "senha" or "wachtwoord", or one of its words (maximal runs of letters, as
/// written) is exactly "PIN".
bool namesPassword(std::string_view text);

/// Whether `text` has a run of three or more mask dots with a character other than whitespace directly before
/// or after it, i.e. part of a hidden secret shows through. Characters are grapheme clusters.
bool showsPartOfSecret(std::string_view text);

/// The Luhn check over digit values 0 to 9 in reading order; an empty list fails.
bool luhn(const std::vector<int>& digits);

/// A range of a text, in UTF-8 bytes.
struct TextRange {
    std::size_t offset = 0;
    std::size_t length = 0;

    bool operator==(const TextRange&) const = default;
};

/// The ranges of `text`, separators included, that hold card numbers (a `digitRun` match of 13 to 19 digits
/// that passes `luhn`), in text order.
std::vector<TextRange> cardNumberRanges(std::string_view text);

/// `text` with its secrets hidden: the whole text becomes `hiddenText` when it shows part of a secret;
/// otherwise each card number becomes `hiddenText` and the text around it stays.
std::string maskingSecrets(std::string_view text);

} // namespace pexil::model
