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

[[noreturn]] void invalidTags()
{
    throw EXMLError(QStringLiteral("Invalid tags"));
}

// Separators of name tokens in a start tag.
inline bool isNameSeparator(QChar c)
{
    switch (c.unicode()) {
    case 0:
    case ' ':
    case '"':
    case '/':
    case '<':
    case '=':
    case '>':
    case '\t':
    case '\r':
    case '\n':
        return true;
    default:
        return false;
    }
}

inline bool isBlank(QChar c)
{
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\r' || u == '\n';
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Text helpers of the reader

namespace xmltext {

// One pass gives the same result as replacing &quot; &apos; &lt; &gt; and then &amp;: the five
// entities cannot overlap, and an "&amp;" never forms a new entity with what follows.
QString Unescape(const QString& s)
{
    if (!s.contains(QLatin1Char('&')))
        return s;
    return Unescape(QStringView(s));
}

QString Unescape(QStringView s)
{
    qsizetype amp = s.indexOf(QLatin1Char('&'));
    if (amp < 0)
        return s.toString();
    static const struct {
        QLatin1String entity;
        QChar ch;
    } entities[] = {
        {QLatin1String("&quot;"), QLatin1Char('"')}, {QLatin1String("&apos;"), QLatin1Char('\'')},
        {QLatin1String("&lt;"), QLatin1Char('<')},   {QLatin1String("&gt;"), QLatin1Char('>')},
        {QLatin1String("&amp;"), QLatin1Char('&')},
    };
    QString r;
    r.reserve(s.size());
    r += s.left(amp);
    for (qsizetype i = amp; i < s.size();) {
        QChar c = s[i];
        if (c == QLatin1Char('&')) {
            bool matched = false;
            for (const auto& e : entities) {
                if (s.mid(i).startsWith(e.entity)) {
                    r += e.ch;
                    i += e.entity.size();
                    matched = true;
                    break;
                }
            }
            if (matched)
                continue;
        }
        r += c;
        ++i;
    }
    return r;
}

std::vector<QStringView> SplitLineViews(QStringView text)
{
    std::vector<QStringView> lines;
    const qsizetype n = text.size();
    const QChar* d = text.data();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = d[i].unicode();
        if (u == '\r' || u == '\n') {
            lines.push_back(text.mid(start, i - start));
            if (u == '\r' && i + 1 < n && d[i + 1].unicode() == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.push_back(text.mid(start));
    return lines;
}

namespace {
QString decodeUtf16(const char* p, qsizetype bytes, bool littleEndian)
{
    const qsizetype n = bytes / 2; // an odd last byte is dropped
    QString s(n, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(s.data());
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (qsizetype i = 0; i < n; ++i)
        out[i] = littleEndian ? char16_t(b[2 * i] | (b[2 * i + 1] << 8)) : char16_t((b[2 * i] << 8) | b[2 * i + 1]);
    return s;
}
} // namespace

QString DecodeDocument(const QByteArray& bytes)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return decodeUtf16(bytes.constData() + 2, n - 2, true);
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return decodeUtf16(bytes.constData() + 2, n - 2, false);
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return QString::fromUtf8(bytes.constData() + 3, n - 3);
    return QString::fromLatin1(bytes);
}

} // namespace xmltext

// ---------------------------------------------------------------------------------------------
// Reader: a cursor over the lines, one node per call.

// Lines of a text, split only as far as the reader has gone, and forgotten once it is past
// them: a malformed document fails at its first bad line, however long it is.
class TLineCursor {
public:
    explicit TLineCursor(QStringView text) : FText(text) {}
    explicit TLineCursor(const std::vector<QStringView>& lines) : FLines(&lines) {}

    bool has(qsizetype i)
    {
        if (FLines)
            return i < qsizetype(FLines->size());
        while (FBase + qsizetype(FWindow.size()) <= i)
            if (!splitNext())
                return false;
        return i >= FBase;
    }

    // Only for lines has() confirmed and not yet forgotten.
    QStringView at(qsizetype i) const { return FLines ? (*FLines)[size_t(i)] : FWindow[size_t(i - FBase)]; }

    void forgetBefore(qsizetype i)
    {
        while (!FWindow.empty() && FBase < i) {
            FWindow.pop_front();
            ++FBase;
        }
    }

private:
    // Splits at CRLF, CR or LF; a break at the very end adds no empty line.
    bool splitNext()
    {
        const qsizetype n = FText.size();
        if (FPos >= n)
            return false;
        const QChar* d = FText.data();
        qsizetype i = FPos;
        while (i < n && d[i].unicode() != '\r' && d[i].unicode() != '\n')
            ++i;
        FWindow.push_back(FText.mid(FPos, i - FPos));
        if (i < n && d[i].unicode() == '\r' && i + 1 < n && d[i + 1].unicode() == '\n')
            ++i;
        FPos = i + 1;
        return true;
    }

    QStringView FText;
    qsizetype FPos = 0;
    const std::vector<QStringView>* FLines = nullptr;
    std::deque<QStringView> FWindow;
    qsizetype FBase = 0; // index of FWindow's first line
};

struct TXMLNode::Reader {
    TLineCursor& lines;
    qsizetype cur = 0;
    QString joined; // a start tag that spans lines

    void read(TXMLNode* node, int depth)
    {
        if (depth >= MaxDepth)
            invalidTags();
        lines.forgetBefore(cur);
        if (!lines.has(cur))
            invalidTags();
        // 1. The start line, continued over following lines until it ends with ">". Only the
        // left side is trimmed, so blanks inside a multi-line attribute value stay.
        QStringView start = leftTrimmed(lines.at(cur));
        if (!start.startsWith(QLatin1Char('<')))
            invalidTags();
        if (!rightTrimmed(start).endsWith(QLatin1Char('>')) && lines.has(cur + 1)) {
            joined = start.toString();
            // Only the line just added can close the tag (a blank one leaves it open), so each
            // line is looked at once.
            bool closed = false;
            while (!closed && lines.has(cur + 1)) {
                ++cur;
                const QStringView line = lines.at(cur);
                joined += CRLF;
                joined += line;
                closed = rightTrimmed(line).endsWith(QLatin1Char('>'));
            }
            start = joined;
        }
        const QStringView tag = rightTrimmed(start);
        if (!tag.endsWith(QLatin1Char('>')))
            invalidTags();
        // 2. Name and attributes.
        const bool selfClosing = parseStartTag(node, tag);
        // 3. The value: following lines up to the next tag.
        auto isValueLine = [&](qsizetype i) {
            return lines.has(i) && !leftTrimmed(lines.at(i)).startsWith(QLatin1Char('<'));
        };
        if (isValueLine(cur + 1)) {
            ++cur;
            if (!isValueLine(cur + 1)) {
                node->FNodeValue = xmltext::Unescape(lines.at(cur));
            } else {
                QString value = lines.at(cur).toString();
                while (isValueLine(cur + 1)) {
                    ++cur;
                    value += CRLF;
                    value += lines.at(cur);
                }
                node->FNodeValue = xmltext::Unescape(value);
            }
        }
        // 4. The start line is done.
        ++cur;
        if (selfClosing)
            return;
        // 5. Children up to the matching end line, which must be there.
        const QString endTag = QLatin1String("</") + node->FNodeName + QLatin1Char('>');
        while (lines.has(cur)) {
            const QStringView line = trimmed(lines.at(cur));
            if (line == endTag)
                break;
            if (line.startsWith(QLatin1String("</")))
                invalidTags();
            Ref<TXMLNode> child = Make<TXMLNode>();
            child->FParent = node;
            node->FChildNodes.push_back(child);
            read(child.get(), depth + 1);
        }
        if (!lines.has(cur))
            invalidTags();
        ++cur;
    }

    // Returns whether the tag closes itself ("/>").
    static bool parseStartTag(TXMLNode* node, QStringView s)
    {
        const qsizetype n = s.size();
        qsizetype i = 1; // past "<"
        auto skipBlanks = [&] {
            while (i < n && isBlank(s[i]))
                ++i;
        };
        auto nameToken = [&] {
            const qsizetype from = i;
            while (i < n && !isNameSeparator(s[i]))
                ++i;
            return s.mid(from, i - from);
        };
        skipBlanks();
        const QStringView name = nameToken();
        if (name.isEmpty())
            invalidTags();
        node->FNodeName = name.toString();
        std::optional<QSet<QString>> seen; // only for nodes with many attributes
        bool selfClosing = false;
        for (;;) {
            skipBlanks();
            if (i >= n)
                invalidTags();
            if (s[i] == QLatin1Char('>')) {
                ++i;
                break;
            }
            if (s[i] == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('>')) {
                selfClosing = true;
                i += 2;
                break;
            }
            const QStringView attrName = nameToken();
            if (attrName.isEmpty())
                invalidTags();
            skipBlanks();
            if (i >= n || s[i] != QLatin1Char('='))
                invalidTags();
            ++i;
            skipBlanks();
            if (i >= n || s[i] != QLatin1Char('"'))
                invalidTags();
            ++i;
            const qsizetype close = s.indexOf(QLatin1Char('"'), i);
            if (close < 0)
                invalidTags();
            const QString key = attrName.toString();
            bool duplicate = false;
            if (node->FAttributes.size() < 16) {
                for (const auto& a : node->FAttributes)
                    if (a->FName.compare(key, Qt::CaseInsensitive) == 0)
                        duplicate = true;
            } else {
                if (!seen) {
                    seen.emplace();
                    for (const auto& a : node->FAttributes)
                        seen->insert(a->FName.toCaseFolded());
                }
                duplicate = seen->contains(key.toCaseFolded());
            }
            if (duplicate)
                nameInUse(key);
            if (seen)
                seen->insert(key.toCaseFolded());
            Ref<TXMLAttribute> a = Make<TXMLAttribute>();
            a->FNode = node;
            a->FName = key;
            a->FValue = xmltext::Unescape(s.mid(i, close - i));
            node->FAttributes.push_back(std::move(a));
            i = close + 1;
        }
        // Nothing but the end of the tag may follow.
        skipBlanks();
        if (i != n)
            invalidTags();
        return selfClosing;
    }
};

void TXMLNode::LoadFromLines(const QStringList& ALines)
{
    std::vector<QStringView> views;
    views.reserve(size_t(ALines.size()));
    for (const QString& l : ALines)
        views.push_back(l);
    LoadFromViews(views);
}

void TXMLNode::LoadFromViews(const std::vector<QStringView>& ALines, qsizetype AFirst)
{
    TLineCursor lines(ALines);
    LoadFromCursor(lines, AFirst);
}

void TXMLNode::LoadFromCursor(TLineCursor& ALines, qsizetype AFirst)
{
    Q_ASSERT_X(isMainThread(), "TXMLNode", "the XML tree is used on the main thread only");
    // Loading replaces what the node held; a failed read leaves it partly filled.
    Clear();
    FNodeValue.clear();
    Reader r{ALines, AFirst, QString()};
    r.read(this, 0);
}

void TXMLNode::LoadFromBytes(const QByteArray& ABytes)
{
    const QString text = xmltext::DecodeDocument(ABytes);
    TLineCursor lines{QStringView(text)};
    const bool declaration = lines.has(0) && lines.at(0).startsWith(QLatin1String("<?xml"), Qt::CaseInsensitive);
    LoadFromCursor(lines, declaration ? 1 : 0);
}

void TXMLNode::LoadFromStream(QIODevice& AStream)
{
    LoadFromBytes(AStream.readAll());
}

void TXMLNode::LoadFromFile(const QString& AFileName)
{
    TReadFileResult r = ReadRegularFile(AFileName, MaxDocumentBytes);
    if (!r.Ok)
        throw EXMLError(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, r.Cause));
    LoadFromBytes(r.Bytes);
}
