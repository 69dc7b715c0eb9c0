// Art-Net frames: the reader never reads past its input, and what it takes re-encodes to a
// frame that reads back the same; any frame we write reads back as written.

#include "dmx/artnet_packet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input, so any read past it is caught by the sanitizer.
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TArtDmxFrame f;
    if (ParseArtDmx(bytes, f) == apDmx) {
        if (f.Length < 1 || f.Length > 512 || 18 + f.Length > bytes.size())
            fail("length outside the datagram");
        uint8_t channels[512] = {};
        std::memcpy(channels, f.Data, size_t(f.Length));
        const QByteArray again = ArtDmxPacket(channels, 255, false, f.PortAddress);
        TArtDmxFrame g;
        if (ParseArtDmx(again, g) != apDmx || g.Length != 512 || g.PortAddress != f.PortAddress ||
            std::memcmp(g.Data, f.Data, size_t(f.Length)) != 0)
            fail("re-encoded frame differs");
    }
    // The input as a frame to write: port-address, master, black-out, then the channels.
    if (size >= 4) {
        const uint16_t pa = uint16_t(data[0] | data[1] << 8);
        const uint8_t master = data[2];
        const bool blackOut = (data[3] & 1) != 0;
        uint8_t channels[512] = {};
        std::memcpy(channels, data + 4, std::min<size_t>(size - 4, 512));
        const QByteArray p = ArtDmxPacket(channels, master, blackOut, pa);
        TArtDmxFrame g;
        if (p.size() != ArtDmxPacketSize || ParseArtDmx(p, g) != apDmx || g.PortAddress != pa || g.Length != 512)
            fail("written frame does not read back");
        for (int i = 0; i < 512; ++i)
            if (g.Data[i] != (blackOut ? 0 : channels[i] * master / 255))
                fail("channel scaled wrongly");
    }
    return 0;
}
