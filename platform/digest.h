// Digests over OpenSSL's libcrypto: SHA-256, HMAC-SHA256 and lower-case hex,
// for the screenshot upload's tag and the updater's archive check.
#pragma once

#include <cstddef>
#include <cstdint>

void sha256(const void *bytes, size_t len, uint8_t out[32]);            // FIPS 180-4 digest
void hmac_sha256(const void *key, size_t key_len, const void *msg, size_t len, uint8_t out[32]); // RFC 2104
void hex_lower(const uint8_t *bytes, size_t len, char *out);            // 2 x len digits and a NUL
