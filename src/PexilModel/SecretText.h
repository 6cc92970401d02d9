#pragma once

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace pexil::model {

namespace detail {

template <class T> inline constexpr bool isTextView = false;
template <class C, class Traits> inline constexpr bool isTextView<std::basic_string_view<C, Traits>> = true;
template <class T, std::size_t N> inline constexpr bool isTextView<std::span<T, N>> = true;

} // namespace detail

/// What a `SecretText::withString` body may return: a value that owns its contents. A reference, pointer or view
/// would point into the copy of the secret, which is zeroed and freed when the body ends.
template <class T>
concept OwnedSecretResult
    = !std::is_reference_v<T> && !std::is_pointer_v<T> && !detail::isTextView<std::remove_cv_t<T>>;

/// A secret (password, passcode, one-time code) on its way to the device that types it. Its bytes sit behind a
/// lock, are seen as text only inside one `withString` call, and are overwritten with zeros by `wipe` and on
/// release. It has no text, JSON or equality: nothing can log, send or compare the secret by accident. Shared by
/// reference (`std::shared_ptr`), so it is neither copied nor moved.
class SecretText final {
public:
    /// Holds the UTF-8 bytes of `text`; ill-formed sequences are stored as U+FFFD. The caller's own copy of the
    /// text stays the caller's to clear.
    explicit SecretText(std::string_view text);
    ~SecretText();

    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    /// Runs `body` with the secret as text, holding the lock for the whole call, and returns what it returns; an
    /// exception from `body` passes through unchanged. The text is a fresh copy that is zeroed when `body` ends.
    /// `body` must not call `withString` or `wipe` on this secret (the lock is not re-entrant).
    template <class Body>
    requires OwnedSecretResult<std::invoke_result_t<Body&, const std::string&>>
        std::invoke_result_t<Body&, const std::string&> withString(Body&& body)
    const
    {
        std::lock_guard lock(mutex_);
        const WipedCopy copy(bytes_);
        return body(copy.text);
    }

    /// Overwrites the secret with zeros and leaves it empty; later `withString` calls see the empty text.
    void wipe();

private:
    /// The secret as a string for one call, zeroed when it goes out of scope (also when the body throws).
    struct WipedCopy {
        explicit WipedCopy(const std::vector<char>& bytes);
        ~WipedCopy();
        WipedCopy(const WipedCopy&) = delete;
        WipedCopy& operator=(const WipedCopy&) = delete;
        std::string text;
    };

    std::vector<char> bytes_;
    mutable std::mutex mutex_;
};

/// Writes only the type name, "SecretText", never the secret.
std::ostream& operator<<(std::ostream& stream, const SecretText& secret);

} // namespace pexil::model
