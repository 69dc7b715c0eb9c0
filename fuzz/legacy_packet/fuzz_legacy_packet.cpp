// Any datagram: parsing never reads past it, and a parsed packet written in its own byte order
// parses back to the same image and the same appended bytes.
#include "legacy/legacy_packets.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto p = ParsePacket(reinterpret_cast<const char*>(data), size);
    if (!p)
        return 0;
    if (p->prot != LegacyProtocolMagic || size < size_t(p->Layout().Size))
        std::abort();
    const QByteArray image = EncodePacket(*p, p->Endian());
    if (image.size() != qsizetype(size))
        std::abort(); // fixed part plus the tail, nothing more or less
    auto again = ParsePacket(image);
    if (!again || again->orden != p->orden || again->AdditionalData != p->AdditionalData)
        std::abort();
    if (EncodePacket(*again, again->Endian()) != image)
        std::abort();
    QStringList lines;
    again->GetDescription(lines);
    if (lines.size() < 2)
        std::abort();
    return 0;
}
