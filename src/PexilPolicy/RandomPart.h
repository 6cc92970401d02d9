#pragma once
// The random part of request and audit ids.

#include <string>

namespace pexil::policy {

/// A uniformly random unsigned 32-bit number from the kernel's generator, in lower-case base 36 without leading
/// zeros. The kernel is asked for a batch at a time per thread, so ids cost no system call each.
std::string randomBase36();

} // namespace pexil::policy
