/*
 * Builds outgoing ArtDmx frames and reads incoming ones. EncodeArtDmx writes the 18-byte header
 * and then fills the 512 channel bytes in one of three ways, chosen from black-out and master:
 * zeroing, a straight copy, or per-byte scaling. The copy and scaling use SSE2 loops over 64-byte
 * blocks when the build targets SSE2, and byte loops otherwise. ParseArtDmx checks a datagram
 * stage by stage and fills its result only when every check passes.
 */
#include "dmx/artnet_packet.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr char kArtNetId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', '\0'};

// The data sits at offset 18 of the frame, so stores are unaligned: each block of 64 bytes is
// loaded completely before any of it is stored, which keeps a store from stalling a later load
// that only looks like it overlaps (same low address bits).

// floor(v * m / 255) for bytes v, m: with x = v * m, both (x * 0x8081) >> 23 and
// (x + 1 + (x >> 8)) >> 8 are exact on that range.
void ScaleChannels(uint8_t* out, const uint8_t* in, uint8_t master)
{
    // With SSE2 the vector loop covers all 512 channels in 8 blocks of 64, so the byte loop below
    // does the work only without SSE2.
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set1_epi16(short(master));
    const __m128i k = _mm_set1_epi16(short(0x8081));
    auto scale = [&](__m128i v) {
        // Each half widens 8 bytes to 16-bit lanes. v * m is at most 255 * 255 = 65025, which
        // still fits an unsigned lane. mulhi keeps the top 16 bits of the product with k, and the
        // shift by 7 completes the shift by 23. Results never exceed 255, so the saturating pack
        // loses nothing.
        const __m128i lo = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), m), k), 7);
        const __m128i hi = _mm_srli_epi16(_mm_mulhi_epu16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), m), k), 7);
        return _mm_packus_epi16(lo, hi);
    };
    for (; i + 64 <= ArtDmxChannels; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), scale(a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), scale(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), scale(c));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), scale(d));
    }
#endif
    for (; i < ArtDmxChannels; ++i) {
        const unsigned x = unsigned(in[i]) * master;
        // Example: v = 200 and master = 128 give x = 25600 and x >> 8 = 100, so (25600 + 1 + 100)
        // >> 8 = 100, which is floor(25600 / 255).
        out[i] = uint8_t((x + 1 + (x >> 8)) >> 8);
    }
}

void CopyChannels(uint8_t* out, const uint8_t* in)
{
#if defined(__SSE2__)
    for (int i = 0; i < ArtDmxChannels; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
    }
#else
    std::memcpy(out, in, ArtDmxChannels);
#endif
}

} // namespace

// out must hold ArtDmxPacketSize bytes. AData is read for all 512 channels unless black-out or
// master 0 zeroes the data. The op code and Port-Address are written low byte first; the protocol
// version and Length are written high byte first, so Length 512 becomes bytes 2 and 0.
void EncodeArtDmx(uint8_t* out, const uint8_t* AData, uint8_t AMaster, bool ABlackOut, uint16_t APortAddress)
{
    std::memcpy(out, kArtNetId, 8);
    out[8] = uint8_t(ArtNetOpDmx & 0xFF);
    out[9] = uint8_t(ArtNetOpDmx >> 8);
    out[10] = uint8_t(ArtNetProtocolVersion >> 8);
    out[11] = uint8_t(ArtNetProtocolVersion & 0xFF);
    out[12] = 0; // Sequence: not used
    out[13] = 0; // Physical
    out[14] = uint8_t(APortAddress & 0xFF);
    out[15] = uint8_t(APortAddress >> 8);
    out[16] = uint8_t(ArtDmxChannels >> 8);
    out[17] = uint8_t(ArtDmxChannels & 0xFF);
    uint8_t* data = out + ArtDmxHeaderSize;
    // Master 0 and black-out both give all zeros, and master 255 would scale each v to exactly v,
    // so these cases skip the scaling.
    if (ABlackOut || AMaster == 0)
        std::memset(data, 0, ArtDmxChannels);
    else if (AMaster == 255)
        CopyChannels(data, AData);
    else
        ScaleChannels(data, AData, AMaster);
}

QByteArray ArtDmxPacket(const uint8_t* AData, uint8_t AMaster, bool ABlackOut, uint16_t APortAddress)
{
    QByteArray p(ArtDmxPacketSize, Qt::Uninitialized);
    EncodeArtDmx(reinterpret_cast<uint8_t*>(p.data()), AData, AMaster, ABlackOut, APortAddress);
    return p;
}

TArtNetParse ParseArtDmx(QByteArrayView bytes, TArtDmxFrame& out)
{
    // Reset first, so that after any failure out holds defaults and Data is null.
    out = TArtDmxFrame();
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    const qsizetype n = bytes.size();
    // The checks follow the bytes they need. A datagram of 8 or 9 bytes with the right identifier
    // is apTooShort, while one with another identifier is apNotArtNet.
    if (n < 8)
        return apTooShort;
    if (std::memcmp(b, kArtNetId, 8) != 0)
        return apNotArtNet;
    if (n < 10)
        return apTooShort;
    if ((b[8] | b[9] << 8) != ArtNetOpDmx)
        return apOtherOpCode;
    if (n < ArtDmxHeaderSize)
        return apTooShort;
    // Length is read high byte first. For example, bytes 0 and 24 announce 24 channels and need a
    // datagram of at least 42 bytes.
    const int length = b[16] << 8 | b[17];
    // Senders may send fewer than 512 channels; what is announced must be there.
    if (length == 0 || n < ArtDmxHeaderSize + qsizetype(length))
        return apBadLength;
    out.ProtocolVersion = uint16_t(b[10] << 8 | b[11]);
    out.Sequence = b[12];
    out.Physical = b[13];
    out.PortAddress = uint16_t(b[15] << 8 | b[14]);
    // A Length above 512 is accepted when the datagram holds it, but only the first 512 channels
    // are offered.
    out.Length = length < ArtDmxChannels ? length : ArtDmxChannels;
    out.Data = b + ArtDmxHeaderSize;
    return apDmx;
}
