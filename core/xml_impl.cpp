#include "core/xml_impl.h"

#include "core/safe_file.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>

namespace {

const QString CRLF = QStringLiteral("\r\n");
const QString XmlDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>");

[[noreturn]] void invalidTags()
{
    throw EXMLError(QStringLiteral("Invalid tags"));
}

[[noreturn]] void nameInUse(const QString& name)
{
    throw EXMLError(QStringLiteral("Name already in use: ") + name);
}

void checkName(const QString& name)
{
    if (name.contains(QLatin1Char(' ')))
        throw EXMLError(QStringLiteral("NodeNames cannot have spaces"));
    if (name.isEmpty())
        throw EXMLError(QStringLiteral("NodeNames cannot be blank"));
    // Such a name is written but cannot be read back; every name the program uses is a fixed
    // identifier, so this is a programming error rather than a user's.
    Q_ASSERT_X(std::none_of(name.begin(), name.end(),
                            [](QChar c) {
                                return c.unicode() == 0 || c == QLatin1Char('"') || c == QLatin1Char('/') ||
                                       c == QLatin1Char('<') || c == QLatin1Char('=') || c == QLatin1Char('>') ||
                                       c.unicode() < ' ';
                            }),
               "XML", "a name with a character the reader separates names at");
}

// Blanks and control characters, as the line reader trims them.
inline bool isTrimChar(QChar c)
{
    return c.unicode() <= ' ';
}

QStringView leftTrimmed(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && isTrimChar(s[i]))
        ++i;
    return s.mid(i);
}

QStringView rightTrimmed(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && isTrimChar(s[n - 1]))
        --n;
    return s.left(n);
}

QStringView trimmed(QStringView s)
{
    return rightTrimmed(leftTrimmed(s));
}

inline int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

const char HexDigits[] = "0123456789ABCDEF";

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
// Text helpers

namespace xmltext {

QString Escape(const QString& s)
{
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

QStringList SplitLines(const QString& text)
{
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

QByteArray EncodeUtf16LE(const QString& text)
{
    QByteArray out(2 + text.size() * 2, Qt::Uninitialized);
    auto* b = reinterpret_cast<unsigned char*>(out.data());
    b[0] = 0xFF;
    b[1] = 0xFE;
    const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    std::memcpy(b + 2, s, size_t(text.size()) * 2);
#else
    for (qsizetype i = 0; i < text.size(); ++i) {
        b[2 + 2 * i] = uchar(s[i] & 0xFF);
        b[3 + 2 * i] = uchar(s[i] >> 8);
    }
#endif
    return out;
}

} // namespace xmltext

// ---------------------------------------------------------------------------------------------
// TXMLAttribute

void TXMLAttribute::SetName(const QString& AName)
{
    if (AName == FName)
        return;
    checkName(AName);
    if (FNode) {
        for (const auto& a : FNode->FAttributes)
            if (a.get() != this && a->FName.compare(AName, Qt::CaseInsensitive) == 0)
                throw EXMLError(QStringLiteral("Name already in use"));
    }
    FName = AName;
}

void TXMLAttribute::SetAsBytes(const QByteArray& AValue)
{
    QString s(AValue.size() * 2, Qt::Uninitialized);
    QChar* d = s.data();
    for (qsizetype i = 0; i < AValue.size(); ++i) {
        const uchar v = uchar(AValue[i]);
        d[2 * i] = QLatin1Char(HexDigits[v >> 4]);
        d[2 * i + 1] = QLatin1Char(HexDigits[v & 15]);
    }
    FValue = s;
}

QByteArray TXMLAttribute::AsBytes() const
{
    QByteArray r;
    r.reserve(FValue.size() / 2);
    for (qsizetype i = 0; i + 1 < FValue.size(); i += 2) {
        const int hi = hexValue(FValue[i]);
        const int lo = hexValue(FValue[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        r.append(char((hi << 4) | lo));
    }
    return r;
}

void TXMLAttribute::SetAsFloat(double AValue)
{
    uint64_t bits;
    std::memcpy(&bits, &AValue, sizeof bits);
    QString s(16, Qt::Uninitialized);
    QChar* d = s.data();
    for (int i = 0; i < 8; ++i) {
        const unsigned v = unsigned(bits >> (8 * i)) & 0xFF;
        d[2 * i] = QLatin1Char(HexDigits[v >> 4]);
        d[2 * i + 1] = QLatin1Char(HexDigits[v & 15]);
    }
    FValue = s;
}

double TXMLAttribute::AsFloat() const
{
    if (FValue.size() != 16)
        return 0.0;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        const int hi = hexValue(FValue[2 * i]);
        const int lo = hexValue(FValue[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return 0.0;
        bits |= uint64_t((hi << 4) | lo) << (8 * i);
    }
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

double TXMLAttribute::AsFloatDirect() const
{
    bool ok = false;
    const QString t = FValue.trimmed();
    double d = t.toDouble(&ok); // QString::toDouble uses the C locale
    if (ok)
        return d;
    QString comma = t;
    comma.replace(QLatin1Char(','), QLatin1Char('.'));
    d = comma.toDouble(&ok);
    return ok ? d : 0.0;
}

int TXMLAttribute::AsInt() const
{
    bool ok = false;
    const int v = FValue.toInt(&ok, 10);
    return ok ? v : 0;
}

void TXMLAttribute::SetAsInt(int AValue)
{
    FValue = QString::number(AValue);
}

std::optional<int> xmltext::ParseInt(QStringView s)
{
    s = trimmed(s);
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        negative = s[i++] == QLatin1Char('-');
    if (i == s.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u < '0' || u > '9')
            return std::nullopt;
        v = v * 10 + (u - '0');
        if (v > qint64(INT_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        v = -v;
    if (v < INT_MIN || v > INT_MAX)
        return std::nullopt;
    return int(v);
}

int CountAttribute(const Ref<IXMLNode>& ANode, const QString& AName)
{
    Ref<IXMLAttribute> a = ANode ? ANode->Attribute(AName) : Ref<IXMLAttribute>();
    if (!a)
        return 0;
    const QString text = a->AsStr();
    if (std::optional<int> v = xmltext::ParseInt(text))
        return *v;
    throw EXMLError(QStringLiteral("The attribute \"%1\" of the element \"%2\" is not a number: \"%3\"")
                        .arg(a->Name(), ANode->NodeName(), text));
}

bool TXMLAttribute::AsBool() const
{
    const QString t = FValue.trimmed();
    bool ok = false;
    const double d = t.toDouble(&ok);
    if (ok)
        return d != 0.0;
    return t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
}

void TXMLAttribute::SetAsBool(bool AValue)
{
    FValue = AValue ? QStringLiteral("-1") : QStringLiteral("0");
}

// ---------------------------------------------------------------------------------------------
// TXMLNode: tree operations

Ref<IXMLNode> NewXMLNode(IXMLNode* AParent)
{
    Ref<TXMLNode> node = Make<TXMLNode>();
    if (AParent) {
        auto* parent = dynamic_cast<TXMLNode*>(AParent);
        if (!parent)
            throw EXMLError(QStringLiteral("Not a node of this tree"));
        parent->AppendChild(node.get());
    }
    return node;
}

Ref<IXMLNode> NewXMLNode(const Ref<IXMLNode>& AParent)
{
    return NewXMLNode(AParent.get());
}

void TXMLNode::BeforeDestruction()
{
    // Children that die with this node are taken apart here, one at a time, so that releasing a
    // deep tree does not recurse once per level.
    std::vector<Ref<TXMLNode>> work = std::move(FChildNodes);
    FChildNodes.clear();
    for (auto& a : FAttributes)
        a->FNode = nullptr;
    FAttributes.clear();
    while (!work.empty()) {
        Ref<TXMLNode> n = std::move(work.back());
        work.pop_back();
        n->FParent = nullptr;
        if (n->RefCount() == 1) {
            for (auto& c : n->FChildNodes)
                work.push_back(std::move(c));
            n->FChildNodes.clear();
        }
    }
    TKanduObject::BeforeDestruction();
}

void TXMLNode::SetNodeName(const QString& AName)
{
    if (AName == FNodeName)
        return;
    checkName(AName);
    if (FParent) {
        for (const auto& c : FParent->FChildNodes)
            if (c.get() != this && c->FNodeName.compare(AName, Qt::CaseInsensitive) == 0)
                throw EXMLError(QStringLiteral("Name already in use"));
    }
    FNodeName = AName;
}

Ref<IXMLNode> TXMLNode::ParentNode() const
{
    return FParent ? Ref<IXMLNode>(FParent) : Ref<IXMLNode>();
}

bool TXMLNode::IsSelfOrAncestorOf(const TXMLNode* ANode) const
{
    for (const TXMLNode* n = ANode; n; n = n->FParent)
        if (n == this)
            return true;
    return false;
}

void TXMLNode::DetachFromParent()
{
    if (!FParent)
        return;
    TXMLNode* parent = std::exchange(FParent, nullptr);
    auto& list = parent->FChildNodes;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == this) {
            Ref<TXMLNode> keep = *it; // the caller may hold the only other reference
            list.erase(it);
            return;
        }
    }
}

void TXMLNode::AppendChild(TXMLNode* AChild)
{
    if (AChild->FParent == this)
        return;
    // A node may not become its own ancestor: the tree would be a cycle.
    if (AChild == this || (!AChild->FChildNodes.empty() && AChild->IsSelfOrAncestorOf(this)))
        throw EXMLError(QStringLiteral("A node cannot be a child of itself or of its descendants"));
    Ref<TXMLNode> keep(AChild);
    AChild->DetachFromParent();
    AChild->FParent = this;
    FChildNodes.push_back(std::move(keep));
}

void TXMLNode::SetParentNode(const Ref<IXMLNode>& AParent)
{
    auto* parent = dynamic_cast<TXMLNode*>(AParent.get());
    if (AParent && !parent)
        throw EXMLError(QStringLiteral("Not a node of this tree"));
    if (parent == FParent)
        return;
    if (parent) {
        parent->AppendChild(this);
    } else {
        Ref<TXMLNode> keep(this);
        DetachFromParent();
    }
}

void TXMLNode::Clear()
{
    for (auto& a : FAttributes)
        a->FNode = nullptr;
    FAttributes.clear();
    std::vector<Ref<TXMLNode>> children = std::move(FChildNodes);
    FChildNodes.clear();
    for (auto& c : children)
        c->FParent = nullptr;
}

Ref<IXMLAttribute> TXMLNode::Attribute(const QString& AName) const
{
    for (const auto& a : FAttributes)
        if (a->FName.compare(AName, Qt::CaseInsensitive) == 0)
            return a;
    return {};
}

Ref<IXMLAttribute> TXMLNode::Attribute(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(FAttributes.size()))
        return {};
    return FAttributes[size_t(AIndex)];
}

Ref<IXMLAttribute> TXMLNode::AddAttribute(const QString& AName)
{
    if (Attribute(AName))
        nameInUse(AName);
    checkName(AName);
    Ref<TXMLAttribute> a = Make<TXMLAttribute>();
    a->FNode = this;
    a->SetName(AName);
    FAttributes.push_back(a);
    return a;
}

void TXMLNode::DeleteAttribute(const QString& AName)
{
    for (auto it = FAttributes.begin(); it != FAttributes.end(); ++it) {
        if ((*it)->FName == AName) {
            (*it)->FNode = nullptr;
            FAttributes.erase(it);
            return;
        }
    }
}

Ref<IXMLNode> TXMLNode::Child(const QString& AName) const
{
    for (const auto& c : FChildNodes)
        if (c->FNodeName.compare(AName, Qt::CaseInsensitive) == 0)
            return c;
    return {};
}

Ref<IXMLNode> TXMLNode::Child(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(FChildNodes.size()))
        return {};
    return FChildNodes[size_t(AIndex)];
}

int TXMLNode::ChildIndex(const Ref<IXMLNode>& AChild) const
{
    for (size_t i = 0; i < FChildNodes.size(); ++i)
        if (static_cast<IXMLNode*>(FChildNodes[i].get()) == AChild.get())
            return int(i);
    return -1;
}

int TXMLNode::ChildIndex(const QString& AName) const
{
    for (size_t i = 0; i < FChildNodes.size(); ++i)
        if (FChildNodes[i]->FNodeName == AName)
            return int(i);
    return -1;
}

Ref<IXMLNode> TXMLNode::AddChild(const QString& AName)
{
    if (Child(AName))
        nameInUse(AName);
    checkName(AName);
    Ref<IXMLNode> child = NewXMLNode(this);
    child->SetNodeName(AName);
    return child;
}

Ref<IXMLNode> TXMLNode::AddChild(const Ref<IXMLNode>& AChild)
{
    auto* child = dynamic_cast<TXMLNode*>(AChild.get());
    if (!child)
        throw EXMLError(QStringLiteral("Not a node of this tree"));
    AppendChild(child);
    return AChild;
}

void TXMLNode::DeleteChild(const QString& AName)
{
    for (auto& c : FChildNodes) {
        if (c->FNodeName == AName) {
            Ref<TXMLNode> keep = c;
            keep->DetachFromParent();
            return;
        }
    }
}

void TXMLNode::DeleteChild(const Ref<IXMLNode>& AChild)
{
    auto* child = dynamic_cast<TXMLNode*>(AChild.get());
    if (child && child->FParent == this) {
        Ref<TXMLNode> keep(child);
        child->DetachFromParent();
    }
}

Ref<IXMLNode> TXMLNode::FirstChild() const
{
    return FChildNodes.empty() ? Ref<IXMLNode>() : Ref<IXMLNode>(FChildNodes.front());
}

Ref<IXMLNode> TXMLNode::LastChild() const
{
    return FChildNodes.empty() ? Ref<IXMLNode>() : Ref<IXMLNode>(FChildNodes.back());
}

Ref<IXMLNode> TXMLNode::NextSibling() const
{
    if (!FParent)
        return {};
    const auto& list = FParent->FChildNodes;
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].get() == this)
            return list[i + 1];
    return {};
}

Ref<IXMLNode> TXMLNode::PrevSibling() const
{
    if (!FParent)
        return {};
    const auto& list = FParent->FChildNodes;
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].get() == this)
            return list[i - 1];
    return {};
}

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
            estimate += 2 * n->FNodeName.size() + n->FNodeValue.size() + 12;
            for (const auto& a : n->FAttributes)
                estimate += a->FName.size() + a->FValue.size() + 4;
            for (const auto& c : n->FChildNodes)
                pending.push_back(c.get());
        }
    }
    out.reserve(out.size() + estimate + estimate / 16);
    struct Frame {
        const TXMLNode* node;
        size_t next;
    };
    std::vector<Frame> stack;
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
        Frame& f = stack.back();
        if (f.next < f.node->FChildNodes.size()) {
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
    ALines += xmltext::SplitLines(SaveToText());
}

QByteArray TXMLNode::SaveToBytes()
{
    QString text = XmlDeclaration;
    WriteText(text);
    return xmltext::EncodeUtf16LE(text);
}

void TXMLNode::SaveToStream(QIODevice& AStream)
{
    const QByteArray bytes = SaveToBytes();
    if (AStream.write(bytes) != bytes.size())
        throw EXMLError(QStringLiteral("Stream write error: ") + AStream.errorString());
}

void TXMLNode::SaveToFile(const QString& AFileName)
{
    const TSafeWriteResult r = WriteFileAtomically(AFileName, SaveToBytes());
    if (r.Stage == TSafeWriteResult::swCreate)
        throw EXMLError(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, r.Cause));
    if (!r)
        throw EXMLError(QStringLiteral("Cannot write file \"%1\". %2").arg(AFileName, r.Cause));
}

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

void TXMLNode::CopyToNode(const Ref<IXMLNode>& ADestNode)
{
    auto* dest = dynamic_cast<TXMLNode*>(ADestNode.get());
    if (!dest)
        throw EXMLError(QStringLiteral("Not a node of this tree"));
    const QString text = SaveToText();
    Ref<TXMLNode> keepSelf(this); // the destination may hold the last reference to this node
    dest->LoadFromViews(xmltext::SplitLineViews(text)); // clears the destination first
}
