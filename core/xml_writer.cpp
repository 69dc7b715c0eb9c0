/*
 * Turns a node tree into text and bytes. WriteText first walks the tree to estimate the output
 * size. It then emits the tree depth first, using an explicit stack instead of recursion, with one
 * piece per CRLF-separated line: the start tag, the escaped value, the children, then the end tag.
 * A node with neither value nor children closes itself. SaveToBytes puts a UTF-16 declaration in
 * front and encodes the text as little-endian UTF-16 with a byte order mark; SaveToFile writes the
 * bytes atomically.
 */
#include "core/xml_impl.h"

#include "core/safe_file.h"
#include "core/xml_text_internal.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>

using namespace xmltext::detail;

namespace {

const QString XmlDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");

} // namespace

// ---------------------------------------------------------------------------------------------
// Text helpers of the writer

namespace xmltext {

QString Escape(const QString& s)
{
    // The first pass counts the extra characters the entities need, so the result is reserved
    // once. For example, "a&b" needs 4 more, since "&amp;" is 5 characters for 1. A string that
    // needs none is returned unchanged.
    qsizetype extra = 0;
    for (QChar c : s) {
        switch (c.unicode()) {
        case '&': extra += 4; break;
        case '"':
        case '\'': extra += 5; break;
        case '<':
        case '>': extra += 3; break;
        default: break;
        }
    }
    if (extra == 0)
        return s;
    QString r;
    r.reserve(s.size() + extra);
    for (QChar c : s) {
        switch (c.unicode()) {
        case '&': r += QLatin1String("&amp;"); break;
        case '"': r += QLatin1String("&quot;"); break;
        case '\'': r += QLatin1String("&apos;"); break;
        case '<': r += QLatin1String("&lt;"); break;
        case '>': r += QLatin1String("&gt;"); break;
        default: r += c; break;
        }
    }
    return r;
}

QStringList SplitLines(const QString& text)
{
    // Splits at CRLF, CR or LF, with CRLF counting as one break. A trailing break adds no empty
    // line, and an empty text gives an empty list. For example, "a\r\nb\n" gives "a" and "b".
    QStringList lines;
    const qsizetype n = text.size();
    const QChar* d = text.constData();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = d[i].unicode();
        if (u == '\r' || u == '\n') {
            lines.append(text.mid(start, i - start));
            if (u == '\r' && i + 1 < n && d[i + 1].unicode() == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QByteArray EncodeUtf16LE(const QString& text)
{
    // Two bytes per UTF-16 code unit, plus the two-byte mark FF FE.
    QByteArray out(2 + text.size() * 2, Qt::Uninitialized);
    auto* b = reinterpret_cast<unsigned char*>(out.data());
    b[0] = 0xFF;
    b[1] = 0xFE;
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // On a little-endian host the code units are already in the right byte order and are copied as
    // they are.
    std::memcpy(b + 2, s, size_t(text.size()) * 2);
#else
    for (qsizetype i = 0; i < text.size(); ++i) {
        // On a big-endian host each unit is written low byte first.
        b[2 + 2 * i] = uchar(s[i] & 0xFF);
        b[3 + 2 * i] = uchar(s[i] >> 8);
    }
#endif
    return out;
}

} // namespace xmltext

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

void openTag(const TXMLNode* n, const std::vector<Ref<TXMLAttribute>>& attrs, bool body, QString& out)
{
    out += QLatin1Char('<');
    out += n->NodeName();
    for (const auto& a : attrs) {
        out += QLatin1Char(' ');
        out += a->Name();
        out += QLatin1String("=\"");
        out += xmltext::Escape(a->AsStr());
        out += QLatin1Char('"');
    }
    // Without a body the tag closes itself, and WriteText then writes no end line for it.
    out += body ? QLatin1String(">") : QLatin1String("/>");
}

} // namespace

QString TXMLNode::SaveToText() const
{
    QString out;
    WriteText(out);
    return out;
}

void TXMLNode::WriteText(QString& out) const
{
    // Size the output once from the raw lengths; escapes may still grow it a little.
    qsizetype estimate = 0;
    {
        std::vector<const TXMLNode*> pending{this};
        while (!pending.empty()) {
            const TXMLNode* n = pending.back();
            pending.pop_back();
            // A rough cost per node: the name twice (start and end tag), the value, and about 12
            // characters for brackets, the slash and line breaks.
            estimate += 2 * n->FNodeName.size() + n->FNodeValue.size() + 12;
            for (const auto& a : n->FAttributes)
                estimate += a->FName.size() + a->FValue.size() + 4;
            for (const auto& c : n->FChildNodes)
                pending.push_back(c.get());
        }
    }
    // One sixteenth is added to leave room for the escapes.
    out.reserve(out.size() + estimate + estimate / 16);
    struct Frame {
        const TXMLNode* node;
        size_t next;
    };
    std::vector<Frame> stack;
    // When appending to text that already exists, as after the declaration in SaveToBytes, the
    // first tag starts on a new line; an empty string gets no leading break.
    bool first = out.isEmpty();
    // Returns whether the node has a body (and so an end line).
    auto open = [&](const TXMLNode* n) {
        if (!first)
            out += CRLF;
        first = false;
        const bool body = !n->FNodeValue.isEmpty() || !n->FChildNodes.empty();
        openTag(n, n->FAttributes, body, out);
        if (!n->FNodeValue.isEmpty()) {
            out += CRLF;
            out += xmltext::Escape(n->FNodeValue);
        }
        return body;
    };
    if (open(this))
        stack.push_back({this, 0});
    while (!stack.empty()) {
        // f is not used after push_back, which may reallocate the stack and leave f dangling.
        Frame& f = stack.back();
        if (f.next < f.node->FChildNodes.size()) {
            // next indexes the child to write next; once every child is written, the else branch
            // closes the node with its end line.
            const TXMLNode* c = f.node->FChildNodes[f.next++].get();
            if (open(c))
                stack.push_back({c, 0});
        } else {
            out += CRLF;
            out += QLatin1String("</");
            out += f.node->FNodeName;
            out += QLatin1Char('>');
            stack.pop_back();
        }
    }
}

void TXMLNode::SaveToLines(QStringList& ALines)
{
    // The lines are appended to what ALines already held, and no declaration is written.
    ALines += xmltext::SplitLines(SaveToText());
}

QByteArray TXMLNode::SaveToBytes()
{
    // The declaration names UTF-16 to match EncodeUtf16LE; the tree starts on the next line.
    QString text = XmlDeclaration;
    WriteText(text);
    return xmltext::EncodeUtf16LE(text);
}

void TXMLNode::SaveToStream(QIODevice& AStream)
{
    const QByteArray bytes = SaveToBytes();
    // A short write counts as a failure and throws with the device's error string.
    if (AStream.write(bytes) != bytes.size())
        throw EXMLError(QStringLiteral("Stream write error: ") + AStream.errorString());
}

void TXMLNode::SaveToFile(const QString& AFileName)
{
    const TSafeWriteResult r = WriteFileAtomically(AFileName, SaveToBytes());
    // A failure at the create stage is reported as "Cannot create"; any other failing result is
    // reported as "Cannot write".
    if (r.Stage == TSafeWriteResult::swCreate)
        throw EXMLError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, r.Cause));
    if (!r)
        throw EXMLError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, r.Cause));
}
