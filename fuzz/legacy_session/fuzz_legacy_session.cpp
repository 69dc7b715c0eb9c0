// Datagram sequences into the session core between send steps, ticks, sends and reconnects:
// within a session the counters never go back, nothing is delivered twice, and only packets
// that were transmitted are ever reported as acknowledged.
#include "legacy/legacy_session.h"

#include <cstdlib>
#include <set>

namespace {

uint32_t be32(const QByteArray& b, int at)
{
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8)
        | uint8_t(b[at + 3]);
}

QByteArray header(uint16_t code, uint32_t num)
{
    QByteArray b(16, '\0');
    b[0] = 0x45;
    b[1] = 0x42;
    b[3] = 9;
    b[4] = char(code >> 8);
    b[5] = char(code);
    b[7] = 16;
    for (int i = 0; i < 4; ++i)
        b[8 + i] = char(num >> (24 - 8 * i));
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int64_t clock = 0;
    TLegacySessionCore core;
    std::set<uint32_t> transmitted;
    int64_t lastReceived = -1, lastSent = -1;
    uint32_t generation = 0;
    core.Now = [&] { return clock; };
    core.Transmit = [&](const QByteArray& b) {
        if (b.size() >= 16 && !(b[4] == 0 && b[5] == 25))
            transmitted.insert(be32(b, 8));
        return true;
    };
    core.Post = [&](TLegacyNote&& n) {
        if (n.Generation != core.Generation())
            std::abort();
        if (n.Kind == lnReceived) {
            const int64_t num = be32(n.Bytes, 8);
            if (num != lastReceived + 1)
                std::abort(); // delivered twice or out of order
            lastReceived = num;
        } else if (n.Kind == lnSent) {
            const int64_t num = be32(n.Bytes, 8);
            if (num <= lastSent || !transmitted.count(uint32_t(num)))
                std::abort(); // reported twice, out of order or never sent
            lastSent = num;
        }
    };
    auto reconnect = [&] {
        core.Restart();
        core.Open();
        transmitted.clear();
        lastReceived = lastSent = -1;
        generation = core.Generation();
    };
    reconnect();
    uint32_t before[4];
    size_t i = 0;
    while (i < size) {
        for (int k = 0; k < 4; ++k)
            before[k] = core.Counter(k);
        const uint8_t op = data[i++];
        auto next = [&](int n) {
            uint32_t v = 0;
            for (int k = 0; k < n && i < size; ++k)
                v = (v << 8) | data[i++];
            return v;
        };
        switch (op % 8) {
        case 0: {
            pkt_postCabecera p;
            core.Send(p, uint16_t(next(1) % 26), 9, QByteArray(int(next(1) % 8), 'x'));
            break;
        }
        case 1:
            core.SendStep();
            break;
        case 2:
            clock += next(2);
            break;
        case 3: // an acknowledgement, near the window most of the time
            core.ReceiveStep(header(25, next(1) % 2 ? core.Counter(2) + next(1) % 4 : next(4)));
            break;
        case 4: // a numbered packet from the unit
            core.ReceiveStep(header(uint16_t(next(1) % 26), next(1) % 2 ? core.Counter(0) - 1 + next(1) % 3 : next(4)));
            break;
        case 5: { // raw bytes
            const size_t n = std::min<size_t>(next(1), size - i);
            core.ReceiveStep(QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n)));
            i += n;
            break;
        }
        case 6:
            core.Tick();
            break;
        case 7:
            if (next(1) % 4 == 0) {
                reconnect();
                continue;
            }
            core.SendStep();
            break;
        }
        if (core.Generation() != generation)
            std::abort();
        if (core.Counter(0) < before[0] || core.Counter(1) < before[1] || core.Counter(2) < before[2])
            std::abort(); // a counter went back
    }
    return 0;
}
