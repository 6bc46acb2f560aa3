// SHA-256 and HMAC-SHA256 through libcrypto's one-shot calls.
#include "platform/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>

// Fills 32 bytes with a SHA-256 or HMAC-SHA256 result and turns bytes into hex text. The hash
// functions return nothing, so a libcrypto failure shows only as 32 zero bytes.
void sha256(const void *bytes, size_t len, uint8_t out[32])
{
    unsigned int n = 32;
    if (!EVP_Digest(bytes, len, out, &n, EVP_sha256(), nullptr)) std::memset(out, 0, 32);
}

void hmac_sha256(const void *key, size_t key_len, const void *msg, size_t len, uint8_t out[32])
{
    unsigned int n = 32;
    if (!HMAC(EVP_sha256(), key, (int)key_len, (const unsigned char *)msg, len, out, &n)) std::memset(out, 0, 32);
}

// out needs 2 * len + 1 bytes; the high half comes first, so 0xAF is written as "af".
void hex_lower(const uint8_t *bytes, size_t len, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; i++) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * len] = 0;
}
