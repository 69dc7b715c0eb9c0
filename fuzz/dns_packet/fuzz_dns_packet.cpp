// libFuzzer entry for the DNS message decoder and the service extraction behind it.
#include "devices/winapi_mdns_sd_custom.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto p = TDNS_Packet::Decode(bytes)) {
        for (const TDNSService& s : ServicesFromAnswer(*p)) {
            // Every decoded field is usable text; touch them so a bad one shows.
            if (s.Instance().size() + s.ServiceType().size() + s.HostName().size() > 100000)
                std::abort();
        }
    }
    // Names at every offset of short inputs: the bounds hold wherever a name starts.
    for (int off = 0; off < int(size) && off < 64; ++off) {
        int at = off;
        QString name;
        if (DecodeDNSName(bytes, at, name) && (at <= off || at > int(size)))
            std::abort();
    }
    return 0;
}
