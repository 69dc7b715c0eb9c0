#pragma once
// ArtDmx packets: the fixed 530-byte frame the program sends, and a bounded reader for frames
// from other senders (which may carry fewer channels).

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

constexpr uint16_t ArtNetPort = 6454;
constexpr uint16_t ArtNetOpDmx = 0x5000;
constexpr uint16_t ArtNetProtocolVersion = 14;
constexpr int ArtDmxHeaderSize = 18;
constexpr int ArtDmxChannels = 512;
constexpr int ArtDmxPacketSize = ArtDmxHeaderSize + ArtDmxChannels; // 530

// The Port-Address as it stands in a frame: Net in the high byte, SubUni in the low one. The
// sub-net setting carries Net in its upper bits: SubUni = (sub-net & 0x0F) << 4 | (universe & 0x0F),
// Net = (sub-net >> 4) & 0xFF.
constexpr uint16_t ArtNetPortAddress(int AUniverse, int ASubnet)
{
    const unsigned subUni = (unsigned(ASubnet) & 0x0Fu) << 4 | (unsigned(AUniverse) & 0x0Fu);
    const unsigned net = (unsigned(ASubnet) >> 4) & 0xFFu;
    return uint16_t(net << 8 | subUni);
}

// Writes a whole ArtDmx frame into out (ArtDmxPacketSize bytes): Sequence and Physical 0,
// Length 512, each value scaled by master / 255 (integer division), all 0 during black-out.
void EncodeArtDmx(uint8_t* out, const uint8_t* AData, uint8_t AMaster, bool ABlackOut, uint16_t APortAddress);
QByteArray ArtDmxPacket(const uint8_t* AData, uint8_t AMaster, bool ABlackOut, uint16_t APortAddress);

enum TArtNetParse {
    apDmx,        // an ArtDmx frame; the result is filled
    apTooShort,   // shorter than its header
    apNotArtNet,  // no "Art-Net" identifier
    apOtherOpCode,// another Art-Net packet (ArtPoll, ArtPollReply, ...)
    apBadLength,  // Length 0, or more channels announced than the datagram holds
};

struct TArtDmxFrame {
    uint16_t ProtocolVersion = 0;
    uint8_t Sequence = 0;
    uint8_t Physical = 0;
    uint16_t PortAddress = 0;
    // Channels to take: min(Length, 512).
    int Length = 0;
    // Points into the parsed bytes: valid while they are.
    const uint8_t* Data = nullptr;
};

// Reads only within bytes.
TArtNetParse ParseArtDmx(QByteArrayView bytes, TArtDmxFrame& out);
