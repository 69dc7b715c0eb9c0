/*
 * Converts a cue file to and from its parts. TCueImage::Encode copies the shows bytes and then
 * appends each scene as a fixed 524-byte record written by TSceneInfo::Encode. Decode checks the
 * exact total size first and then reads the same layout back.
 */
#include "dmx/dmx_cuefile.h"

#include <cstring>

namespace {
void put32(uint8_t* p, uint32_t v)
{
    // Least significant byte first, matching get32.
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
uint32_t get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
} // namespace

void TSceneInfo::Encode(uint8_t* out) const
{
    out[0] = Used;
    out[1] = Prev;
    out[2] = Next;
    out[3] = Show;
    put32(out + 4, Duration);
    put32(out + 8, Fade_duration);
    // Record layout: bytes 0..3 hold the four flags, 4..7 Duration, 8..11 Fade_duration, and
    // 12..523 the 512 channel values.
    std::memcpy(out + 12, Data.data(), Data.size());
}

TSceneInfo TSceneInfo::Decode(const uint8_t* in)
{
    TSceneInfo s;
    s.Used = in[0];
    s.Prev = in[1];
    s.Next = in[2];
    s.Show = in[3];
    s.Duration = get32(in + 4);
    s.Fade_duration = get32(in + 8);
    std::memcpy(s.Data.data(), in + 12, s.Data.size());
    return s;
}

QByteArray TCueImage::Encode() const
{
    QByteArray out = Shows;
    const qsizetype at = out.size();
    out.resize(at + qsizetype(Scenes.size()) * TSceneInfo::Size);
    auto* p = reinterpret_cast<uint8_t*>(out.data()) + at;
    for (const TSceneInfo& s : Scenes) {
        s.Encode(p);
        p += TSceneInfo::Size;
    }
    return out;
}

bool TCueImage::Decode(QByteArrayView bytes, int AShows, int AScenes, TCueImage& out)
{
    // Example: 2 shows and 3 scenes need exactly 2 + 3 * 524 = 1574 bytes. Any other size, or a
    // negative count, returns false before out is touched.
    if (AShows < 0 || AScenes < 0 || bytes.size() != CueFileSize(AShows, AScenes))
        return false;
    out.Shows = bytes.first(AShows).toByteArray();
    out.Scenes.clear();
    out.Scenes.reserve(size_t(AScenes));
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + AShows;
    for (int i = 0; i < AScenes; ++i, p += TSceneInfo::Size)
        out.Scenes.push_back(TSceneInfo::Decode(p));
    return true;
}
