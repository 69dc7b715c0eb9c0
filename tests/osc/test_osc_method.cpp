// Methods built from descriptors, address matching, dispatch to receivers, text and XML forms.

#include "osc/osc_method.h"
#include "osc/osc_packet.h"

#include "core/xml_intf.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Fields in the order GainDescriptor reads them back: address pattern, argument types, name,
// description, argument names, argument descriptions, visibility codes, then the name and
// description of each address wildcard.
const TOSCMethodFootprint GainFootprint{"/out*/gain", "TfFF", "Output Gain", "Output channel gain",
                                        "LiveMode;Value;Muted;Inverted", "Live or Edit;Gain in dB;Mute;Polarity",
                                        "oh;m,m,m", "Channel", "Output Channel"};

// values fill the address wildcards in order; an empty list leaves them without a value.
Ref<TOSCMethod> fromFootprint(const TOSCMethodFootprint& fp, const QStringList& values = {})
{
    auto m = Make<TOSCMethod>();
    m->FromFootprint(fp, values);
    return m;
}

// A received message as a server hands it on: decoded from the wire.
Ref<IOSCMethod> received(const char* address, const char* tags)
{
    auto m = Make<TOSCMethod>();
    m->SetOSCMethodAddressUnresolved(address);
    for (const char* t = tags; *t; ++t) {
        TOSCParameterType type = opInvalid;
        OSCTypeFromTag(*t, type);
        auto p = m->OSCCreateParameter(type);
        // T and F get their own values; other types keep whatever OSCCreateParameter gives them.
        if (type == opTrue || type == opFalse)
            p->SetAsBool(type == opTrue);
    }
    // A round trip through AsOSCBytes and FromOSCBytes, so tests match against a decoded message
    // and not the one built here.
    auto back = Make<TOSCMethod>();
    EXPECT_TRUE(back->FromOSCBytes(m->AsOSCBytes(), false));
    return back;
}

} // namespace

TEST(OSCMethod, GainDescriptor)
{
    auto m = fromFootprint(GainFootprint, {"2"});
    EXPECT_EQ(m->OSCMethodName(), "Output Gain");
    EXPECT_EQ(m->OSCMethodDescription(), "Output channel gain");
    ASSERT_EQ(m->OSCParameterCount(), 4);
    EXPECT_EQ(m->OSCMethodAddress(), "/out2/gain");
    EXPECT_EQ(m->OSCMethodAddressUnresolved(), "/out*/gain");
    EXPECT_EQ(m->TypeTags(), "TfFF");
    // "oh;m,m,m": only the first argument is hidden; "m,m,m" is no code and means mandatory.
    const TOSCParameterVisibility vis[] = {opvOptionalHidden, opvMandatory, opvMandatory, opvMandatory};
    const TOSCParameterType types[] = {opTrue, opFloat, opFalse, opFalse};
    const char* names[] = {"LiveMode", "Value", "Muted", "Inverted"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(m->OSCParameters(i)->Visibility(), vis[i]) << i;
        EXPECT_EQ(m->OSCParameters(i)->ParamType(), types[i]) << i;
        EXPECT_EQ(m->OSCParameters(i)->Name(), names[i]) << i;
    }
    EXPECT_EQ(m->OSCParameters(0)->Description(), "Live or Edit");
    EXPECT_EQ(m->OSCNameParametersCountTx(), 1);
    EXPECT_EQ(m->OSCNameParametersNameTx(0), "Channel");
    EXPECT_EQ(m->OSCNameParametersDescriptionTx(0), "Output Channel");
    // Lookup by name returns the same parameter object, and an unknown name gives a null
    // reference.
    EXPECT_EQ(m->OSCParametersS("Muted").get(), m->OSCParameters(2).get());
    EXPECT_FALSE(m->OSCParametersS("Nope"));

    // The hidden argument is still on the wire.
    QByteArray bytes = m->AsOSCBytes();
    // 20 bytes: /out2/gain is 10 characters plus two zeros to reach 12, and ,TfFF is 5 plus three
    // zeros to reach 8; the hidden T is among the tags.
    EXPECT_TRUE(bytes.startsWith(QByteArray("/out2/gain\0\0,TfFF\0\0\0", 20)));

    // A wildcard without a value is left out.
    EXPECT_EQ(fromFootprint(GainFootprint)->OSCMethodAddress(), "/out/gain");
    // Removing the hidden parameters drops the T from the tags.
    m->DeleteHiddenParameters();
    EXPECT_EQ(m->TypeTags(), "fFF");
}

TEST(OSCMethod, AddressFollowsEveryChange)
{
    // The resolved address is kept between sends; every way of changing it must show.
    auto m = fromFootprint(GainFootprint, {"1"});
    EXPECT_EQ(m->OSCMethodAddress(), "/out1/gain");
    m->SetOSCNameParametersValueTx(0, "2");
    EXPECT_TRUE(m->AsOSCBytes().startsWith("/out2/gain"));
    m->SetOSCMethodAddressUnresolved("/in*/gain");
    EXPECT_EQ(m->OSCMethodAddress(), "/in2/gain");
    m->SetCanResolveAddr(false);
    EXPECT_EQ(m->OSCMethodAddress(), "/in*/gain");
    m->FromFootprint(GainFootprint, {"4"});
    EXPECT_EQ(m->OSCMethodAddress(), "/out4/gain");
    // After decoding with either flag the resolved address follows the decoded bytes; with false
    // the decoded address also replaces the unresolved pattern.
    ASSERT_TRUE(m->FromOSCBytes(fromFootprint(GainFootprint, {"7"})->AsOSCBytes(), true));
    EXPECT_EQ(m->OSCMethodAddress(), "/out7/gain");
    ASSERT_TRUE(m->FromOSCBytes(fromFootprint(GainFootprint, {"8"})->AsOSCBytes(), false));
    EXPECT_EQ(m->OSCMethodAddressUnresolved(), "/out8/gain");
    EXPECT_EQ(m->OSCMethodAddress(), "/out8/gain");
    // Eight fields: the last names one wildcard, N, which the value 9 fills.
    auto other = fromFootprint({"/x/*", "", "", "", "", "", "", "N"}, {"9"});
    m->FromMethod(*other);
    EXPECT_EQ(m->OSCMethodAddress(), "/x/9");
    // Values go in as 8-bit text, whatever they hold.
    for (const QString& v : {QStringLiteral("\u00e4x"), QStringLiteral("\u20ac"), QString::fromUtf8("\xf0\x9d\x84\x9e"), QString()}) {
        // The value enters the address through toLatin1, so characters outside Latin-1 come
        // through as toLatin1 gives them and an empty value leaves /x/.
        m->SetOSCNameParametersValueTx(0, v);
        EXPECT_EQ(m->OSCMethodAddress(), "/x/" + v.toLatin1()) << v.toStdString();
    }
}

TEST(OSCMethod, ArgTypesWithRepeatCounts)
{
    // A count before a type repeats it and each copy shares the argument's name: 3fi gives fffi,
    // with Gain three times and Mode once.
    auto m = fromFootprint({"/eq", "3fi", "EQ", "", "Gain;Mode"});
    ASSERT_EQ(m->TypeTags(), "fffi");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m->OSCParameters(i)->Name(), "Gain");
    EXPECT_EQ(m->OSCParameters(3)->Name(), "Mode");

    // Expected tags: 2i gives ii, 12F gives twelve F and s gives one s; the spaces, x and ? add no
    // argument.
    EXPECT_EQ(fromFootprint({"/x", "2i x 12F?s"})->TypeTags(), QByteArray("ii") + QByteArray(12, 'F') + "s");
    EXPECT_EQ(fromFootprint({"/x", ""})->OSCParameterCount(), 0);
    EXPECT_EQ(fromFootprint({"/x", "bI"})->TypeTags(), "bI");
    auto noNames = fromFootprint({"/x/y"});
    EXPECT_EQ(noNames->OSCNameParametersCountTx(), 0);
    // With no name and no wildcard, ToString is empty.
    EXPECT_EQ(noNames->ToString(), "");
}

TEST(OSCMethod, SolverReachesEveryArgument)
{
    auto m = fromFootprint(GainFootprint);
    int solver = 0;
    // SetSolver reaches the parameters already there and one created afterwards.
    m->SetSolver(&solver);
    for (int i = 0; i < m->OSCParameterCount(); ++i)
        EXPECT_EQ(m->OSCParameters(i)->Solver(), &solver);
    EXPECT_EQ(m->OSCCreateParameter()->Solver(), &solver);
}

struct SegmentCase {
    const char* a;
    const char* b;
    bool match;
};

TEST(OSCMatch, Segments)
{
    // Cases of note: * matches an empty segment, case matters, o* matches *t with wildcards on
    // both sides, and out*x matches outabc.
    const SegmentCase cases[] = {
        {"out*", "out12", true},  {"*", "anything", true}, {"*", "", true},          {"out*", "ou", false},
        {"*gain", "in", false},   {"*gain", "outgain", true}, {"*gain", "gainx", false}, {"?x", "ax", true},
        {"a?c", "abc", true},     {"a?c", "abcd", false},  {"Gain", "gain", false},   {"gain", "gain", true},
        {"in", "out", false},     {"o*", "*t", true},      {"out*x", "outabc", true}, {"??", "ab", false},
        {"", "", true},           {"", "a", false},
    };
    // Each pair is checked both ways, so either side may hold the pattern.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        EXPECT_EQ(OSCSegmentMatch(c.a, c.b), c.match);
        EXPECT_EQ(OSCSegmentMatch(c.b, c.a), c.match); // symmetric
    }
}

TEST(OSCMatch, Addresses)
{
    const SegmentCase cases[] = {
        {"/out*/gain", "/out12/gain", true},
        {"/out*/gain", "/out1/gain/mute", false},
        {"/out*/gain", "/in1/gain", false},
        {"/out*/gain", "*", true},
        {"*", "/a/b/c", true},
        {"/*", "/a/b", false},
        {"/in?/eq/*", "/in2/eq/4", true},
        {"/in?/eq/*", "/in2/eq", false},
        {"/a//b", "/a//b", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
        EXPECT_EQ(OSCAddressMatch(c.a, c.b), c.match);
        EXPECT_EQ(OSCAddressMatch(c.b, c.a), c.match);
    }
}

TEST(OSCMatch, IsCompatibleAndNameParameters)
{
    auto registered = fromFootprint({"/out*/gain", "fFF", "Gain", "", "", "", "", "Channel"});
    // Received with i, T and F against the registered fFF; the test expects this compatible, while
    // sFF below is not.
    auto m = received("/out12/gain", "iTF");
    EXPECT_TRUE(registered->IsCompatible(*m));
    // Index 0 reads the first wildcard's value from the received address, 12; index 1 and -1 have
    // no wildcard and give empty text.
    EXPECT_EQ(m->getNameParametersRx(GainFootprint, 0), "12");
    EXPECT_EQ(m->getNameParametersRx(GainFootprint, 1), ""); // no such wildcard
    EXPECT_EQ(m->getNameParametersRx(GainFootprint, -1), "");

    EXPECT_FALSE(registered->IsCompatible(*received("/out1/gain/mute", "fFF")));
    EXPECT_FALSE(registered->IsCompatible(*received("/in1/gain", "fFF")));
    EXPECT_FALSE(registered->IsCompatible(*received("/out1/gain", "fF")));
    EXPECT_FALSE(registered->IsCompatible(*received("/out1/gain", "sFF")));
    EXPECT_TRUE(registered->IsCompatible(*received("*", "fTT")));
    EXPECT_TRUE(registered->IsCompatible({"/out3/gain", "iii"}));

    // Values of wildcards whose pieces cannot be found are empty, not out of range.
    const TOSCMethodFootprint two{"/in*/eq/*/gain", "f"};
    auto eq = received("/in2/eq/14/gain", "f");
    EXPECT_EQ(eq->getNameParametersRx(two, 0), "2");
    EXPECT_EQ(eq->getNameParametersRx(two, 1), "14");
    auto star = received("*", "f");
    EXPECT_EQ(star->getNameParametersRx(two, 0), "");
    EXPECT_EQ(star->getNameParametersRx(two, 1), "");
    // The text is cut at the first "/".
    const TOSCMethodFootprint tail{"/dev/*"};
    EXPECT_EQ(received("/dev/3/x", "")->getNameParametersRx(tail, 0), "3");

    // Decoding against a descriptor fills the name values, even for "*".
    auto d = Make<TOSCMethod>();
    // Decoding against GainFootprint takes its pattern as the unresolved address though the bytes
    // carry *, and leaves the Channel value empty.
    ASSERT_TRUE(d->FromOSCBytes(received("*", "TfFF")->AsOSCBytes(), GainFootprint));
    EXPECT_EQ(d->OSCNameParametersValueTx(0), "");
    EXPECT_EQ(d->OSCMethodAddressUnresolved(), "/out*/gain");
}

TEST(OSCReceiver, RegistrationAndDispatch)
{
    auto r = NewOSCMethodReceiver();
    QStringList calls;
    r->AddOSCMethod(GainFootprint, [&](IOSCServer*, const Ref<IOSCMethod>& m) {
        calls << "gain " + m->getNameParametersRx(GainFootprint, 0);
    });
    // Compatible with the first: ignored, the first keeps its callback.
    r->AddOSCMethod({"/out1/gain", "TfFF"}, [&](IOSCServer*, const Ref<IOSCMethod>&) { calls << "second"; });
    EXPECT_EQ(r->OSCMethodCount(), 1);
    // No callback of its own: the default one runs.
    r->AddOSCMethod({"/in*/mute", "TT"}, nullptr);
    r->SetOnCallBack([&](IOSCServer*, const Ref<IOSCMethod>& m) { calls << "default " + QString(m->OSCMethodAddress()); });
    ASSERT_EQ(r->OSCMethodCount(), 2);

    // The return is the number of callbacks run: /in2/mute with f misses the TT types and runs
    // none, and * with TT reaches only the mute entry, whose types match.
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/out3/gain", "TfFF")), 1);
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/in2/mute", "FT")), 1);
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/in2/mute", "f")), 0);
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/out3/gain", "TfFF")), 1); // from the cache
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("*", "TT")), 1);
    EXPECT_EQ(calls, (QStringList{"gain 3", "default /in2/mute", "gain 3", "default *"}));

    calls.clear();
    // Calls the callback of entry 0 directly; an index with no entry does nothing.
    r->OSCMethodCallBack(nullptr, received("/out9/gain", "TfFF"), 0);
    r->OSCMethodCallBack(nullptr, received("/x", ""), 5); // no such entry
    EXPECT_EQ(calls, QStringList{"gain 9"});

    // Registering after a dispatch is seen by the next one.
    r->AddOSCMethod({"/status", ""}, [&](IOSCServer*, const Ref<IOSCMethod>&) { calls << "status"; });
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/status", "")), 1);

    // Deleting removes every compatible entry.
    r->DeleteOSCMethod({"*", "TfFF"});
    EXPECT_EQ(r->OSCMethodCount(), 2);
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/out3/gain", "TfFF")), 0);
}

TEST(OSCReceiver, MatchCacheStaysBoundedUnderEverNewAddresses)
{
    // The concrete receiver type, for MatchCacheLimit and MatchCacheSize.
    Ref<TOSCMethodReceiverDefault> r = Make<TOSCMethodReceiverDefault>();
    int gains = 0;
    r->AddOSCMethod(GainFootprint, [&](IOSCServer*, const Ref<IOSCMethod>&) { ++gains; });
    const size_t limit = TOSCMethodReceiverDefault::MatchCacheLimit;
    for (size_t i = 0; i < 3 * limit; ++i) {
        // Misses and hits alike are remembered; neither may pile up.
        const QByteArray address = (i % 2 ? "/peer/" : "/out") + QByteArray::number(qulonglong(i)) + (i % 2 ? "" : "/gain");
        r->DispatchOSCMethod(nullptr, received(address.constData(), "TfFF"));
        ASSERT_LE(r->MatchCacheSize(), limit) << i;
    }
    // One gain call per even i.
    EXPECT_EQ(gains, int(3 * limit / 2));
    // After the cache started afresh, a known address is matched as before.
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/out3/gain", "TfFF")), 1);
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("/peer/x", "TfFF")), 0);
}

TEST(OSCReceiver, CallbackFailuresDoNotStopTheOthers)
{
    auto r = NewOSCMethodReceiver();
    int ran = 0;
    r->AddOSCMethod({"/a/b", "i"}, [&](IOSCServer*, const Ref<IOSCMethod>&) {
        ++ran;
        throw Exception("model failure");
    });
    r->AddOSCMethod({"/c", "i"}, [&](IOSCServer*, const Ref<IOSCMethod>&) {
        ++ran;
        throw std::runtime_error("other failure");
    });
    r->AddOSCMethod({"/d/e/f", "i"}, [&](IOSCServer*, const Ref<IOSCMethod>&) {
        ++ran;
        throw 42;
    });
    r->AddOSCMethod({"/g", "i"}, [&](IOSCServer*, const Ref<IOSCMethod>&) { ++ran; });
    ASSERT_EQ(r->OSCMethodCount(), 4);
    // The callbacks throw a library Exception, a std::runtime_error and an int; dispatch must run
    // all four and let nothing escape.
    EXPECT_NO_THROW(EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("*", "i")), 4));
    EXPECT_EQ(ran, 4);
}

TEST(OSCReceiver, CallbacksMayChangeTheRegistration)
{
    auto r = NewOSCMethodReceiver();
    int first = 0, second = 0;
    r->AddOSCMethod({"/a", "i"}, [&](IOSCServer*, const Ref<IOSCMethod>&) {
        ++first;
        r->DeleteOSCMethod({"*", "i"}); // removes both while dispatching
        r->AddOSCMethod({"/z", "s"}, nullptr);
    });
    r->AddOSCMethod({"/b", "i"}, [&](IOSCServer*, const Ref<IOSCMethod>&) { ++second; });
    // Returns 2 and the second callback still runs though the first deleted it, because matches
    // are fixed when the message arrives.
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("*", "i")), 2);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1); // matched when the message arrived
    // Only /z with s remains, which an i message no longer reaches.
    EXPECT_EQ(r->OSCMethodCount(), 1);
    EXPECT_EQ(r->DispatchOSCMethod(nullptr, received("*", "i")), 0);
}

TEST(OSCMethod, TextForms)
{
    auto m = fromFootprint(GainFootprint, {"2"});
    m->OSCParameters(1)->SetAsFloat(3.5f);
    // Name first, then each wildcard as Channel=2, then the visible arguments, floats with two
    // decimals and booleans as False; the hidden LiveMode is left out.
    EXPECT_EQ(m->ToString(), "Output Gain: Channel=2 Value=3.50 Muted=False Inverted=False");
    // The address behind an extra /, the visible tags fFF, then only the float's value, since T
    // and F carry no data; the prefixes 0x and $ give the same text here.
    EXPECT_EQ(m->AsASCIIString("0x"), "//out2/gain;fFF;3.50;");
    EXPECT_EQ(m->AsASCIIString("$"), m->AsASCIIString("0x"));

    auto s = fromFootprint({"/name", "sib", "Name", "", "Text;Index;Data"});
    s->OSCParameters(0)->SetAsString("Lobby 1");
    s->OSCParameters(1)->SetAsInt(-4);
    s->OSCParameters(2)->SetAsBlob(QByteArray("\x01\x02", 2));
    // Strings and blobs are quoted, and each blob byte is written as $ and two hex digits.
    EXPECT_EQ(s->AsASCIIString("0x"), "//name;sib;\"Lobby 1\";-4;\"$01$02\";");
    EXPECT_EQ(s->ToString(), "Name: Text=\"Lobby 1\" Index=-4 Data=\"$01$02\"");
}

TEST(OSCMethod, XMLFormRoundTrips)
{
    auto m = fromFootprint(GainFootprint, {"5"});
    m->OSCParameters(1)->SetAsFloat(-12.5f);
    // Pad-blobs and local feedback are set to show that neither survives the XML form.
    m->SetPadBlobs(true);
    m->SetLocalFeedback(true);
    Ref<IXMLNode> node = NewXMLNode();
    m->SaveToXML(node);
    // The pattern is saved, not the resolved address; the wildcard value 5 is stored in its own
    // child.
    EXPECT_EQ(node->Attribute("OSCMethodAddress")->AsStr(), "/out*/gain");
    EXPECT_EQ(node->Attribute("OSCMethodName")->AsStr(), "Output Gain");
    EXPECT_EQ(node->Attribute("OSCMethodDesc")->AsStr(), "Output channel gain");
    ASSERT_TRUE(node->Child("OSCMethodParameters"));
    EXPECT_EQ(node->Child("OSCMethodParameters")->Attribute("Count")->AsInt(), 4);
    EXPECT_TRUE(node->Child("OSCMethodParameters")->Child("OSCMethodParameter3"));
    auto np = node->Child("OSCMethodNameParams");
    ASSERT_TRUE(np);
    EXPECT_EQ(np->Attribute("Count")->AsInt(), 1);
    EXPECT_EQ(np->Child("OSCMethodNameParam0")->Attribute("OSCMethodNameParam_Value")->AsStr(), "5");

    // Through the text form too.
    Ref<IXMLNode> reread = NewXMLNode();
    reread->LoadFromBytes(node->SaveToBytes());
    auto back = Make<TOSCMethod>();
    back->LoadFromXML(reread);
    EXPECT_TRUE(back->CanResolveAddr());
    EXPECT_EQ(back->ToString(), m->ToString());
    EXPECT_EQ(back->OSCMethodAddress(), "/out5/gain");
    EXPECT_EQ(back->OSCParameters(0)->Visibility(), opvOptionalHidden);
    EXPECT_EQ(back->OSCNameParametersDescriptionTx(0), "Output Channel");
    EXPECT_FALSE(back->PadBlobs());
    EXPECT_FALSE(back->LocalFeedback());
    // back does not pad blobs after reloading, so m is switched off too before the bytes are
    // compared.
    m->SetPadBlobs(false);
    EXPECT_EQ(back->AsOSCBytes(), m->AsOSCBytes());

    // FromMethod copies the same way.
    auto copy = Make<TOSCMethod>();
    copy->FromMethod(*m);
    EXPECT_EQ(copy->AsOSCBytes(), m->AsOSCBytes());
    EXPECT_EQ(copy->ToString(), m->ToString());
}

TEST(OSCMethod, XMLCountsFromFilesAreNotTrusted)
{
    Ref<IXMLNode> node = NewXMLNode();
    node->AddAttribute("OSCMethodAddress")->SetAsStr("/a");
    auto params = node->AddChild("OSCMethodParameters");
    // Count claims two billion parameters with one child present, and the name-parameter count is
    // negative.
    params->AddAttribute("Count")->SetAsInt(2000000000);
    auto p0 = params->AddChild("OSCMethodParameter0");
    p0->AddAttribute("OSCParam_Type")->SetAsInt(opInteger);
    p0->AddAttribute("OSCParam_Value")->SetAsBytes(QByteArray("\x05\0\0\0", 4));
    node->AddChild("OSCMethodNameParams")->AddAttribute("Count")->SetAsInt(-3);
    auto m = Make<TOSCMethod>();
    m->LoadFromXML(node);
    // Only the parameter children actually present are read, and a negative count reads none.
    ASSERT_EQ(m->OSCParameterCount(), 1);
    EXPECT_EQ(m->OSCParameters(0)->AsInt(), 5);
    EXPECT_EQ(m->OSCNameParametersCountTx(), 0);
}

TEST(OSCMethod, Clipboard)
{
    auto m = fromFootprint(GainFootprint, {"7"});
    m->OSCParameters(1)->SetAsFloat(1.0f);
    TOSCClipboardData data = OSCMethodToClipboard(*m);
    // The clipboard text is the ASCII form with the resolved address.
    EXPECT_EQ(data.text, "//out7/gain;fFF;1.00;");
    Ref<IOSCMethod> pasted = OSCMethodFromClipboard(data.xml);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->AsOSCBytes(), m->AsOSCBytes());
    // Empty and malformed XML give a null method rather than throwing.
    EXPECT_FALSE(OSCMethodFromClipboard(QByteArray()));
    EXPECT_FALSE(OSCMethodFromClipboard("<not xml"));
    EXPECT_TRUE(OSCMethodClipboardFormat().contains("OSC_METHOD"));
}
