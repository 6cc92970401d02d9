#pragma once

#include <filesystem>

namespace pexil::testsupport {

/// The tests folder of the source tree, where data files of cases and fixtures live.
const std::filesystem::path& testsDirectory();

} // namespace pexil::testsupport
