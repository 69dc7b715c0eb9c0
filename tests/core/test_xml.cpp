/*
 * Tests the XML node tree through its text format. The writer puts one tag or value per line,
 * separated by CRLF and without indentation, and document bytes are UTF-16 with a byte-order mark.
 * The tests also cover what the reader accepts and refuses, other byte-order marks, files, typed
 * attribute conversions, case rules for names, moves and cycles in the tree, very deep trees and
 * deep copies. Most checks go through the helpers: parse reads text, textOf writes it back,
 * errorOf captures EXMLError messages, and expectSameTree compares two trees.
 */
#include "core/xml_impl.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>

#include <ostream>

// Lets GoogleTest print a QString in failure messages as quoted text. It is declared outside the
// unnamed namespace, beside QString, so GoogleTest's argument-dependent lookup finds it.
void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The writer's line separator. Joining the written lines with it gives the exact text the cases
// compare against.
const QString CRLF = QStringLiteral("\r\n");

QString textOf(const Ref<IXMLNode>& n)
{
    QStringList lines;
    n->SaveToLines(lines);
    return lines.join(CRLF);
}

// Loads from text split into lines, which skips byte decoding. The tests can then state input as
// plain strings.
Ref<IXMLNode> parse(const QString& text)
{
    Ref<IXMLNode> n = NewXMLNode();
    n->LoadFromLines(xmltext::SplitLines(text));
    return n;
}

// The message of the EXMLError fn raises, or "" when it raises none.
QString errorOf(const std::function<void()>& fn)
{
    // Only EXMLError is caught; any other exception propagates and fails the test. An empty result
    // means "no error", so success cases expect "".
    try {
        fn();
    } catch (const EXMLError& e) {
        return e.Message();
    }
    return QString();
}

// Structural equality: names, values, attributes in order, children in order.
void expectSameTree(const Ref<IXMLNode>& a, const Ref<IXMLNode>& b, const QString& path = QString())
{
    // The path built here, such as "/R/A", labels each failure. The ASSERTs on name and on counts
    // end this call before the loops index past the shorter list.
    const QString here = path + QLatin1Char('/') + a->NodeName();
    ASSERT_EQ(a->NodeName(), b->NodeName()) << qPrintable(here);
    EXPECT_EQ(a->NodeValue(), b->NodeValue()) << qPrintable(here);
    ASSERT_EQ(a->AttributeCount(), b->AttributeCount()) << qPrintable(here);
    for (int i = 0; i < a->AttributeCount(); ++i) {
        EXPECT_EQ(a->Attribute(i)->Name(), b->Attribute(i)->Name()) << qPrintable(here);
        EXPECT_EQ(a->Attribute(i)->AsStr(), b->Attribute(i)->AsStr()) << qPrintable(here);
    }
    ASSERT_EQ(a->ChildCount(), b->ChildCount()) << qPrintable(here);
    for (int i = 0; i < a->ChildCount(); ++i)
        expectSameTree(a->Child(i), b->Child(i), here);
}

// ---------------------------------------------------------------------------------------------
// The text the writer produces, byte for byte.

TEST(XmlText, WriterFormat)
{
    struct Case {
        const char* name;
        std::function<void(const Ref<IXMLNode>&)> build;
        QString text;
    };
    // A new node writes as "<NodeX/>", so NodeX is the default name. A node with no value or
    // children closes its tag at once.
    const Case cases[] = {
        {"new node", [](auto&) {}, "<NodeX/>"},
        {"attributes only close the tag",
         [](auto& n) {
             n->SetNodeName("N");
             n->AddAttribute("a")->SetAsInt(1);
             n->AddAttribute("b")->SetAsStr("x");
         },
         R"(<N a="1" b="x"/>)"},
        {"value on its own line",
         [](auto& n) {
             n->SetNodeName("N");
             n->SetNodeValue("v w");
         },
         "<N>\r\nv w\r\n</N>"},
        {"children in order, no indentation",
         [](auto& n) {
             n->SetNodeName("R");
             n->AddChild("A");
             n->AddChild("B")->AddAttribute("k")->SetAsStr("v");
         },
         "<R>\r\n<A/>\r\n<B k=\"v\"/>\r\n</R>"},
        {"value before children",
         [](auto& n) {
             n->SetNodeName("R");
             n->SetNodeValue("text");
             n->AddChild("A")->AddChild("B");
         },
         "<R>\r\ntext\r\n<A>\r\n<B/>\r\n</A>\r\n</R>"},
        {"escapes in attributes and values",
         [](auto& n) {
             n->SetNodeName("N");
             n->AddAttribute("a")->SetAsStr("&\"'<>");
             // The writer escapes "&" even when it already starts an entity. The value is
             // therefore stored literally and reads back as "<&amp;>".
             n->SetNodeValue("<&amp;>");
         },
         "<N a=\"&amp;&quot;&apos;&lt;&gt;\">\r\n&lt;&amp;amp;&gt;\r\n</N>"},
        {"line break in an attribute spans two lines",
         [](auto& n) {
             n->SetNodeName("N");
             // A line break inside an attribute value is written as is, so the tag continues on
             // the next line. The reader must accept that.
             n->AddAttribute("a")->SetAsStr("x\r\ny");
         },
         "<N a=\"x\r\ny\"/>"},
        {"empty attribute", [](auto& n) { n->AddAttribute("e"); }, R"(<NodeX e=""/>)"},
    };
    for (const auto& c : cases) {
        Ref<IXMLNode> n = NewXMLNode();
        c.build(n);
        QStringList lines;
        n->SaveToLines(lines);
        EXPECT_EQ(lines.join(CRLF), c.text) << c.name;
        // Every expected text is also read back and must rebuild the same tree, so writer and
        // reader agree on each format.
        expectSameTree(n, parse(c.text));
    }
}

TEST(XmlText, DocumentBytes)
{
    Ref<IXMLNode> n = NewXMLNode();
    n->SetNodeName("Plandek_File");
    n->AddAttribute("Version")->SetAsStr("2.1.0.1");
    const QByteArray bytes = n->SaveToBytes();
    const QString expected =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Plandek_File Version=\"2.1.0.1\"/>");
    // The expected bytes are built by hand: FF FE, then each UTF-16 unit low byte first.
    QByteArray want("\xFF\xFE", 2);
    for (QChar c : expected)
        want.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    EXPECT_EQ(bytes, want);

    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    n->SaveToStream(buf);
    EXPECT_EQ(buf.data(), want);
    // Writing left the buffer positioned at its end, so it is rewound before reading back.
    buf.seek(0);
    Ref<IXMLNode> back = NewXMLNode();
    back->LoadFromStream(buf);
    expectSameTree(n, back);
}

// Values that the format must carry unchanged, in attributes and in node values.
TEST(XmlText, RoundTripOfValues)
{
    // Includes text that is already escaped, line breaks at both ends, surrounding blanks and
    // non-ASCII characters. All of these must survive unchanged in attributes and in node values.
    const QString values[] = {
        "",
        "plain",
        "<tag> & \"quoted\" 'apos'",
        "&amp; &lt; &quot; already escaped",
        "&&;;&",
        "line1\r\nline2",
        "ends with break\r\n",
        "\r\nstarts with break",
        "  leading and trailing blanks  ",
        "trailing blanks on first line   \r\n   and leading on second",
        "\r\n\r\n",
        "= / > < \" ' mixed =\"",
        QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"),
    };
    for (const QString& v : values) {
        Ref<IXMLNode> n = NewXMLNode();
        n->SetNodeName("Root");
        n->AddAttribute("A")->SetAsStr(v);
        n->AddAttribute("B")->SetAsStr(v);
        Ref<IXMLNode> c = n->AddChild("Child");
        c->SetNodeValue(v);
        // The attribute B and the sibling "After" check that reading picks up correctly after each
        // value, including values that end in a line break.
        n->AddChild("After")->AddAttribute("x")->SetAsStr("1");
        const QByteArray bytes = n->SaveToBytes();
        Ref<IXMLNode> back = NewXMLNode();
        back->LoadFromBytes(bytes);
        EXPECT_EQ(back->Attribute("A")->AsStr(), v) << qPrintable(v);
        EXPECT_EQ(back->Attribute("B")->AsStr(), v) << qPrintable(v);
        ASSERT_EQ(back->ChildCount(), 2) << qPrintable(v);
        EXPECT_EQ(back->Child("Child")->NodeValue(), v) << qPrintable(v);
        EXPECT_EQ(back->Child("After")->Attribute("x")->AsStr(), "1");
    }
}

// A lone LF or a lone CR reads back as CRLF. For example, "x\ny\rz" becomes "x\r\ny\r\nz".
TEST(XmlText, LoneLineBreaksReadBackAsCRLF)
{
    Ref<IXMLNode> n = NewXMLNode();
    n->AddAttribute("a")->SetAsStr("x\ny\rz");
    n->SetNodeValue("p\nq");
    Ref<IXMLNode> back = NewXMLNode();
    back->LoadFromBytes(n->SaveToBytes());
    EXPECT_EQ(back->Attribute("a")->AsStr(), "x\r\ny\r\nz");
    EXPECT_EQ(back->NodeValue(), "p\r\nq");
}

// Inputs the reader accepts beyond what the writer produces.
TEST(XmlReader, AcceptedInputs)
{
    struct Case {
        const char* name;
        QString text;
        QString expected; // canonical text after reading
    };
    // Reading normalises its input. It drops the declaration, indentation and blanks around "=",
    // accepts LF or CR line ends and tags split over lines, keeps children with duplicate names,
    // and reads only the first root element.
    const Case cases[] = {
        {"declaration in any case", "<?XML version=\"1.0\"?>\r\n<A/>", "<A/>"},
        {"indented lines", "<A>\r\n   <B x=\"1\"/>\r\n\t</A>", "<A>\r\n<B x=\"1\"/>\r\n</A>"},
        {"LF only", "<A>\n<B/>\n</A>", "<A>\r\n<B/>\r\n</A>"},
        {"CR only", "<A>\r<B/>\r</A>", "<A>\r\n<B/>\r\n</A>"},
        {"trailing break", "<A>\r\n<B/>\r\n</A>\r\n", "<A>\r\n<B/>\r\n</A>"},
        {"blank around =", "<A x = \"1\" y= \"\"  />", "<A x=\"1\" y=\"\"/>"},
        {"empty value x=\"\" followed by more", "<A x=\"\" y=\"2\"/>", "<A x=\"\" y=\"2\"/>"},
        {"duplicate child names kept", "<A>\r\n<B/>\r\n<b/>\r\n<NodeX/>\r\n<NodeX/>\r\n</A>",
         "<A>\r\n<B/>\r\n<b/>\r\n<NodeX/>\r\n<NodeX/>\r\n</A>"},
        {"tag split over lines", "<A\r\nx=\"1\"\r\n/>", "<A x=\"1\"/>"},
        {"content after the root is not read", "<A/>\r\n<B/>", "<A/>"},
    };
    for (const auto& c : cases) {
        Ref<IXMLNode> n = NewXMLNode();
        QString err = errorOf([&] {
            // Encodes the case text as UTF-16LE behind its FF FE mark, so the full byte-decoding
            // path runs.
            QByteArray bytes("\xFF\xFE", 2);
            for (QChar ch : c.text)
                bytes.append(char(ch.unicode() & 0xFF)).append(char(ch.unicode() >> 8));
            n->LoadFromBytes(bytes);
        });
        EXPECT_EQ(err, QString()) << c.name;
        EXPECT_EQ(textOf(n), c.expected) << c.name;
    }
}

TEST(XmlReader, Errors)
{
    // Builds a chain of the given depth with an empty innermost element. Depth 3 gives "<L0>",
    // "<L1>", "<L2/>", "</L1>", "</L0>".
    auto nested = [](int depth) {
        QStringList lines;
        for (int i = 0; i + 1 < depth; ++i)
            lines << QStringLiteral("<L%1>").arg(i);
        lines << QStringLiteral("<L%1/>").arg(depth - 1);
        for (int i = depth - 2; i >= 0; --i)
            lines << QStringLiteral("</L%1>").arg(i);
        return lines.join(CRLF);
    };
    struct Case {
        const char* name;
        QString text;
        QString error;
    };
    // Every structural fault gives the same message, "Invalid tags". Only a duplicate attribute
    // differs: its message names the second spelling, so X rather than x. MaxDepth + 1 levels is
    // refused.
    const Case cases[] = {
        {"empty", "", "Invalid tags"},
        {"only a declaration", "<?xml version=\"1.0\"?>", "Invalid tags"},
        {"no tag", "hello", "Invalid tags"},
        {"unterminated start tag", "<A x=\"1\"", "Invalid tags"},
        {"missing end tag", "<A>", "Invalid tags"},
        {"value but no end tag", "<A>\r\ntext", "Invalid tags"},
        {"truncated after a child", "<A>\r\n<B/>", "Invalid tags"},
        {"truncated inside a child", "<A>\r\n<B>\r\n<C/>\r\n</B>", "Invalid tags"},
        {"wrong end tag", "<A>\r\n<B/>\r\n</X>", "Invalid tags"},
        {"end tag of the parent closes a child", "<A>\r\n<B>\r\n</A>", "Invalid tags"},
        {"end tag in another case", "<A>\r\n</a>", "Invalid tags"},
        {"unterminated attribute value", "<A x=\"1/>", "Invalid tags"},
        {"attribute without quotes", "<A x=1/>", "Invalid tags"},
        {"attribute without value", "<A x/>", "Invalid tags"},
        {"no name", "<>", "Invalid tags"},
        {"no name, closed", "</>", "Invalid tags"},
        {"text after the tag", "<A/>junk", "Invalid tags"},
        {"element on one line", "<A>x</A>", "Invalid tags"},
        {"duplicate attribute", "<A x=\"1\" x=\"2\"/>", "Name already in use: x"},
        {"duplicate attribute in another case", "<A x=\"1\" X=\"2\"/>", "Name already in use: X"},
        {"too deep", nested(TXMLNode::MaxDepth + 1), "Invalid tags"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { parse(c.text); }), c.error) << c.name;

    // The deepest nesting allowed loads and writes back the same.
    const QString deepest = nested(TXMLNode::MaxDepth);
    // Exactly MaxDepth levels loads without error and writes back the same text.
    Ref<IXMLNode> n;
    EXPECT_EQ(errorOf([&] { n = parse(deepest); }), QString());
    EXPECT_EQ(textOf(n), deepest);
}

TEST(XmlReader, ManyAttributesOnOneNode)
{
    QString text = QStringLiteral("<A");
    for (int i = 0; i < 200; ++i)
        text += QStringLiteral(" a%1=\"%1\"").arg(i);
    EXPECT_EQ(errorOf([&] { parse(text + "/>"); }), QString());
    // The text is parsed a second time because errorOf keeps no node. Adding A150 then clashes
    // with a150 regardless of case, and the message uses the new spelling.
    EXPECT_EQ(parse(text + "/>")->AttributeCount(), 200);
    EXPECT_EQ(errorOf([&] { parse(text + " A150=\"x\"/>"); }), "Name already in use: A150");
}

TEST(XmlReader, LoadReplacesContent)
{
    // A second load replaces the name, attributes, value and children; nothing of the first tree
    // remains.
    Ref<IXMLNode> n = parse("<A x=\"1\">\r\nv\r\n<B/>\r\n</A>");
    n->LoadFromLines(xmltext::SplitLines("<C y=\"2\"/>"));
    EXPECT_EQ(textOf(n), "<C y=\"2\"/>");
}

// ---------------------------------------------------------------------------------------------
// Byte-order marks

TEST(XmlDocument, ByteOrderMarks)
{
    const QString text = QString::fromUtf8("<?xml version=\"1.0\"?>\r\n<R a=\"\xC3\xA9\">\r\nv\xC3\xBC\r\n<C/>\r\n</R>");
    // le chooses the byte order of both the mark and every unit: FF FE with low bytes first, or FE
    // FF with high bytes first.
    auto utf16 = [&](bool le) {
        QByteArray b = le ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
        for (QChar c : text) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            if (le)
                b.append(lo).append(hi);
            else
                b.append(hi).append(lo);
        }
        return b;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Without a mark, the bytes are read as Latin-1, which this text's characters fit. A stray
    // byte after UTF-16LE content neither stops the load nor changes the result.
    const Case cases[] = {
        {"UTF-16LE", utf16(true)},
        {"UTF-16BE", utf16(false)},
        {"UTF-8", QByteArray("\xEF\xBB\xBF") + text.toUtf8()},
        {"no BOM is Latin-1", text.toLatin1()},
        {"UTF-16LE with an odd last byte", utf16(true) + QByteArray(1, '\0')},
    };
    for (const auto& c : cases) {
        Ref<IXMLNode> n = NewXMLNode();
        EXPECT_EQ(errorOf([&] { n->LoadFromBytes(c.bytes); }), QString()) << c.name;
        EXPECT_EQ(n->NodeName(), "R") << c.name;
        // Guards against a missing attribute. An absent one gives "", which then fails the
        // comparison instead of crashing.
        EXPECT_EQ(n->Attribute("a") ? n->Attribute("a")->AsStr() : QString(), QString::fromUtf8("\xC3\xA9")) << c.name;
        EXPECT_EQ(n->NodeValue(), QString::fromUtf8("v\xC3\xBC")) << c.name;
        EXPECT_EQ(n->ChildCount(), 1) << c.name;
    }
}

TEST(XmlDocument, Files)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("p.pkj");
    Ref<IXMLNode> n = NewXMLNode();
    n->SetNodeName("Plandek_File");
    n->AddChild("Zone")->AddAttribute("Name")->SetAsStr("Hall & Bar");
    n->SaveToFile(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file holds exactly the bytes SaveToBytes gives.
    EXPECT_EQ(f.readAll(), n->SaveToBytes());
    Ref<IXMLNode> back = NewXMLNode();
    back->LoadFromFile(path);
    expectSameTree(n, back);

    // Load and save failures start with fixed prefixes, "Cannot open file" and "Cannot create
    // file".
    EXPECT_TRUE(errorOf([&] { back->LoadFromFile(dir.filePath("missing.pkj")); }).startsWith("Cannot open file"));
    EXPECT_TRUE(errorOf([&] { n->SaveToFile(dir.filePath("no/such/dir/p.pkj")); }).startsWith("Cannot create file"));
    // Saving over a folder fails instead of replacing it.
    EXPECT_NE(errorOf([&] { n->SaveToFile(dir.path()); }), QString());
#ifdef Q_OS_UNIX
    // Reading a FIFO would wait for a writer forever.
    const QString fifo = dir.filePath("fifo.pkj");
    // 0600 gives the owner read and write permission on the FIFO.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader refuses anything that is not a regular file, and names the path in the message,
    // instead of opening it.
    EXPECT_EQ(errorOf([&] { back->LoadFromFile(fifo); }), QStringLiteral("Cannot open file \"%1\". Not a regular file").arg(fifo));
#endif
}

// ---------------------------------------------------------------------------------------------
// Typed attributes

uint64_t bitsOf(double d)
{
    // Exact bit comparison. EXPECT_EQ on doubles would treat -0.0 as equal to 0.0 and NaN as
    // unequal to itself.
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST(XmlAttribute, FloatImages)
{
    Ref<IXMLNode> n = NewXMLNode();
    Ref<IXMLAttribute> a = n->AddAttribute("f");
    const struct {
        double value;
        const char* text;
    } written[] = {
        {0.5, "000000000000E03F"},
        {1.0, "000000000000F03F"},
        {-2.0, "00000000000000C0"},
        {0.0, "0000000000000000"},
        {-0.0, "0000000000000080"},
    };
    // The text of each value must match exactly, and reading it back must restore the same bit
    // pattern.
    for (const auto& w : written) {
        a->SetAsFloat(w.value);
        EXPECT_EQ(a->AsStr(), w.text);
        EXPECT_EQ(bitsOf(a->AsFloat()), bitsOf(w.value)) << w.text;
    }
    // NaN, infinity, the smallest denormal and extreme magnitudes must also round-trip bit for
    // bit.
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min(), 1e308, -123.456e-300};
    for (double d : specials) {
        a->SetAsFloat(d);
        EXPECT_EQ(bitsOf(a->AsFloat()), bitsOf(d)) << qPrintable(a->AsStr());
    }
    // Lower-case digits read; anything that is not 16 hex digits gives 0.
    const struct {
        const char* text;
        double value;
    } read[] = {
        {"000000000000e03f", 0.5}, {"", 0.0}, {"000000000000F0", 0.0}, {"000000000000F03F00", 0.0},
        {"000000000000F0G3", 0.0}, {"1.5", 0.0}, {" 00000000000F03F", 0.0},
    };
    for (const auto& r : read) {
        a->SetAsStr(r.text);
        EXPECT_EQ(a->AsFloat(), r.value) << r.text;
    }
}

TEST(XmlAttribute, IntBoolFloatDirect)
{
    Ref<IXMLNode> n = NewXMLNode();
    Ref<IXMLAttribute> a = n->AddAttribute("v");
    const struct {
        const char* text;
        int i;
        bool b;
        double direct;
    } cases[] = {
        {"12", 12, true, 12.0},
        {"-5", -5, true, -5.0},
        {"0", 0, false, 0.0},
        {"-1", -1, true, -1.0},
        {"True", 0, true, 0.0},
        {"false", 0, false, 0.0},
        {"TRUE", 0, true, 0.0},
        {"x", 0, false, 0.0},
        {"", 0, false, 0.0},
        {"1.5", 0, true, 1.5},
        {"1,5", 0, false, 1.5},
        {"-2.25e3", 0, true, -2250.0},
        {"2147483647", 2147483647, true, 2147483647.0},
        {"2147483648", 0, true, 2147483648.0},
        {"12abc", 0, false, 0.0},
    };
    // AsInt reads only whole decimal numbers that fit in int, giving 0 otherwise: "2147483648",
    // "1.5" and "12abc" all give 0. AsBool is true for "True" or "TRUE" and for "12", "-1", "1.5"
    // and "-2.25e3". It is false for "0", "false", "x", "", "1,5" and "12abc". AsFloatDirect reads
    // both "1.5" and "1,5" as 1.5, takes exponents, and gives 0 for other text.
    for (const auto& c : cases) {
        a->SetAsStr(c.text);
        EXPECT_EQ(a->AsInt(), c.i) << c.text;
        EXPECT_EQ(a->AsBool(), c.b) << c.text;
        EXPECT_EQ(a->AsFloatDirect(), c.direct) << c.text;
    }
    a->SetAsBool(true);
    // True is written as "-1", not "1".
    EXPECT_EQ(a->AsStr(), "-1");
    a->SetAsBool(false);
    EXPECT_EQ(a->AsStr(), "0");
    // The lowest int is written in full and read back unchanged.
    a->SetAsInt(-2147483647 - 1);
    EXPECT_EQ(a->AsStr(), "-2147483648");
    EXPECT_EQ(a->AsInt(), -2147483647 - 1);
}

TEST(XmlAttribute, CountsAreWholeDecimalNumbersOrAnError)
{
    Ref<IXMLNode> n = NewXMLNode();
    n->SetNodeName("Childs");
    // A missing attribute counts as 0, with no error.
    EXPECT_EQ(CountAttribute(n, "Count"), 0); // absent
    Ref<IXMLAttribute> a = n->AddAttribute("Count");
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"3", 3},
        {" 12 ", 12},
        {"-1", -1}, // parses; the caller refuses it as a count
        {"+4", 4},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"0x1", std::nullopt},
        {"1.0", std::nullopt},
        {"1e0", std::nullopt},
        {"\xEF\xBC\x91", std::nullopt}, // a full-width 1
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        a->SetAsStr(QString::fromUtf8(c.text));
        if (c.value) {
            // The lower-case name still finds "Count", so this lookup ignores case. Surrounding
            // blanks and a leading "+" are accepted.
            EXPECT_EQ(CountAttribute(n, "count"), *c.value) << c.text;
        } else {
            // Any text that is not a whole decimal int raises an EXMLError: out of range, hex,
            // fractions, exponents, non-ASCII digits, empty, a lone sign or an inner blank. The
            // message names the attribute, the element and the text.
            const QString e = errorOf([&] { CountAttribute(n, "Count"); });
            EXPECT_EQ(e, QStringLiteral("The attribute \"Count\" of the element \"Childs\" is not a number: \"%1\"")
                             .arg(QString::fromUtf8(c.text)))
                << c.text;
        }
    }
}

TEST(XmlAttribute, Bytes)
{
    Ref<IXMLNode> n = NewXMLNode();
    Ref<IXMLAttribute> a = n->AddAttribute("b");
    a->SetAsBytes(QByteArray("\x00\xFF\x10\xab", 4));
    // Bytes are written as upper-case hex pairs, and an empty array gives "".
    EXPECT_EQ(a->AsStr(), "00FF10AB");
    EXPECT_EQ(a->AsBytes(), QByteArray("\x00\xFF\x10\xab", 4));
    a->SetAsBytes(QByteArray());
    EXPECT_EQ(a->AsStr(), "");
    // Only whole, valid leading pairs are read.
    const struct {
        const char* text;
        QByteArray bytes;
    } read[] = {
        {"ABC", QByteArray("\xAB", 1)},
        {"abcd", QByteArray("\xAB\xCD", 2)},
        {"0G12", QByteArray()},
        {"12 34", QByteArray("\x12", 1)},
        {"1", QByteArray()},
    };
    // Pairs are read from the start until the first invalid or incomplete pair. For example, "12
    // 34" gives one byte, and "0G12" gives none.
    for (const auto& r : read) {
        a->SetAsStr(r.text);
        EXPECT_EQ(a->AsBytes(), r.bytes) << r.text;
    }
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(XmlNames, LookupIsCaseInsensitiveDeletionIsNot)
{
    Ref<IXMLNode> n = NewXMLNode();
    n->AddAttribute("Count")->SetAsInt(3);
    Ref<IXMLNode> child = n->AddChild("Zone");
    ASSERT_TRUE(n->Attribute("count"));
    EXPECT_EQ(n->Attribute("count")->AsInt(), 3);
    // DeleteAttribute matches case exactly, so "count" removes nothing, while Attribute("count")
    // did find it.
    n->DeleteAttribute("count");
    EXPECT_EQ(n->AttributeCount(), 1);
    n->DeleteAttribute("Count");
    EXPECT_EQ(n->AttributeCount(), 0);
    n->DeleteAttribute("Count"); // absent: nothing

    EXPECT_EQ(n->Child("ZONE"), child);
    // Child(name) ignores case, but ChildIndex(name) and DeleteChild match case exactly.
    EXPECT_EQ(n->ChildIndex("ZONE"), -1);
    EXPECT_EQ(n->ChildIndex("Zone"), 0);
    n->DeleteChild("zone");
    EXPECT_EQ(n->ChildCount(), 1);
    n->DeleteChild("Zone");
    EXPECT_EQ(n->ChildCount(), 0);
    // Deleting a child detaches it; the child keeps no parent.
    EXPECT_FALSE(child->ParentNode());
    EXPECT_FALSE(n->Attribute("missing"));
    EXPECT_FALSE(n->Child("missing"));
    // Index 0 is out of range once the attributes are gone, and -1 is out of range always. Both
    // give null, not an error.
    EXPECT_FALSE(n->Attribute(0));
    EXPECT_FALSE(n->Child(-1));
}

TEST(XmlNames, Errors)
{
    Ref<IXMLNode> n = NewXMLNode();
    Ref<IXMLAttribute> count = n->AddAttribute("Count");
    n->AddAttribute("Other");
    Ref<IXMLNode> a = n->AddChild("A");
    n->AddChild("B");
    struct Case {
        const char* name;
        std::function<void()> act;
        QString error;
    };
    // Names must be non-empty, contain no blank, and be unique among siblings without regard to
    // case. Renaming a node or attribute to its own name in any case is allowed.
    const Case cases[] = {
        {"attribute in another case", [&] { n->AddAttribute("count"); }, "Name already in use: count"},
        {"child in another case", [&] { n->AddChild("a"); }, "Name already in use: a"},
        {"child with a blank", [&] { n->AddChild("a b"); }, "NodeNames cannot have spaces"},
        {"child without a name", [&] { n->AddChild(""); }, "NodeNames cannot be blank"},
        {"attribute with a blank", [&] { n->AddAttribute("x y"); }, "NodeNames cannot have spaces"},
        {"attribute without a name", [&] { n->AddAttribute(""); }, "NodeNames cannot be blank"},
        {"rename node with a blank", [&] { a->SetNodeName("a b"); }, "NodeNames cannot have spaces"},
        {"rename node to blank", [&] { a->SetNodeName(""); }, "NodeNames cannot be blank"},
        {"rename node to a sibling's name", [&] { a->SetNodeName("b"); }, "Name already in use"},
        {"rename attribute with a blank", [&] { count->SetName("c d"); }, "NodeNames cannot have spaces"},
        {"rename attribute to blank", [&] { count->SetName(""); }, "NodeNames cannot be blank"},
        {"rename attribute to another's name", [&] { count->SetName("OTHER"); }, "Name already in use"},
        {"rename to the same name", [&] { a->SetNodeName("A"); }, ""},
        {"rename to own name in another case", [&] { a->SetNodeName("a"); }, ""},
        {"attribute renamed in its own case", [&] { count->SetName("COUNT"); }, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.act), c.error) << c.name;
    // Failed calls added nothing.
    EXPECT_EQ(n->AttributeCount(), 2);
    EXPECT_EQ(n->ChildCount(), 2);
    // Only the renames that succeeded show: A became "a" and Count became "COUNT".
    EXPECT_EQ(textOf(n), "<NodeX COUNT=\"\" Other=\"\">\r\n<a/>\r\n<B/>\r\n</NodeX>");
}

// ---------------------------------------------------------------------------------------------
// Tree structure

TEST(XmlTree, NavigationAndMoves)
{
    Ref<IXMLNode> r = NewXMLNode();
    Ref<IXMLNode> a = r->AddChild("A"), b = r->AddChild("B"), c = r->AddChild("C");
    EXPECT_EQ(r->FirstChild(), a);
    EXPECT_EQ(r->LastChild(), c);
    EXPECT_EQ(a->NextSibling(), b);
    EXPECT_EQ(c->PrevSibling(), b);
    EXPECT_FALSE(a->PrevSibling());
    EXPECT_FALSE(c->NextSibling());
    EXPECT_FALSE(r->NextSibling());
    EXPECT_EQ(r->ChildIndex(b), 1);
    EXPECT_EQ(a->ChildIndex(b), -1);
    EXPECT_EQ(a->ParentNode(), r);

    // Adding an existing child again changes nothing.
    EXPECT_EQ(r->AddChild(a), a);
    EXPECT_EQ(r->ChildCount(), 3);
    // Adding a node that has a parent moves it.
    Ref<IXMLNode> other = NewXMLNode();
    // AddChild on a node that already has a parent first removes it from that parent.
    other->AddChild(b);
    EXPECT_EQ(r->ChildCount(), 2);
    EXPECT_EQ(r->ChildIndex(b), -1);
    EXPECT_EQ(b->ParentNode(), other);
    // So does setting the parent.
    c->SetParentNode(other);
    EXPECT_EQ(textOf(r), "<NodeX>\r\n<A/>\r\n</NodeX>");
    EXPECT_EQ(textOf(other), "<NodeX>\r\n<B/>\r\n<C/>\r\n</NodeX>");
    c->SetParentNode(nullptr);
    EXPECT_FALSE(c->ParentNode());
    EXPECT_EQ(other->ChildCount(), 1);

    // A node created with a parent is appended as "NodeX".
    Ref<IXMLNode> x = NewXMLNode(r);
    EXPECT_EQ(r->LastChild(), x);
    EXPECT_EQ(x->NodeName(), "NodeX");

    // Cycles are refused and leave the tree as it was.
    Ref<IXMLNode> deep = a->AddChild("D")->AddChild("E");
    const QString before = textOf(r);
    EXPECT_NE(errorOf([&] { a->AddChild(r); }), QString());
    EXPECT_NE(errorOf([&] { deep->AddChild(a); }), QString());
    EXPECT_NE(errorOf([&] { a->SetParentNode(a); }), QString());
    EXPECT_NE(errorOf([&] { a->SetParentNode(deep); }), QString());
    EXPECT_NE(errorOf([&] { r->SetParentNode(deep); }), QString());
    EXPECT_EQ(textOf(r), before);
    EXPECT_EQ(a->ParentNode(), r);
}

TEST(XmlTree, ChildrenOutliveTheirParent)
{
    Ref<IXMLNode> child;
    Ref<IXMLAttribute> attr;
    {
        Ref<IXMLNode> r = NewXMLNode();
        child = r->AddChild("A");
        child->AddChild("B");
        attr = r->AddAttribute("x");
    }
    // Releasing the parent detaches the child, which keeps its own subtree.
    EXPECT_FALSE(child->ParentNode());
    EXPECT_EQ(textOf(child), "<A>\r\n<B/>\r\n</A>");
    // The attribute has no node left to check names against, so the rename is accepted.
    attr->SetName("y"); // no node left to check against
    EXPECT_EQ(attr->Name(), "y");

    Ref<IXMLNode> r = NewXMLNode();
    Ref<IXMLNode> kept = r->AddChild("K");
    // Clear detaches the children, so a child still held elsewhere loses its parent.
    r->Clear();
    EXPECT_EQ(r->ChildCount(), 0);
    EXPECT_FALSE(kept->ParentNode());
}

TEST(XmlTree, VeryDeepTreeIsWrittenAndReleased)
{
    // Far deeper than the reader allows; writing and releasing must not recurse per level.
    Ref<IXMLNode> root = NewXMLNode();
    Ref<IXMLNode> n = root;
    for (int i = 0; i < 200000; ++i)
        n = n->AddChild("N");
    // Drops the cursor so that only root holds the chain; releasing root must then free every
    // level.
    n = nullptr;
    QStringList lines;
    root->SaveToLines(lines);
    // Each of the 200000 levels with a child writes an opening and a closing line, and the leaf
    // writes one self-closing line: 2 * 200000 + 1.
    EXPECT_EQ(lines.size(), 2 * 200000 + 1);
    EXPECT_EQ(lines.last(), "</NodeX>");
    root = nullptr; // must not overflow the stack
}

TEST(XmlTree, CopyToNode)
{
    Ref<IXMLNode> src = parse("<Src a=\"1\" b=\"&lt;\">\r\nvalue\r\n<C1 x=\"y\"/>\r\n<C2>\r\n<D/>\r\n</C2>\r\n</Src>");
    Ref<IXMLNode> parent = NewXMLNode();
    Ref<IXMLNode> dest = parent->AddChild("Dest");
    dest->AddAttribute("old");
    dest->AddChild("Old");
    dest->SetNodeValue("old value");
    // The copy replaces dest's name, value, attributes and children with those of src, while dest
    // keeps its place under parent.
    src->CopyToNode(dest);
    expectSameTree(src, dest);
    EXPECT_EQ(dest->ParentNode(), parent);
    // A deep copy: changing it leaves the source alone.
    dest->Child("C2")->Child("D")->AddAttribute("new");
    dest->Attribute("a")->SetAsStr("2");
    EXPECT_EQ(src->Attribute("a")->AsStr(), "1");
    EXPECT_EQ(src->Child("C2")->Child("D")->AttributeCount(), 0);

    // Copying a node into one of its own children.
    Ref<IXMLNode> c1 = src->Child("C1");
    const QString before = textOf(src);
    // c1 ends up holding src's whole earlier text, so the copy is taken from src as it stood
    // before c1 began to change.
    src->CopyToNode(c1);
    EXPECT_EQ(textOf(c1), before);
}

} // namespace
