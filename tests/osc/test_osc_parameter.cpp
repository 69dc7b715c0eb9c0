// Argument values: conversions, text and quoted forms, wire bytes, index lists, XML form.

#include "osc/osc_packet.h"
#include "osc/osc_parameter.h"

#include "core/xml_intf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Creates a fresh parameter and lets the callback give it its type and value.
Ref<TOSCParameter> param(const std::function<void(TOSCParameter&)>& set)
{
    auto p = Make<TOSCParameter>();
    set(*p);
    return p;
}

// Lets expected data bytes be written as hex text.
QByteArray hex(const char* h) { return QByteArray::fromHex(h); }

} // namespace

TEST(OSCParameter, NewParameterIsInvalidAndMandatory)
{
    auto p = Make<TOSCParameter>();
    // A parameter that has never been set has an empty data buffer, is invalid, and is mandatory.
    EXPECT_EQ(p->ParamType(), opInvalid);
    EXPECT_TRUE(p->AsBlob().isEmpty());
    EXPECT_EQ(p->Visibility(), opvMandatory);
    EXPECT_EQ(p->ToString(), "Invalid");
}

struct ConversionCase {
    const char* name;
    std::function<void(TOSCParameter&)> set;
    TOSCParameterType type;
    qint32 asInt;
    quint32 asUInt;
    float asFloat;
    bool asBool;
    // Value is the plain text form and ToString is the display form; the two differ only for bool
    // and infinitum cases here.
    const char* value;    // nullptr: Value raises
    const char* toString; // UTF-8
};

TEST(OSCParameter, ConversionsByType)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Worked examples. Float to int rounds ties to even, so 2.5 gives 2 and 3.5 gives 4. NaN gives
    // 0. Infinity saturates to the type's maximum. For 3e9, AsInt saturates to INT32_MAX while
    // AsUInt keeps the exact 3000000000. Negative values read as unsigned give the same 32 bits:
    // -2 becomes 0xFFFFFFFE, and -1e10 clamps to INT32_MIN, which is 0x80000000. The unsigned
    // maximum reads as the float 4294967296 because that is the nearest float. In the blob's
    // quoted form, byte 1 becomes "$01" and "$" doubles to "$$".
    const ConversionCase cases[] = {
        {"float 3.0", [](TOSCParameter& p) { p.SetAsFloat(3.0f); }, opFloat, 3, 3, 3.0f, true, "3.00", "3.00"},
        {"float 2.5 ties to even", [](TOSCParameter& p) { p.SetAsFloat(2.5f); }, opFloat, 2, 2, 2.5f, true, "2.50", "2.50"},
        {"float 3.5 ties to even", [](TOSCParameter& p) { p.SetAsFloat(3.5f); }, opFloat, 4, 4, 3.5f, true, "3.50", "3.50"},
        {"float -2.5", [](TOSCParameter& p) { p.SetAsFloat(-2.5f); }, opFloat, -2, 0xFFFFFFFEu, -2.5f, true, "-2.50", "-2.50"},
        {"float NaN", [=](TOSCParameter& p) { p.SetAsFloat(nan); }, opFloat, 0, 0, nan, true, "NAN", "NAN"},
        {"float +inf saturates", [=](TOSCParameter& p) { p.SetAsFloat(inf); }, opFloat, INT32_MAX, UINT32_MAX, inf, true, "INF", "INF"},
        {"float -1e10 saturates", [](TOSCParameter& p) { p.SetAsFloat(-1e10f); }, opFloat, INT32_MIN, 0x80000000u, -1e10f, true,
         "-10000000000.00", "-10000000000.00"},
        {"float 3e9", [](TOSCParameter& p) { p.SetAsFloat(3e9f); }, opFloat, INT32_MAX, 3000000000u, 3e9f, true, "3000000000.00",
         "3000000000.00"},
        {"float 0.0", [](TOSCParameter& p) { p.SetAsFloat(0.0f); }, opFloat, 0, 0, 0.0f, false, "0.00", "0.00"},
        {"float 1.239 shows 2 decimals", [](TOSCParameter& p) { p.SetAsFloat(1.239f); }, opFloat, 1, 1, 1.239f, true, "1.24", "1.24"},
        {"integer -5", [](TOSCParameter& p) { p.SetAsInt(-5); }, opInteger, -5, 0xFFFFFFFBu, -5.0f, true, "-5", "-5"},
        {"integer 0", [](TOSCParameter& p) { p.SetAsInt(0); }, opInteger, 0, 0, 0.0f, false, "0", "0"},
        {"unsigned max", [](TOSCParameter& p) { p.SetAsUInt(4294967295u); }, opUInteger, -1, 4294967295u, 4294967296.0f, true,
         "4294967295", "4294967295"},
        {"true", [](TOSCParameter& p) { p.SetAsBool(true); }, opTrue, 1, 1, 1.0f, true, "T", "True"},
        {"false", [](TOSCParameter& p) { p.SetAsBool(false); }, opFalse, 0, 0, 0.0f, false, "F", "False"},
        {"infinitum", [](TOSCParameter& p) { p.AsInfinitum(); }, opInfinitum, 0, 0, 0.0f, false, "I", "\xE2\x88\x9E"},
        {"string", [](TOSCParameter& p) { p.SetAsString("abc"); }, opString, 0, 0, 0.0f, false, "\"abc\"", "\"abc\""},
        {"blob", [](TOSCParameter& p) { p.SetAsBlob(QByteArray("\x01$", 2)); }, opBlob, 0, 0, 0.0f, false, "\"$01$$\"", "\"$01$$\""},
        {"invalid", [](TOSCParameter&) {}, opInvalid, 0, 0, 0.0f, false, nullptr, "Invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = param(c.set);
        EXPECT_EQ(p->ParamType(), c.type);
        EXPECT_EQ(p->AsInt(), c.asInt);
        EXPECT_EQ(p->AsUInt(), c.asUInt);
        // NaN never compares equal to itself, so NaN cases are checked with isnan instead of
        // EXPECT_EQ.
        if (std::isnan(c.asFloat))
            EXPECT_TRUE(std::isnan(p->AsFloat()));
        else
            EXPECT_EQ(p->AsFloat(), c.asFloat);
        EXPECT_EQ(p->AsBool(), c.asBool);
        if (c.value)
            EXPECT_EQ(p->Value(), QString::fromUtf8(c.value));
        else {
            // Value raises for an invalid parameter, unlike ToString, which gives the text
            // "Invalid".
            try {
                p->Value();
                ADD_FAILURE() << "Value did not raise";
            } catch (const EOSCParameter& e) {
                EXPECT_EQ(e.Message(), "Unknown data type!");
            }
        }
        EXPECT_EQ(p->ToString(), QString::fromUtf8(c.toString));
    }
}

TEST(OSCParameter, StringsAndBlobsOnlyReadAsThemselves)
{
    auto s = param([](TOSCParameter& p) { p.SetAsString(QString::fromUtf8("caf\xC3\xA9")); });
    // The UTF-8 é comes back as the single byte E9, so AsAnsiString gives an 8-bit form of the
    // text.
    EXPECT_EQ(s->AsAnsiString(), QByteArray("caf\xE9"));
    EXPECT_EQ(s->AsString(), QString::fromUtf8("caf\xC3\xA9"));
    auto b = param([](TOSCParameter& p) { p.SetAsBlob("xyz"); });
    // A blob is not text, so AsAnsiString gives nothing, while AsBlob returns its bytes.
    EXPECT_TRUE(b->AsAnsiString().isEmpty());
    EXPECT_EQ(b->AsBlob(), "xyz");
    // AsBlob gives the data bytes whatever the type: numbers little-endian, as files hold them.
    EXPECT_EQ(param([](TOSCParameter& p) { p.SetAsInt(0x01020304); })->AsBlob(), hex("04030201"));
}

TEST(OSCParameter, SetParamTypeResizesAndKeepsTheFirstBytes)
{
    auto p = param([](TOSCParameter& p) { p.SetAsString("abcdef"); });
    // Switching to a 4-byte type keeps the first 4 bytes, so "abcdef" becomes "abcd".
    p->SetParamType(opInteger);
    EXPECT_EQ(p->AsBlob(), "abcd");
    p->SetParamType(opBlob);
    // Switching to blob here leaves the data empty rather than keeping the int's 4 bytes.
    EXPECT_TRUE(p->AsBlob().isEmpty());
    p->SetAsBlob("a");
    p->SetParamType(opFloat);
    // Data shorter than 4 bytes is zero-filled, so "a" becomes 'a' followed by three zero bytes.
    EXPECT_EQ(p->AsBlob(), QByteArray("a\0\0\0", 4));
}

TEST(OSCParameter, PointerStaysLocal)
{
    auto p = param([](TOSCParameter& p) { p.SetAsPointer(quintptr(0x123456789abcULL)); });
    EXPECT_EQ(p->ParamType(), opPointer);
    EXPECT_EQ(p->AsPointer(), quintptr(0x123456789abcULL));
    // Value shows the pointer as a decimal number.
    EXPECT_EQ(p->Value(), QString::number(0x123456789abcULL));
    // A pointer has no wire form, so encoding it throws.
    EXPECT_THROW(p->AsOSCBytes(false), EOSCParameter);
    // Another type's bytes never become a pointer.
    auto q = param([](TOSCParameter& p) { p.SetAsInt(77); });
    q->SetParamType(opPointer);
    // Retyping an int to pointer does not turn the int's bytes into an address; the pointer reads
    // as 0.
    EXPECT_EQ(q->AsPointer(), 0u);
}

struct ValueCase {
    TOSCParameterType type;
    const char* text;
    TOSCParameterType resultType;
    const char* resultValue; // nullptr: the conversion error reaches the caller
};

TEST(OSCParameter, SetValueByCurrentType)
{
    // Worked examples. Text is trimmed, and "" or a lone "-" gives 0. For unsigned, 4294967297
    // wraps to 1 and -1 to 4294967295. Float text must use '.', so "1,5" is rejected. Pointer text
    // sets an int. For bools, "TRUE", "t" and "1" make opTrue whatever the previous type, and any
    // other text makes opFalse. Infinitum ignores its text. Blob escapes are written back in upper
    // case.
    const ValueCase cases[] = {
        {opInteger, "42", opInteger, "42"},
        {opInteger, " -7 ", opInteger, "-7"},
        {opInteger, "", opInteger, "0"},
        {opInteger, "-", opInteger, "0"},
        {opInteger, "x", opInteger, nullptr},
        {opInteger, "1.5", opInteger, nullptr},
        {opInteger, "99999999999", opInteger, nullptr},
        {opPointer, "12", opInteger, "12"},
        {opFloat, "2.5", opFloat, "2.50"},
        {opFloat, "-", opFloat, "0.00"},
        {opFloat, "1,5", opFloat, nullptr},
        {opFloat, "abc", opFloat, nullptr},
        {opUInteger, "4294967297", opUInteger, "1"},
        {opUInteger, "-1", opUInteger, "4294967295"},
        {opUInteger, "", opUInteger, "0"},
        {opTrue, "TRUE", opTrue, "T"},
        {opFalse, "t", opTrue, "T"},
        {opFalse, "1", opTrue, "T"},
        {opTrue, "yes", opFalse, "F"},
        {opTrue, "", opFalse, "F"},
        {opInfinitum, "whatever", opInfinitum, "I"},
        {opString, "\"a$\"b$$$0A\"", opString, "\"a$\"b$$$0A\""},
        {opBlob, "\"$ff$0a\"", opBlob, "\"$FF$0A\""},
    };
    for (const auto& c : cases) {
        // OSCTypeTags is indexed by the type value, so the trace shows the tag letter of the type
        // under test.
        SCOPED_TRACE(std::string(OSCTypeTags + c.type, 1) + " <- " + c.text);
        auto p = Make<TOSCParameter>();
        p->SetParamType(c.type);
        // In the failing cases, the conversion error from SetValue reaches the test unchanged, and
        // no result is checked.
        if (!c.resultValue) {
            EXPECT_THROW(p->SetValue(QString::fromUtf8(c.text)), EConvertError);
            continue;
        }
        p->SetValue(QString::fromUtf8(c.text));
        EXPECT_EQ(p->ParamType(), c.resultType);
        EXPECT_EQ(p->Value(), QString::fromUtf8(c.resultValue));
    }
}

TEST(OSCParameter, QuotedForm)
{
    // Bytes 97, 34, 98, 36, 10 and back.
    const QByteArray bytes("a\"b$\n");
    EXPECT_EQ(OSCQuoteBytes(bytes), "\"a$\"b$$$0A\"");
    QByteArray back;
    ASSERT_TRUE(OSCUnquoteBytes("\"a$\"b$$$0A\"", back));
    EXPECT_EQ(back, bytes);

    // Quoting and then unquoting every byte value from 0 to 255 must restore the original exactly.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    ASSERT_TRUE(OSCUnquoteBytes(OSCQuoteBytes(all), back));
    EXPECT_EQ(back, all);
    // Two quote marks with nothing between them form a valid empty value.
    EXPECT_TRUE(OSCUnquoteBytes("\"\"", back));
    EXPECT_TRUE(back.isEmpty());

    // Invalid texts give an empty value on the parameter.
    for (const char* bad : {"\"$\"", "\"$G1\"", "\"a\"b\"", "\"abc", "abc\"", "\"", "", "\"$4\"", "abc"}) {
        SCOPED_TRACE(bad);
        // The rejected texts are: a lone "$", non-hex digits, an inner quote without its "$", a
        // missing closing quote, a missing opening quote, a single quote mark, empty text, a
        // single hex digit, and text with no quotes at all.
        EXPECT_FALSE(OSCUnquoteBytes(QString::fromLatin1(bad), back));
        auto p = param([](TOSCParameter& p) { p.SetAsString("old"); });
        // SetValue does not throw on bad quoted text. It keeps the string type and clears the
        // value, so "old" is gone.
        p->SetValue(QString::fromLatin1(bad));
        EXPECT_EQ(p->ParamType(), opString);
        EXPECT_TRUE(p->AsAnsiString().isEmpty());
    }
    EXPECT_FALSE(OSCUnquoteBytes(QString::fromUtf8("\"\xE2\x88\x9E\""), back)); // not 8-bit
}

struct WireCase {
    const char* name;
    std::function<void(TOSCParameter&)> set;
    bool pad;
    const char* bytes;
};

TEST(OSCParameter, WireBytesAndEncodedSize)
{
    // Strings get a NUL and are padded to a multiple of 4: "abcd" takes 8 bytes, "abc" takes 4,
    // and "" takes 4 zero bytes. A padded 5-byte blob is a size word, its 5 bytes and 3 zero
    // bytes, 12 in all.
    const WireCase cases[] = {
        {"int", [](TOSCParameter& p) { p.SetAsInt(-2); }, false, "fffffffe"},
        {"unsigned", [](TOSCParameter& p) { p.SetAsUInt(4294967295u); }, false, "ffffffff"},
        {"float", [](TOSCParameter& p) { p.SetAsFloat(3.5f); }, false, "40600000"},
        {"string of 4", [](TOSCParameter& p) { p.SetAsString("abcd"); }, false, "6162636400000000"},
        {"string of 3", [](TOSCParameter& p) { p.SetAsString("abc"); }, false, "61626300"},
        {"empty string", [](TOSCParameter& p) { p.SetAsString(""); }, false, "00000000"},
        {"string cut at NUL", [](TOSCParameter& p) {
             p.SetParamType(opString);
             // "$00" puts a NUL inside the value, and the writer stops there, so only "ab" is
             // sent, padded to 4 bytes.
             p.SetValue("\"ab$00cdefg\"");
         }, false, "61620000"},
        {"blob of 4", [](TOSCParameter& p) { p.SetAsBlob(hex("01020304")); }, false, "0000000401020304"},
        {"blob of 4 padded", [](TOSCParameter& p) { p.SetAsBlob(hex("01020304")); }, true, "000000040102030400000000"},
        {"blob of 5 padded", [](TOSCParameter& p) { p.SetAsBlob(hex("0102030405")); }, true, "000000050102030405000000"},
        {"empty blob", [](TOSCParameter& p) { p.SetAsBlob(""); }, false, "00000000"},
        {"empty blob padded", [](TOSCParameter& p) { p.SetAsBlob(""); }, true, "0000000000000000"},
        {"true", [](TOSCParameter& p) { p.SetAsBool(true); }, true, ""},
        {"infinitum", [](TOSCParameter& p) { p.AsInfinitum(); }, false, ""},
        {"invalid", [](TOSCParameter&) {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = param(c.set);
        QByteArray b = p->AsOSCBytes(c.pad);
        // True, infinitum and invalid arguments encode to no bytes at all, with or without
        // padding.
        EXPECT_EQ(b.toHex(), QByteArray(c.bytes));
        // Writers size their buffers from this; it must cover the padding option too.
        EXPECT_EQ(p->EncodedSize(c.pad), b.size());
    }
}

TEST(OSCParameter, FromOSCBytesReadsByTag)
{
    auto p = Make<TOSCParameter>();
    // The data is a blob of size 3, "abc" plus one padding byte, and then the int -2. The reader
    // consumes these in order.
    QByteArray data = hex("0000000361626300fffffffe");
    TOSCReader r(data);
    ASSERT_TRUE(p->FromOSCBytes('b', r));
    EXPECT_EQ(p->ParamType(), opBlob);
    EXPECT_EQ(p->AsBlob(), "abc");
    ASSERT_TRUE(p->FromOSCBytes('i', r));
    EXPECT_EQ(p->AsInt(), -2);
    EXPECT_TRUE(r.atEnd());
    // The read fails on an exhausted reader and leaves the previous value -2 in place.
    EXPECT_FALSE(p->FromOSCBytes('i', r)); // nothing left
    EXPECT_EQ(p->AsInt(), -2);
    TOSCReader r2(data);
    // An unknown tag letter makes the read fail.
    EXPECT_FALSE(p->FromOSCBytes('q', r2)); // unknown letter
    // A received 'p' is a null pointer, never the reused bytes.
    p->SetAsInt(1234);
    // The failed 'q' read did not stop a later read on the same reader. A 'p' tag reads no data
    // and resets the parameter to a null pointer, replacing the 1234.
    ASSERT_TRUE(p->FromOSCBytes('p', r2));
    EXPECT_EQ(p->ParamType(), opPointer);
    EXPECT_EQ(p->AsPointer(), 0u);
}

TEST(OSCParameter, IsCompatible)
{
    // Any two numeric types are compatible with each other. Every other type matches only itself,
    // and never a numeric type in either direction.
    const TOSCParameterType numeric[] = {opInteger, opFloat, opTrue, opFalse, opUInteger};
    const TOSCParameterType others[] = {opInvalid, opBlob, opInfinitum, opString, opPointer};
    auto of = [](TOSCParameterType t) {
        auto p = Make<TOSCParameter>();
        p->SetParamType(t);
        return p;
    };
    for (auto a : numeric)
        for (auto b : numeric)
            EXPECT_TRUE(of(a)->IsCompatible(*of(b))) << a << " " << b;
    for (auto a : others) {
        EXPECT_TRUE(of(a)->IsCompatible(*of(a)));
        for (auto b : numeric) {
            EXPECT_FALSE(of(a)->IsCompatible(*of(b))) << a << " " << b;
            EXPECT_FALSE(of(b)->IsCompatible(*of(a))) << b << " " << a;
        }
        for (auto b : others)
            EXPECT_EQ(of(a)->IsCompatible(*of(b)), a == b);
    }
}

struct IndexCase {
    const char* text;
    int low, high;
    std::vector<int> expected;
    bool error;
};

TEST(OSCIndexList, BoundsAlwaysApply)
{
    // Worked examples. "*" gives every index from low to high. A range such as "1-3" includes both
    // ends. "-3-2" runs from -3 to 2. The result is always clipped to the bounds, even for ranges
    // as wide as the whole int range. Out-of-range or reversed lists give an empty result without
    // an error. Text that fails to parse, or a number too large for an int, is an error.
    const IndexCase cases[] = {
        {"*", 1, 4, {1, 2, 3, 4}, false},
        {"[1-3,5]", 1, 8, {1, 2, 3, 5}, false},
        {"[ 1 - 2 , 4 ]", 1, 8, {1, 2, 4}, false},
        {"[-3-2]", -5, 5, {-3, -2, -1, 0, 1, 2}, false},
        {"[-3-2]", 0, 5, {0, 1, 2}, false},
        {"7", 1, 8, {7}, false},
        {"[3-1]", 1, 8, {}, false},
        {"99", 1, 8, {}, false},
        {"0", 1, 8, {}, false},
        {"[0-3,9]", 1, 8, {1, 2, 3}, false},
        {"[1-2000000000]", 1, 3, {1, 2, 3}, false},
        {"[-2147483648-2147483647]", 1, 2, {1, 2}, false},
        {"*", 5, 4, {}, false},
        {"x", 1, 8, {}, true},
        {"", 1, 8, {}, true},
        {"[1-x]", 1, 8, {}, true},
        {"[1,,2]", 1, 8, {}, true},
        {"99999999999", 1, 8, {}, true},
    };
    QStringList shown;
    // The hook collects every message shown. The lambda captures the local list by reference, so
    // the hook is cleared at the end of the test.
    OSCSlots().ShowMessage = [&](const QString& m) { shown << m; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        shown.clear();
        // With ilUser, a parse error is shown once, with the offending text placed in the message.
        EXPECT_EQ(OSCParseIndexList(QString::fromLatin1(c.text), c.low, c.high, ilUser), c.expected);
        if (c.error)
            EXPECT_EQ(shown, QStringList{QStringLiteral("Detected invalid OSC parameter: %1").arg(QLatin1String(c.text))});
        else
            EXPECT_TRUE(shown.isEmpty());
        // The receive path gives the same list and never shows anything.
        shown.clear();
        EXPECT_EQ(OSCParseIndexList(QString::fromLatin1(c.text), c.low, c.high, ilReceived), c.expected);
        EXPECT_TRUE(shown.isEmpty());
    }
    OSCSlots().ShowMessage = nullptr;
}

TEST(OSCParameter, XMLFormRoundTripsEveryType)
{
    // The setters are listed in type order, so each setter's position is also the number stored as
    // OSCParam_Type: 0 for invalid up to 9 for unsigned.
    const std::function<void(TOSCParameter&)> setters[] = {
        [](TOSCParameter&) {},
        [](TOSCParameter& p) { p.SetAsInt(-123456); },
        [](TOSCParameter& p) { p.SetAsFloat(-1.25f); },
        [](TOSCParameter& p) { p.SetAsBlob(hex("00ff10")); },
        [](TOSCParameter& p) { p.SetAsBool(true); },
        [](TOSCParameter& p) { p.SetAsBool(false); },
        [](TOSCParameter& p) { p.AsInfinitum(); },
        [](TOSCParameter& p) { p.SetAsString("say \"hi\""); },
        [](TOSCParameter& p) { p.SetAsPointer(99); },
        [](TOSCParameter& p) { p.SetAsUInt(3000000000u); },
    };
    int type = 0;
    for (const auto& set : setters) {
        SCOPED_TRACE(type);
        auto p = param(set);
        p->SetName("Gain");
        p->SetDescription("Gain in dB");
        p->SetVisibility(opvOptionalVisible);
        Ref<IXMLNode> node = NewXMLNode();
        p->SaveToXML(node);
        EXPECT_EQ(node->Attribute("OSCParam_Type")->AsInt(), type);
        // opvOptionalVisible is stored as the number 2.
        EXPECT_EQ(node->Attribute("OSCParam_Visibility")->AsInt(), 2);
        auto q = Make<TOSCParameter>();
        q->LoadFromXML(node);
        EXPECT_EQ(q->ParamType(), p->ParamType());
        // Comparing raw bytes covers every type, including the pointer and invalid ones, which
        // have no usable Value.
        EXPECT_EQ(q->AsBlob(), p->AsBlob());
        EXPECT_EQ(q->Name(), "Gain");
        EXPECT_EQ(q->Description(), "Gain in dB");
        EXPECT_EQ(q->Visibility(), opvOptionalVisible);
        ++type;
    }
    // Numbers are stored little-endian, as existing files have them.
    Ref<IXMLNode> node = NewXMLNode();
    param([](TOSCParameter& p) { p.SetAsInt(1); })->SaveToXML(node);
    // The int 1 is stored low byte first, 01 00 00 00, the reverse of its wire order.
    EXPECT_EQ(node->Attribute("OSCParam_Value")->AsBytes(), hex("01000000"));
}

TEST(OSCParameter, XMLFromBadFilesStaysConsistent)
{
    Ref<IXMLNode> node = NewXMLNode();
    // Out-of-range numbers are used for type and visibility, with a 3-byte value that suits no
    // type.
    node->AddAttribute("OSCParam_Type")->SetAsInt(42);
    node->AddAttribute("OSCParam_Visibility")->SetAsInt(-1);
    node->AddAttribute("OSCParam_Value")->SetAsBytes("abc");
    auto p = Make<TOSCParameter>();
    p->LoadFromXML(node);
    // An unknown type number is loaded as invalid, and an unknown visibility as mandatory.
    EXPECT_EQ(p->ParamType(), opInvalid);
    EXPECT_EQ(p->Visibility(), opvMandatory);
    // Whatever is loaded from a bad file, the reported encoded size must still match the bytes
    // actually written.
    EXPECT_EQ(p->EncodedSize(), int(p->AsOSCBytes(false).size()));

    // A short value for a number is padded to its 4 bytes.
    Ref<IXMLNode> shortInt = NewXMLNode();
    shortInt->AddAttribute("OSCParam_Type")->SetAsInt(opInteger);
    shortInt->AddAttribute("OSCParam_Value")->SetAsBytes(hex("07"));
    p->LoadFromXML(shortInt);
    // The single stored byte is taken as the low byte, with zeros filling the other three, so the
    // value reads as 7.
    EXPECT_EQ(p->AsInt(), 7);
    EXPECT_EQ(p->AsOSCBytes(false).toHex(), "00000007");
}
