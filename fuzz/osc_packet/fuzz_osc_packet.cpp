// Received packets: decoding never reads past the input, and whatever decodes re-encodes to
// bytes that decode to the same message again. Matching and index lists see the same text.

#include "osc/osc_method.h"
#include "osc/osc_packet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const TOSCMethodFootprint Footprints[] = {
    {"/out*/gain", "TfFF", "Output Gain", "", "LiveMode;Value;Muted;Inverted", "", "oh;m,m,m", "Channel"},
    {"/in?/eq/*", "Tifff", "EQ", "", "", "", "", "Channel;Band"},
    {"*", "s"},
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool encodable(const IOSCMethod& m)
{
    for (int i = 0; i < m.OSCParameterCount(); ++i)
        if (m.OSCParameters(i)->ParamType() == opPointer)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input, so any read past it is caught by the sanitizer.
    const QByteArray packet(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<Ref<IOSCMethod>> methods;
    OSCDecodePacket(packet, methods);
    for (const Ref<IOSCMethod>& m : methods) {
        for (const auto& fp : Footprints) {
            Ref<TOSCMethod> registered = Make<TOSCMethod>();
            registered->FromFootprint(fp);
            registered->IsCompatible(*m);
            m->getNameParametersRx(fp, 0);
            m->getNameParametersRx(fp, 1);
        }
        OSCParseIndexList(QString::fromLatin1(m->OSCMethodAddressUnresolved()), 1, 16, ilReceived);
        m->ToString();
        if (!encodable(*m))
            continue;
        const QByteArray once = m->AsOSCBytes();
        std::vector<Ref<IOSCMethod>> again;
        if (!OSCDecodePacket(once, again) || again.size() != 1)
            fail("re-encoded message does not decode");
        const Ref<IOSCMethod>& n = again[0];
        if (n->OSCMethodAddressUnresolved() != m->OSCMethodAddressUnresolved())
            fail("address changed");
        if (n->OSCParameterCount() != m->OSCParameterCount())
            fail("argument count changed");
        for (int i = 0; i < m->OSCParameterCount(); ++i) {
            auto a = m->OSCParameters(i), b = n->OSCParameters(i);
            if (a->ParamType() != b->ParamType() || a->AsBlob() != b->AsBlob())
                fail("argument changed");
        }
        if (n->AsOSCBytes() != once)
            fail("encoding is not stable");
        // The same message inside a bundle arrives the same way.
        std::vector<Ref<IOSCMethod>> bundled;
        if (!OSCDecodePacket(OSCEncodeBundle({once, once}), bundled) || bundled.size() != 2 ||
            bundled[1]->AsOSCBytes() != once)
            fail("bundled message differs");
    }
    return 0;
}
