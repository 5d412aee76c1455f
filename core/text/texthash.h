// FNV-1a hashes of texts, for the tables that find a text again by its
// hash: the same units in the same order give the same hash.
#pragma once

#include <cstddef>
#include <cstdint>

// The hash of n UTF-16 code units.
inline uint32_t TextHash_units(const char16_t *s, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ uint32_t(s[i])) * 16777619u;
    return h;
}

// The hash of a UTF-16 text up to its terminating 0 (null: the empty text).
inline uint32_t TextHash_string(const char16_t *s)
{
    uint32_t h = 2166136261u;
    for (const char16_t *p = s; p && *p; p++)
        h = (h ^ uint32_t(*p)) * 16777619u;
    return h;
}

// The hash of n bytes.
inline uint32_t TextHash_bytes(const char *s, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ uint8_t(s[i])) * 16777619u;
    return h;
}

// The hash of a byte string up to its terminating 0.
inline uint32_t TextHash_cstring(const char *s)
{
    uint32_t h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++)
        h = (h ^ *p) * 16777619u;
    return h;
}
