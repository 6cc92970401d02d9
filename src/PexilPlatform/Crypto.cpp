#include "PexilPlatform/Crypto.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <string>
#include <sys/random.h>

namespace pexil::platform {

namespace {

[[noreturn]] void throwOpenSSLError(const std::string& operation)
{
    char reason[256] = "no reason given";
    if (unsigned long code = ERR_get_error(); code != 0)
        ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw std::runtime_error(operation + " failed: " + reason);
}

/// OpenSSL rejects some null pointers even with a zero length; an empty view may carry one.
const unsigned char* nonNull(ByteView bytes)
{
    static const unsigned char empty = 0;
    return bytes.data() != nullptr ? bytes.data() : &empty;
}

} // namespace

SHA256Digest sha256(ByteView data)
{
    SHA256Digest digest {};
    unsigned int length = 0;
    if (EVP_Digest(nonNull(data), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        throwOpenSSLError("SHA-256");
    return digest;
}

SHA256Digest hmacSHA256(ByteView key, ByteView data)
{
    SHA256Digest mac {};
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, nonNull(key), key.size(), nonNull(data), data.size(),
            mac.data(), mac.size(), &length)
            == nullptr
        || length != mac.size())
        throwOpenSSLError("HMAC-SHA256");
    return mac;
}

Bytes randomBytes(std::size_t count)
{
    // Straight from the kernel's generator: OpenSSL's would keep per-thread state that a thread still running
    // while the process exits never gives back.
    Bytes bytes(count);
    for (std::size_t done = 0; done < count;) {
        const ssize_t got = getrandom(bytes.data() + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("random generation failed: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

bool equalConstantTime(ByteView a, ByteView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(nonNull(a), nonNull(b), a.size()) == 0;
}

} // namespace pexil::platform
