#pragma once

#include "PexilPlatform/AsyncStream.h"

#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace pexil::adb {

/// An AsyncStream that may end with an error, which next() rethrows once the buffered elements are read.
template <typename T> class ThrowingStream {
    using Element = std::variant<T, std::exception_ptr>;

public:
    class Continuation {
    public:
        void yield(T element) const { inner_.yield(Element(std::move(element))); }
        void finish() const { inner_.finish(); }
        void finish(std::exception_ptr error) const
        {
            // g++ 12 at -O1 wrongly sees the variant's other alternative as read uninitialized here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
            inner_.yield(Element(std::in_place_index<1>, std::move(error)));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
            inner_.finish();
        }
        void onTermination(std::function<void(platform::AsyncStreamTermination)> handler) const
        {
            inner_.onTermination(std::move(handler));
        }

    private:
        friend class ThrowingStream;
        explicit Continuation(typename platform::AsyncStream<Element>::Continuation inner)
            : inner_(std::move(inner))
        {
        }
        typename platform::AsyncStream<Element>::Continuation inner_;
    };

    static std::pair<ThrowingStream, Continuation> makeStream()
    {
        auto [stream, continuation] = platform::AsyncStream<Element>::makeStream();
        return { ThrowingStream(std::move(stream)), Continuation(std::move(continuation)) };
    }

    /// The next element; nothing at the normal end; rethrows the error the stream ended with.
    std::optional<T> next()
    {
        std::optional<Element> element = inner_.next();
        if (!element)
            return std::nullopt;
        if (auto* error = std::get_if<std::exception_ptr>(&*element))
            std::rethrow_exception(*error);
        return std::get<T>(std::move(*element));
    }

private:
    explicit ThrowingStream(platform::AsyncStream<Element> inner)
        : inner_(std::move(inner))
    {
    }
    platform::AsyncStream<Element> inner_;
};

} // namespace pexil::adb
