#include "PexilPlatform/Crypto.h"

#include <algorithm>
#include <climits>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>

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
    Bytes bytes(count);
    for (std::size_t done = 0; done < count;) {
        auto chunk = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
        if (RAND_bytes(bytes.data() + done, chunk) != 1)
            throwOpenSSLError("random generation");
        done += static_cast<std::size_t>(chunk);
    }
    return bytes;
}

bool equalConstantTime(ByteView a, ByteView b)
{
    return a.size() == b.size() && CRYPTO_memcmp(nonNull(a), nonNull(b), a.size()) == 0;
}

} // namespace pexil::platform
