// Random messages and bundles through our codec, oscpack and liblo, in both directions.

#include "osc_interop_model.h"

#include <gtest/gtest.h>

using namespace interop;

namespace {

// Messages per round-trip test; the bundle tests run a tenth of this, 300 bundles.
constexpr int Rounds = 3000;

std::vector<Msg> decodeOurs(const QByteArray& bytes)
{
    std::vector<Ref<IOSCMethod>> methods;
    // EXPECT rather than ASSERT: a failed decode is recorded and the comparison still runs on
    // whatever was decoded.
    EXPECT_TRUE(OSCDecodePacket(bytes, methods));
    std::vector<Msg> out;
    for (const auto& m : methods)
        out.push_back(fromOurs(*m));
    return out;
}

} // namespace

TEST(OSCInterop, OurMessagesParseInOscpackAndLiblo)
{
    std::mt19937 rng(20261214);
    for (int r = 0; r < Rounds; ++r) {
        const Msg m = randomMessage(rng);
        SCOPED_TRACE(describe(m));
        // Our bytes must parse as exactly one message in oscpack and as the same message in liblo.
        const QByteArray bytes = toOurs(m)->AsOSCBytes();
        std::vector<Msg> viaOscpack;
        ASSERT_NO_THROW(viaOscpack = parseOscpack(bytes));
        ASSERT_EQ(viaOscpack.size(), 1u);
        EXPECT_EQ(viaOscpack[0], m);
        Msg viaLiblo;
        ASSERT_TRUE(deserialiseLiblo(bytes, viaLiblo));
        EXPECT_EQ(viaLiblo, m);
    }
}

TEST(OSCInterop, TheirMessagesDecodeInOurs)
{
    std::mt19937 rng(7);
    // Static, so the 64 KiB oscpack writes into stays off the stack; it far exceeds any generated
    // message.
    static char buffer[65536];
    for (int r = 0; r < Rounds; ++r) {
        const Msg m = randomMessage(rng);
        SCOPED_TRACE(describe(m));
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        toOscpack(m, p);
        const QByteArray fromOscpack(p.Data(), qsizetype(p.Size()));
        EXPECT_EQ(decodeOurs(fromOscpack), std::vector<Msg>{m});
        // Same bytes as ours, too: the wire form is standard when pad-blobs is off.
        EXPECT_EQ(toOurs(m)->AsOSCBytes(), fromOscpack);
        if (libloCanBuild(m)) {
            // Only messages liblo can build, since it has no empty blob.
            EXPECT_EQ(decodeOurs(serialiseLiblo(m)), std::vector<Msg>{m});
        }
    }
}

TEST(OSCInterop, BundlesBothWays)
{
    std::mt19937 rng(42);
    static char buffer[1 << 17];
    for (int r = 0; r < Rounds / 10; ++r) {
        std::vector<Msg> flat;
        std::vector<QByteArray> elements, inner;
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        // Both sides build the same bundle: oscpack streams each message straight in, while ours
        // collects each message's bytes as an element; flat keeps the order both decodes should
        // yield.
        p << osc::BeginBundleImmediate;
        for (int k = 0, n = 1 + int(rng() % 6); k < n; ++k) {
            flat.push_back(randomMessage(rng));
            elements.push_back(toOurs(flat.back())->AsOSCBytes());
            toOscpack(flat.back(), p);
        }
        // One nested bundle after the plain messages.
        p << osc::BeginBundleImmediate;
        for (int k = 0, n = int(rng() % 3); k < n; ++k) {
            flat.push_back(randomMessage(rng));
            inner.push_back(toOurs(flat.back())->AsOSCBytes());
            toOscpack(flat.back(), p);
        }
        p << osc::EndBundle << osc::EndBundle;
        // The inner bundle, which may hold no message, becomes the last element of the outer one,
        // matching where oscpack's nested bundle sits.
        elements.push_back(OSCEncodeBundle(inner));
        const QByteArray ours = OSCEncodeBundle(elements);

        std::vector<Msg> viaOscpack;
        ASSERT_NO_THROW(viaOscpack = parseOscpack(ours));
        EXPECT_EQ(viaOscpack, flat);
        EXPECT_EQ(decodeOurs(QByteArray(p.Data(), qsizetype(p.Size()))), flat);
        EXPECT_EQ(ours, QByteArray(p.Data(), qsizetype(p.Size())));
    }
}

TEST(OSCInterop, LibloBundlesDecodeInOurs)
{
    std::mt19937 rng(99);
    for (int r = 0; r < Rounds / 10; ++r) {
        lo_bundle b = lo_bundle_new(LO_TT_IMMEDIATE);
        std::vector<Msg> flat;
        for (int k = 0, n = 1 + int(rng() % 5); k < n; ++k) {
            // The comma expression pops an unbuildable message and yields true, so the loop draws
            // again until liblo can build one.
            do
                flat.push_back(randomMessage(rng));
            while (!libloCanBuild(flat.back()) && (flat.pop_back(), true));
            lo_bundle_add_message(b, flat.back().address.c_str(), toLiblo(flat.back()));
        }
        size_t size = 0;
        void* data = lo_bundle_serialise(b, nullptr, &size);
        const QByteArray bytes(static_cast<const char*>(data), qsizetype(size));
        std::free(data);
        // Frees the bundle together with the messages added to it.
        lo_bundle_free_recursive(b);
        EXPECT_EQ(decodeOurs(bytes), flat);
    }
}

TEST(OSCInterop, PadBlobsIsOursAlone)
{
    // The pad-blobs option writes 4 extra zero bytes after a blob whose length is a multiple of
    // 4; standard readers then see the rest shifted, which is why it stays off by default.
    Msg m{"/b", {Arg{'b', 0, 0, "abcd"}, Arg{'i', 5, 0, {}}}};
    auto o = toOurs(m);
    o->SetPadBlobs(true);
    Msg viaLiblo;
    // liblo either rejects the padded bytes or reads a different message.
    EXPECT_FALSE(deserialiseLiblo(o->AsOSCBytes(), viaLiblo) && viaLiblo == m);
    o->SetPadBlobs(false);
    ASSERT_TRUE(deserialiseLiblo(o->AsOSCBytes(), viaLiblo));
    EXPECT_EQ(viaLiblo, m);
}
