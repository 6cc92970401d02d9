#pragma once

#include "PexilPlatform/JSON.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace pexil::testsupport {

/// The compact JSON text of a value, keys in the order its to_json writes them.
template <class T> std::string encode(const T& value)
{
    return platform::JSON(value).dump();
}

/// The DecodingError that `decode` throws; records a test failure when it throws none.
inline platform::DecodingError decodingError(const std::function<void()>& decode)
{
    try {
        decode();
    } catch (const platform::DecodingError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded without an error";
    return platform::DecodingError(platform::DecodingError::Kind::dataCorrupted, {}, "none");
}

/// Decoding `text` as T fails with `kind` at `path`.
template <class T>
void expectDecodingFailure(const std::string& text, platform::DecodingError::Kind kind, const std::string& path)
{
    SCOPED_TRACE(text);
    const platform::DecodingError error = decodingError([&] { (void)platform::decodeJSON<T>(text); });
    EXPECT_EQ(error.kind(), kind) << error.what();
    EXPECT_EQ(error.pathString(), path) << error.what();
}

} // namespace pexil::testsupport
