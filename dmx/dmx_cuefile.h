#pragma once
// The cue file of a unit's show/scene memory: the shows table, then one record per scene. No
// header; every number little-endian.

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <vector>

struct TSceneInfo {
    uint8_t Used = 0;
    uint8_t Prev = 0;
    uint8_t Next = 0;
    uint8_t Show = 0;
    uint32_t Duration = 0;
    uint32_t Fade_duration = 0;
    std::array<uint8_t, 512> Data{};

    static constexpr int Size = 524;
    void Encode(uint8_t* out) const;
    // in holds Size bytes.
    static TSceneInfo Decode(const uint8_t* in);
    bool operator==(const TSceneInfo&) const = default;
};

constexpr qsizetype CueFileSize(int AShows, int AScenes)
{
    return qsizetype(AShows) + qsizetype(AScenes) * TSceneInfo::Size;
}

struct TCueImage {
    QByteArray Shows;
    std::vector<TSceneInfo> Scenes;

    QByteArray Encode() const;
    // False unless bytes are exactly the size of a file for that many shows and scenes.
    static bool Decode(QByteArrayView bytes, int AShows, int AScenes, TCueImage& out);
};
