/*
 * Computes the lookup3 hashlittle value by reading its input byte by byte into little-endian
 * words. Whole 12-byte blocks are added into three words and stirred by mix. The last 1 to 12
 * bytes are zero-padded into the words and stirred by final; an empty input returns the seed.
 * TextHash hashes UTF-16 code units as little-endian byte pairs: on a little-endian host straight
 * from the string's memory, elsewhere from a reordered copy, so each host gives the same value.
 */
#include "core/lookup3.h"

#include <QtEndian>

#include <vector>

namespace {

// k must be from 1 to 31, since a shift by 32 is undefined; every call passes a constant in that
// range.
inline uint32_t rot(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

inline void mix(uint32_t& a, uint32_t& b, uint32_t& c)
{
    a -= c; a ^= rot(c, 4);  c += b;
    b -= a; b ^= rot(a, 6);  a += c;
    c -= b; c ^= rot(b, 8);  b += a;
    a -= c; a ^= rot(c, 16); c += b;
    b -= a; b ^= rot(a, 19); a += c;
    c -= b; c ^= rot(b, 4);  b += a;
}

inline void final(uint32_t& a, uint32_t& b, uint32_t& c)
{
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
}

inline uint32_t word(const uint8_t* k, size_t n)
{
    // Little-endian word of up to four bytes; missing bytes are zero.
    uint32_t w = 0;
    for (size_t i = 0; i < n && i < 4; ++i)
        w |= uint32_t(k[i]) << (8 * i);
    return w;
}

} // namespace

uint32_t hashlittle(const void* key, size_t length, uint32_t initval)
{
    uint32_t a, b, c;
    // The length is cut to 32 bits here and mixed into the seed, so inputs that differ only in
    // length hash apart.
    a = b = c = 0xdeadbeef + uint32_t(length) + initval;
    const auto* k = static_cast<const uint8_t*>(key);
    // The test is "> 12", so a length that is a multiple of 12 keeps its last block for final: 24
    // bytes give one mix, then 12 bytes through final.
    while (length > 12) {
        a += word(k, 4);
        b += word(k + 4, 4);
        c += word(k + 8, 4);
        mix(a, b, c);
        length -= 12;
        k += 12;
    }
    if (length == 0)
        return c; // the reference returns without the final mix for an empty tail
    a += word(k, length);
    // word reads at most four bytes, so a 10-byte tail puts bytes 0–3 in a, bytes 4–7 in b, and
    // bytes 8–9, zero-padded, in c.
    b += length > 4 ? word(k + 4, length - 4) : 0;
    c += length > 8 ? word(k + 8, length - 8) : 0;
    final(a, b, c);
    return c;
}

int32_t TextHash(QStringView text)
{
    const qsizetype n = text.size();
    if (QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        return int32_t(hashlittle(text.utf16(), size_t(n) * 2, 0));
    std::vector<uint8_t> bytes(size_t(n) * 2);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        bytes[size_t(2 * i)] = uint8_t(u & 0xFF);
        bytes[size_t(2 * i + 1)] = uint8_t(u >> 8);
    }
    return int32_t(hashlittle(bytes.data(), bytes.size(), 0));
}
