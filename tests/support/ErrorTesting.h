#pragma once

#include "PexilModel/PexilError.h"

#include <gtest/gtest.h>

#include <utility>

namespace pexil::testsupport {

/// The PexilError that `call` throws; records a test failure when it throws none.
template <typename F> model::PexilError refusalOf(F&& call)
{
    try {
        std::forward<F>(call)();
    } catch (const model::PexilError& error) {
        return error;
    }
    ADD_FAILURE() << "no refusal";
    return {};
}

} // namespace pexil::testsupport
