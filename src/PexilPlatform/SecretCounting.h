#pragma once

// Counting the characters of a secret without leaving a copy of it anywhere.

#include <cstddef>
#include <string_view>

namespace pexil::platform {

/// The number of grapheme clusters in `text`, as graphemeCount gives it, for a secret: every buffer made on the way
/// is zeroed before it is freed, and the break iterator the thread keeps lets go of the text before this returns.
std::size_t secretGraphemeCount(std::string_view text);

} // namespace pexil::platform
