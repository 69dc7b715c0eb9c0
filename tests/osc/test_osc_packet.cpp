// Messages and bundles on the wire: exact bytes written, and what the reader keeps or drops.

#include "osc/osc_method.h"
#include "osc/osc_packet.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Lets expected wire bytes be written as hex text, split into one quoted piece per OSC field so
// each piece's length shows its padding.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

// Builds a message with the given unresolved address. The optional callback adds arguments, and
// their order is their order on the wire.
Ref<TOSCMethod> message(const char* address, const std::function<void(TOSCMethod&)>& fill = {})
{
    auto m = Make<TOSCMethod>();
    m->SetOSCMethodAddressUnresolved(address);
    if (fill)
        fill(*m);
    return m;
}

// Collects every message that OSCDecodePacket delivers. The flag, when asked for, reports the
// decoder's result separately, because messages can come back even when that result is false.
std::vector<Ref<IOSCMethod>> decode(const QByteArray& packet, bool* ok = nullptr)
{
    std::vector<Ref<IOSCMethod>> out;
    bool r = OSCDecodePacket(packet, out);
    if (ok)
        *ok = r;
    return out;
}

// Wraps the given encoded elements into one bundle in list order. An empty list gives a bundle
// with no elements.
QByteArray bundle(std::initializer_list<QByteArray> elements)
{
    return OSCEncodeBundle(std::vector<QByteArray>(elements));
}

} // namespace

struct BytesCase {
    const char* name;
    Ref<TOSCMethod> method;
    const char* bytes;
};

TEST(OSCPacket, MessageBytes)
{
    const BytesCase cases[] = {
        {"no arguments", message("/x"), "2f7800002c000000"},
        {"gain", message("/out2/gain", [](TOSCMethod& m) {
             // The address "/out2/gain" is 10 characters plus a NUL, padded to 12 bytes. The tag
             // string ",TfFF" is 6 bytes padded to 8. Only the float 3.5 adds data, 4 bytes; true
             // and false exist only as tag letters.
             m.OSCCreateParameter()->SetAsBool(true);
             m.OSCCreateParameter()->SetAsFloat(3.5f);
             m.OSCCreateParameter()->SetAsBool(false);
             m.OSCCreateParameter()->SetAsBool(false);
         }),
         "2f6f7574322f6761696e0000" "2c54664646000000" "40600000"},
        {"address of 4 and string of 4", message("/abc", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsString("abcd"); }),
         "2f61626300000000" "2c730000" "6162636400000000"},
        {"unsigned goes as i", message("/u", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsUInt(4294967295u); }),
         "2f750000" "2c690000" "ffffffff"},
        {"blob of 4 then int", message("/b", [](TOSCMethod& m) {
             // The blob is written as a big-endian size word of 4 followed by its 4 bytes. Its
             // length is already a multiple of 4, so no padding comes before the int.
             m.OSCCreateParameter()->SetAsBlob(hex("01020304"));
             m.OSCCreateParameter()->SetAsInt(9);
         }),
         "2f620000" "2c626900" "0000000401020304" "00000009"},
        {"blob of 4 padded", message("/b", [](TOSCMethod& m) {
             // With blob padding on, a blob whose length is already a multiple of 4 still gets 4
             // extra zero bytes, 12 bytes in all instead of 8.
             m.SetPadBlobs(true);
             m.OSCCreateParameter()->SetAsBlob(hex("01020304"));
             m.OSCCreateParameter()->SetAsInt(9);
         }),
         "2f620000" "2c626900" "000000040102030400000000" "00000009"},
        {"infinitum and invalid carry no data", message("/n", [](TOSCMethod& m) {
             // An infinitum argument and an argument left untouched, so still invalid, each add a
             // tag letter but no data bytes.
             m.OSCCreateParameter()->AsInfinitum();
             m.OSCCreateParameter();
         }),
         "2f6e0000" "2c497a00"},
        {"tag string of 3 letters", message("/t", [](TOSCMethod& m) {
             // Three int tags make ",iii" plus a NUL, 5 bytes, which pads to 8. A tag string that
             // fills a whole word still needs a second word for its terminator.
             for (int i = 0; i < 3; ++i)
                 m.OSCCreateParameter()->SetAsInt(i);
         }),
         "2f740000" "2c69696900000000" "000000000000000100000002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray b = c.method->AsOSCBytes();
        EXPECT_EQ(b.toHex(), QByteArray(c.bytes));
        // What the system writes (pad-blobs off) reads back to the same message.
        if (!c.method->PadBlobs()) {
            // The decoder must deliver exactly one message, and that message must re-encode to
            // identical bytes, so nothing the writer emits is lost on reading.
            auto back = decode(b);
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0]->AsOSCBytes(), b);
        }
    }
}

TEST(OSCPacket, PointerCannotBeSent)
{
    auto m = message("/p", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsPointer(1); });
    // A pointer argument has no wire form, so encoding must throw. FAIL is reached only if no
    // exception is raised.
    try {
        m->AsOSCBytes();
        FAIL();
    } catch (const EOSCParameter& e) {
        EXPECT_EQ(e.Message(), "Unknown data type!");
    }
    // The buffer already holds content so the test can show that a failed append leaves it
    // byte-for-byte unchanged.
    QByteArray out("keep");
    EXPECT_THROW(m->AppendOSCBytes(out), EOSCParameter);
    EXPECT_EQ(out, "keep"); // nothing half-written into the caller's buffer
}

TEST(OSCPacket, BundleBytesAndNesting)
{
    QByteArray a = message("/a")->AsOSCBytes();
    QByteArray b = message("/bb", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsInt(5); })->AsOSCBytes();
    QByteArray outer = bundle({a, b});
    // The header is 8 bytes, followed by an 8-byte time tag with the value 1. Each element is
    // preceded by its big-endian size: 8 for "/a" (4 address plus 4 tag bytes) and 12 for "/bb" (4
    // + 4 + 4 bytes of int).
    EXPECT_EQ(outer.toHex(), QByteArray("2362756e646c6500" "0000000000000001"
                                        "00000008" "2f6100002c000000"
                                        "0000000c" "2f6262002c69000000000005"));
    auto got = decode(outer);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->OSCMethodAddress(), "/a");
    EXPECT_EQ(got[1]->OSCParameters(0)->AsInt(), 5);

    // Messages written straight into a bundle give the same bytes.
    QByteArray direct;
    // OSCBeginBundle writes the header and time tag, so it must come before any
    // OSCAppendBundleMessage. Each append adds one size word and one message.
    OSCBeginBundle(direct);
    OSCAppendBundleMessage(direct, *message("/a"));
    OSCAppendBundleMessage(direct, *message("/bb", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsInt(5); }));
    EXPECT_EQ(direct, outer);
    // A message that cannot be written leaves the bundle as it was.
    EXPECT_THROW(OSCAppendBundleMessage(direct, *message("/p", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsPointer(1); })),
                 EOSCParameter);
    // The append that threw must not leave a size word or a partial message behind.
    EXPECT_EQ(direct, outer);

    // A bundle holding a bundle holding a message delivers the message; order is kept.
    auto nested = decode(bundle({bundle({b}), a}));
    // Nested bundles are walked depth first, so the inner bundle's "/bb" comes before the outer
    // "/a".
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0]->OSCMethodAddress(), "/bb");
    EXPECT_EQ(nested[1]->OSCMethodAddress(), "/a");

    // A bundle without elements does nothing and is not an error.
    bool ok = false;
    // A bundle holding only its header and time tag decodes to no messages, and the decoder still
    // reports success.
    EXPECT_TRUE(decode(bundle({}), &ok).empty());
    EXPECT_TRUE(ok);
}

TEST(OSCPacket, ArgumentsFollowEachOther)
{
    // ",fTi": the integer's data starts right after the float's 4 bytes.
    auto got = decode(hex("2f780000" "2c665469" "00000000" "3fc00000" "0000002a"));
    // The tag string ",fTi" plus its NUL pads to 8 bytes. Then come the float 1.5, nothing for T,
    // and the int 42 in the very next word.
    ASSERT_EQ(got.size(), 1u);
    auto m = got[0];
    ASSERT_EQ(m->OSCParameterCount(), 3);
    EXPECT_EQ(m->OSCParameters(0)->AsFloat(), 1.5f);
    EXPECT_EQ(m->OSCParameters(1)->ParamType(), opTrue);
    EXPECT_EQ(m->OSCParameters(2)->ParamType(), opInteger);
    EXPECT_EQ(m->OSCParameters(2)->AsInt(), 42);
}

TEST(OSCPacket, SkippedStandardTagsKeepTheRestAligned)
{
    struct Case {
        char tag;
        const char* data;
    };
    // Each entry is the data a standard tag carries: 8 bytes for h, t and d; a padded string for S
    // (4 bytes, then 8); 4 bytes for c, r and m; none for N. The decoder must skip exactly this
    // much data.
    const Case cases[] = {
        {'h', "0000000000000001"}, {'t', "0000000000000001"}, {'d', "3ff0000000000000"}, {'S', "73796d00"},
        {'S', "73796d6200000000"}, {'c', "00000041"},         {'r', "11223344"},         {'m', "00904060"},
        {'N', ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.tag));
        QByteArray bytes = hex("2f780000");
        // The comma, the tag under test and "i" make 3 characters. With the NUL added next, the
        // tag string is exactly 4 bytes, so the skipped data starts on a word boundary.
        bytes += QByteArray(",") + c.tag + "i";
        bytes += QByteArray(1, '\0');
        bytes += hex(c.data) + hex("00000007");
        auto got = decode(bytes);
        ASSERT_EQ(got.size(), 1u);
        // The skipped argument still counts, as an invalid parameter, so the int 7 must land at
        // index 1 with its value intact.
        ASSERT_EQ(got[0]->OSCParameterCount(), 2);
        EXPECT_EQ(got[0]->OSCParameters(0)->ParamType(), opInvalid);
        EXPECT_EQ(got[0]->OSCParameters(1)->AsInt(), 7);
    }
}

TEST(OSCPacket, UnsupportedTagNeverMatchesADescriptor)
{
    // A double where the descriptor has a float must not apply the descriptor's default value.
    const TOSCMethodFootprint fp{"/out*/gain", "f", "Gain", "", "Value", "", "", "Channel"};
    auto m = Make<TOSCMethod>();
    // The message is well formed, so reading succeeds even though the 'd' argument cannot be kept.
    ASSERT_TRUE(m->FromOSCBytes(hex("2f6f7574312f6761696e0000" "2c640000" "3ff0000000000000"), fp));
    EXPECT_EQ(m->OSCParameters(0)->ParamType(), opInvalid);
    auto registered = Make<TOSCMethod>();
    registered->FromFootprint(fp);
    // The registered method expects a float, and an invalid argument is compatible only with
    // another invalid one, so the received message does not match.
    EXPECT_FALSE(registered->IsCompatible(*m));
}

struct MalformedCase {
    const char* name;
    QByteArray bytes;
};

TEST(OSCPacket, MalformedPacketsAreDropped)
{
    const QByteArray good = message("/ok", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsInt(1); })->AsOSCBytes();
    QByteArray deep = good;
    // Wraps the good message OSCMaxBundleDepth + 1 times, one level past the limit.
    for (int i = 0; i < OSCMaxBundleDepth + 1; ++i)
        deep = bundle({deep});
    // Worked examples. "/abcd" plus its NUL is 6 bytes, but padding needs 8. A blob size of
    // 0xffffffff overflows when rounded up to a multiple of 4. The sizes 0x80000000 and 0xfffffff8
    // are negative when read as signed 32-bit values.
    const MalformedCase cases[] = {
        {"empty", QByteArray()},
        {"address without terminator", "/abc"},
        {"address, no type tags", hex("2f616200")},
        {"type tags without terminator", hex("2f616200") + ",iii"},
        {"terminator but padding past the end", hex("2f61626364") + QByteArray(1, '\0')},
        {"truncated int", hex("2f610000" "2c690000" "0000")},
        {"truncated float", hex("2f610000" "2c660000")},
        {"string without terminator", hex("2f610000" "2c730000" "61626364")},
        {"blob size past the end", hex("2f610000" "2c620000" "00000008" "01020304")},
        {"blob negative size", hex("2f610000" "2c620000" "80000000" "01020304")},
        {"blob size overflows when padded", hex("2f610000" "2c620000" "ffffffff" "01020304")},
        {"blob padding past the end", hex("2f610000" "2c620000" "00000003" "010203")},
        {"skipped tag data past the end", hex("2f610000" "2c640000" "3ff00000")},
        {"unknown tag", hex("2f610000" "2c710000")},
        {"array tag", hex("2f610000" "2c5b695d00000000" "00000001")},
        {"bundle with truncated time tag", hex("2362756e646c6500" "00000000")},
        {"bundle with truncated element size", hex("2362756e646c6500" "0000000000000001" "0000")},
        {"bundle element size past the end", hex("2362756e646c6500" "0000000000000001" "00000100") + good},
        {"bundle element negative size", hex("2362756e646c6500" "0000000000000001" "fffffff8") + good},
        {"bundle element size 2^31", hex("2362756e646c6500" "0000000000000001" "80000000") + good},
        {"bundle nested too deep", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = true;
        auto got = decode(c.bytes, &ok);
        // Each case must both report failure and deliver no message; a half-read message must
        // never reach the caller.
        EXPECT_FALSE(ok);
        EXPECT_TRUE(got.empty());
        auto m = Make<TOSCMethod>();
        // The single-message reader is checked only on input that is not a bundle, and it must
        // reject the same bytes.
        if (!OSCIsBundle(c.bytes)) {
            EXPECT_FALSE(m->FromOSCBytes(c.bytes, false));
        }
    }
    // At the depth limit itself a bundle is still read.
    QByteArray atLimit = good;
    // Exactly OSCMaxBundleDepth levels of wrapping is still accepted and yields the one inner
    // message.
    for (int i = 0; i < OSCMaxBundleDepth; ++i)
        atLimit = bundle({atLimit});
    EXPECT_EQ(decode(atLimit).size(), 1u);
}

TEST(OSCPacket, MalformedElementDropsOnlyItself)
{
    const QByteArray good = message("/ok")->AsOSCBytes();
    bool ok = true;
    // The elements are a good message, a message whose int data is missing, an element of size 0,
    // and a second good message.
    auto got = decode(bundle({good, hex("2f610000" "2c690000"), QByteArray(), good}), &ok);
    EXPECT_FALSE(ok);
    // Only the two broken elements are dropped. The second good message is still delivered, at
    // index 1, even though the overall result is false.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1]->OSCMethodAddress(), "/ok");
}

TEST(OSCPacket, ReaderNeverLeavesItsInput)
{
    // Every prefix of valid packets is read without reading past its end (checked under ASan in
    // the fuzz build): whatever is returned decodes again to the same bytes.
    const QByteArray msg = message("/out1/eq/2", [](TOSCMethod& m) {
        // The 5-byte blob is written as a size word plus 8 bytes. The string "name" takes 8 bytes
        // with its NUL and padding, and the float takes 4.
        m.OSCCreateParameter()->SetAsBlob("12345");
        m.OSCCreateParameter()->SetAsString("name");
        m.OSCCreateParameter()->SetAsFloat(1.0f);
    })->AsOSCBytes();
    const QByteArray packet = bundle({msg, bundle({msg})});
    // Every length from 0 up to and including the full packet is tried, so every possible cut
    // point is covered.
    for (qsizetype n = 0; n <= packet.size(); ++n) {
        QByteArray prefix = packet.left(n); // a separate buffer, so over-reads are caught
        // Any message that comes back from a prefix must be the complete original; a message read
        // from partial bytes would re-encode differently.
        for (const auto& m : decode(prefix))
            EXPECT_EQ(m->AsOSCBytes(), msg);
    }
    EXPECT_EQ(decode(packet).size(), 2u);
}

TEST(OSCPacket, DecodingIntoAnExistingMethod)
{
    const TOSCMethodFootprint fp{"/out*/gain", "TfFF", "Output Gain", "", "LiveMode;Value;Muted;Inverted", "", "oh;m,m,m",
                                 "Channel", "Output Channel"};
    auto m = Make<TOSCMethod>();
    // The method starts with the four arguments, names and address pattern taken from the
    // footprint.
    m->FromFootprint(fp);
    QByteArray received = message("/out12/gain", [](TOSCMethod& m) {
        m.OSCCreateParameter()->SetAsBool(false);
        m.OSCCreateParameter()->SetAsFloat(-6.0f);
        m.OSCCreateParameter()->SetAsBool(true);
        m.OSCCreateParameter()->SetAsBool(false);
    })->AsOSCBytes();
    const QByteArray withTrailing = received + "trailing";
    // The reader is handed the message with 8 extra bytes appended, to show that reading stops at
    // the end of the message.
    TOSCReader r(withTrailing);
    // Passing true keeps the footprint's address pattern while the received address is still
    // recorded.
    ASSERT_TRUE(m->FromOSCBytes(r, true));
    EXPECT_EQ(r.remaining(), 8u); // the cursor stops after the message
    EXPECT_EQ(m->OSCMethodAddressUnresolved(), "/out*/gain");
    // The test expects "12", the part of "/out12/gain" that the '*' in the pattern matched.
    EXPECT_EQ(m->OSCNameParametersValueTx(0), "12");
    EXPECT_EQ(m->OSCMethodAddress(), "/out12/gain");
    EXPECT_EQ(m->OSCParameters(0)->Name(), "LiveMode");
    EXPECT_EQ(m->OSCParameters(1)->AsFloat(), -6.0f);
    // The footprint declared this argument as F, but the received true replaces both its type and
    // its value.
    EXPECT_EQ(m->OSCParameters(2)->ParamType(), opTrue);

    // Without preserving, the received address replaces the pattern; surplus arguments go.
    ASSERT_TRUE(m->FromOSCBytes(message("/in1/mute", [](TOSCMethod& m) { m.OSCCreateParameter()->SetAsInt(1); })->AsOSCBytes(),
                                false));
    // Passing false replaces the pattern with the received address itself.
    EXPECT_EQ(m->OSCMethodAddressUnresolved(), "/in1/mute");
    // The count drops from the footprint's 4 to the 1 argument received.
    EXPECT_EQ(m->OSCParameterCount(), 1);
    // The first parameter object is reused: its type changes to int but its name from the
    // footprint stays.
    EXPECT_EQ(m->OSCParameters(0)->Name(), "LiveMode"); // the reused argument keeps its name

    // A malformed message leaves the method as it was.
    ASSERT_FALSE(m->FromOSCBytes(hex("2f610000" "2c690000"), false));
    // The failed read left the address from the previous successful read untouched.
    EXPECT_EQ(m->OSCMethodAddressUnresolved(), "/in1/mute");
}
