#pragma once

#include <cstdint>
#include <vector>

namespace pexil::platform {

/// Raw bytes: file contents, digests, keys, image data.
using Bytes = std::vector<std::uint8_t>;

} // namespace pexil::platform
