#pragma once

#include <chrono>
#include <string>

namespace pexil::driverkit {

// The outcomes a check of the driver conformance kit throws and its runner catches. None derives from
// std::exception, so that a check's own catch of std::exception never swallows its outcome.

/// A check was skipped, and why.
class ConformanceSkip {
public:
    explicit ConformanceSkip(std::string reason);

    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

/// A check got no answer within the time it allowed.
class ConformanceTimeout {
public:
    explicit ConformanceTimeout(std::chrono::nanoseconds limit);

    std::chrono::nanoseconds limit() const { return limit_; }
    /// "no answer within " and the limit in seconds, such as "no answer within 5.0 seconds".
    std::string description() const;

private:
    std::chrono::nanoseconds limit_;
};

/// A check failed; the description says what failed and is the text form.
class ConformanceFailure {
public:
    explicit ConformanceFailure(std::string description);

    const std::string& description() const { return description_; }

private:
    std::string description_;
};

} // namespace pexil::driverkit
