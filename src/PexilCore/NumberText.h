#pragma once

// Numbers as refusal messages show them.

#include <string>

namespace pexil::core {

/// The shortest decimal text that reads back as the same double; whole numbers keep one zero after the point
/// ("2.0"), very large and very small magnitudes use an exponent ("1e-05"), and the special values read "nan",
/// "inf" and "-inf".
std::string numberText(double value);

} // namespace pexil::core
