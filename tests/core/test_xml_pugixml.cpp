// Differential check of the writer: every document we write must be well-formed XML that
// independent parsers (xmllint, pugixml) read as the same names, attributes and values.
#include "core/xml_impl.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <random>

namespace {

// Seeded, so each seed rebuilds the same document, and failure messages report the seed.
struct Gen {
    std::mt19937 rng;
    explicit Gen(unsigned seed) : rng(seed) {}

    // Returns a value from 0 to n-1.
    int pick(int n) { return int(rng() % unsigned(n)); }
    bool chance(int percent) { return pick(100) < percent; }

    // The first character is a letter or underscore, followed by up to seven characters that may
    // also be digits, '.' or '-'; subtracting 1 from sizeof excludes the terminating NUL from the
    // pick.
    QString name()
    {
        static const char first[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
        static const char rest[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-";
        QString s(QLatin1Char(first[pick(int(sizeof first) - 1)]));
        for (int i = pick(8); i > 0; --i)
            s += QLatin1Char(rest[pick(int(sizeof rest) - 1)]);
        return s;
    }

    // Text with markup characters, CRLF pairs, tabs, blanks and characters beyond Latin-1.
    QString text(bool allowEmpty)
    {
        static const QString pieces[] = {
            "a", "Z", "0", "9", " ", "  ", "\t", "&", "<", ">", "\"", "'", "\r\n", ";", "=", "/",
            "&amp;", "&lt;", "]]>", "-->", QString::fromUtf8("\xC3\xA9"), QString::fromUtf8("\xE2\x82\xAC"),
            QString::fromUtf8("\xF0\x9F\x8E\xB5"), "word", "1.5e3",
        };
        QString s;
        // Joins up to eleven random pieces, so empty text is possible.
        for (int i = pick(12); i > 0; --i)
            s += pieces[pick(int(std::size(pieces)))];
        if (!allowEmpty && s.trimmed().isEmpty())
            s += QLatin1Char('x'); // a value of blanks only is not character data to a parser
        return s;
    }

    // Each node gets up to five attributes, whose index suffix keeps names distinct within the
    // node even if name() repeats. Values are set through the four typed setters, and 40 percent
    // of nodes get text. Children are added until depth runs out or the shared budget is spent.
    void fill(const Ref<IXMLNode>& node, int depth, int& budget)
    {
        const int attrs = pick(6);
        for (int i = 0; i < attrs; ++i) {
            Ref<IXMLAttribute> a = node->AddAttribute(name() + QString::number(i));
            switch (pick(4)) {
            case 0: a->SetAsStr(text(true)); break;
            case 1: a->SetAsInt(int(rng())); break;
            case 2: a->SetAsFloat(std::uniform_real_distribution<double>(-1e6, 1e6)(rng)); break;
            default: a->SetAsBytes(QByteArray::number(qulonglong(rng()))); break;
            }
        }
        if (chance(40))
            node->SetNodeValue(text(false));
        if (depth <= 0 || budget <= 0)
            return;
        const int children = pick(5);
        // The budget is passed by reference and spent once per child across the whole recursion,
        // which caps the total number of nodes however deep the tree goes.
        for (int i = 0; i < children && budget > 0; ++i, --budget)
            fill(node->AddChild(name() + QLatin1Char('_') + QString::number(i)), depth - 1, budget);
    }
};

QString fromUtf8(const char* s)
{
    return QString::fromUtf8(s);
}

// Compares our tree with pugixml's reading of the same bytes.
void compare(const Ref<IXMLNode>& ours, const pugi::xml_node& theirs, const QString& path)
{
    const QString here = path + QLatin1Char('/') + ours->NodeName();
    ASSERT_EQ(ours->NodeName(), fromUtf8(theirs.name())) << qPrintable(here);
    int i = 0;
    // Attributes are matched by position, so the writer must keep insertion order.
    for (pugi::xml_attribute a = theirs.first_attribute(); a; a = a.next_attribute(), ++i) {
        ASSERT_LT(i, ours->AttributeCount()) << qPrintable(here);
        EXPECT_EQ(ours->Attribute(i)->Name(), fromUtf8(a.name())) << qPrintable(here);
        EXPECT_EQ(ours->Attribute(i)->AsStr(), fromUtf8(a.value())) << qPrintable(here);
    }
    EXPECT_EQ(i, ours->AttributeCount()) << qPrintable(here);

    // The value is the first character data, less the line break the writer puts on each side.
    QString value;
    for (pugi::xml_node c = theirs.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata) {
            value = fromUtf8(c.value());
            break;
        }
    if (!value.isEmpty()) {
        EXPECT_TRUE(value.startsWith("\r\n") && value.endsWith("\r\n")) << qPrintable(here);
        // For example, "\r\nab\r\n" has size 6, and mid(2, 2) leaves "ab".
        value = value.mid(2, value.size() - 4);
    }
    EXPECT_EQ(ours->NodeValue(), value) << qPrintable(here);

    int k = 0;
    // Only element children are paired, in order; text nodes were handled above.
    for (pugi::xml_node c = theirs.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        ASSERT_LT(k, ours->ChildCount()) << qPrintable(here);
        compare(ours->Child(k), c, here);
        ++k;
    }
    EXPECT_EQ(k, ours->ChildCount()) << qPrintable(here);
}

// Returns false when xmllint does not finish within 60 seconds or exits with an error; --huge lets
// it accept the 300-level chain, and message carries its stderr.
bool xmllintAccepts(const QString& file, QString& message)
{
    QProcess p;
    p.start("xmllint", {"--noout", "--huge", file});
    if (!p.waitForFinished(60000)) {
        message = "xmllint did not run";
        return false;
    }
    message = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(XmlDifferential, WriterOutputIsReadTheSameByPugixmlAndXmllint)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (unsigned seed = 1; seed <= 60; ++seed) {
        Gen g(seed);
        Ref<IXMLNode> root = NewXMLNode();
        root->SetNodeName(g.name());
        // Allows between 40 and 239 child nodes.
        int budget = 40 + g.pick(200);
        // Some documents are a deep chain rather than a bushy tree.
        if (seed % 10 == 0) {
            Ref<IXMLNode> n = root;
            for (int d = 0; d < 300; ++d) {
                n = n->AddChild(g.name());
                if (g.chance(30))
                    n->AddAttribute("v")->SetAsStr(g.text(true));
            }
            g.fill(n, 2, budget);
        } else {
            g.fill(root, 1 + g.pick(6), budget);
        }
        const QByteArray bytes = root->SaveToBytes();
        const QString file = dir.filePath(QStringLiteral("doc%1.pkj").arg(seed));
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        QString lint;
        EXPECT_TRUE(xmllintAccepts(file, lint)) << "seed " << seed << ": " << qPrintable(lint);

        pugi::xml_document doc;
        // Turning off attribute whitespace conversion and end-of-line normalisation makes pugixml
        // report tabs and CR LF pairs exactly as written, so the comparison sees the escaped
        // values themselves.
        const unsigned flags = pugi::parse_default & ~pugi::parse_wconv_attribute & ~pugi::parse_eol;
        const pugi::xml_parse_result r = doc.load_buffer(bytes.constData(), size_t(bytes.size()), flags,
                                                         pugi::encoding_auto);
        ASSERT_TRUE(r) << "seed " << seed << ": " << r.description() << " at " << r.offset;
        compare(root, doc.document_element(), QStringLiteral("seed%1").arg(seed));

        // And our own reader gives the same tree back.
        Ref<IXMLNode> back = NewXMLNode();
        back->LoadFromBytes(bytes);
        // The reader and writer must round-trip to identical bytes.
        EXPECT_EQ(back->SaveToBytes(), bytes) << "seed " << seed;
        // Stops at the first failing seed to keep the output readable.
        if (HasFailure())
            break;
    }
}

// Spot values through xmllint's XPath, as another program would read a project file.
TEST(XmlDifferential, XmllintReadsTypedValues)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Ref<IXMLNode> root = NewXMLNode();
    root->SetNodeName("Root");
    Ref<IXMLNode> a = root->AddChild("A");
    a->AddAttribute("Count")->SetAsInt(-42);
    a->AddAttribute("Gain")->SetAsFloat(0.5);
    a->AddAttribute("On")->SetAsBool(true);
    a->AddAttribute("Name")->SetAsStr("R&D <\"main\">");
    const QString file = dir.filePath("typed.pkj");
    root->SaveToFile(file);
    // Integers are read back as decimal and true as "-1". The float is not written as decimal
    // text, and the escaped markup characters in Name come back unchanged.
    const struct {
        const char* xpath;
        const char* expected;
    } cases[] = {
        {"string(/Root/A[1]/@Count)", "-42"},
        {"string(/Root/A[1]/@Gain)", "000000000000E03F"},
        {"string(/Root/A[1]/@On)", "-1"},
        {"string(/Root/A[1]/@Name)", "R&D <\"main\">"},
    };
    for (const auto& c : cases) {
        QProcess p;
        p.start("xmllint", {"--xpath", c.xpath, file});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << c.xpath;
        // Trimmed because xmllint ends its output with a line break.
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).trimmed(), QString::fromUtf8(c.expected)) << c.xpath;
    }
}

} // namespace
