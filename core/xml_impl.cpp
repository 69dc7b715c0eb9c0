/*
 * Implements the XML tree: nodes own their attributes and children through reference-counted
 * vectors, while each attribute's FNode and each child's FParent point back without owning. Every
 * removal clears that back pointer. Typed attribute accessors keep every value as text: bytes and
 * doubles as hex digits, ints and bools as decimal. Tree moves go through AppendChild and
 * DetachFromParent, which hold an extra reference while a node changes place, so it is not freed
 * partway through, and they refuse cycles. Names pass checkName and must differ, ignoring case,
 * from their siblings. CopyToNode copies by writing this node as text and loading that text into
 * the destination.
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

// The space test runs before the empty test, and both throw EXMLError; the characters in the
// assertion are the ones the reader splits names at.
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

// Gives 0..15 for a hex digit of either case and -1 for anything else; callers stop or reject on
// -1.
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

} // namespace

// ---------------------------------------------------------------------------------------------
// TXMLAttribute

void TXMLAttribute::SetName(const QString& AName)
{
    // Assigning the same name, with the same case, returns before checkName, so it never throws.
    if (AName == FName)
        return;
    checkName(AName);
    // A detached attribute is only name-checked; an attached one must differ, ignoring case, from
    // the node's other attributes, so "Gain" clashes with "GAIN".
    if (FNode) {
        for (const auto& a : FNode->FAttributes)
            if (a.get() != this && a->FName.compare(AName, Qt::CaseInsensitive) == 0)
                throw EXMLError(QStringLiteral("Name already in use"));
    }
    FName = AName;
}

void TXMLAttribute::SetAsBytes(const QByteArray& AValue)
{
    // Each byte becomes two upper-case hex digits, high nibble first: byte 0x3A gives "3A", and an
    // empty array gives "".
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
    // A trailing odd digit is ignored: "ABC" gives the single byte 0xAB.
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
    // The double's bit pattern is copied and written byte by byte, least significant byte first
    // and high nibble first within each byte: 1.0 (0x3FF0000000000000) gives "000000000000F03F".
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
    // Any text that is not exactly 16 valid hex digits gives 0.0 rather than a partial bit
    // pattern.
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
    // The second try turns commas into points, so "1,5" gives 1.5; "1.234,5" becomes "1.234.5",
    // fails both tries and gives 0.0.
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

// Digits accumulate in a qint64, and parsing stops once the value passes INT_MAX+1, so it cannot
// overflow. The limit INT_MAX+1 lets "-2147483648" through, and the final range check rejects
// "+2147483648". Empty text or a lone sign gives nullopt.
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
    // A null node is treated like a missing attribute and gives 0.
    Ref<IXMLAttribute> a = ANode ? ANode->Attribute(AName) : Ref<IXMLAttribute>();
    if (!a)
        return 0;
    const QString text = a->AsStr();
    if (std::optional<int> v = xmltext::ParseInt(text))
        return *v;
    throw EXMLError(QStringLiteral("The attribute \"%1\" of the element \"%2\" is not a number: \"%3\"")
                        .arg(a->Name(), ANode->NodeName(), text));
}

// Numeric text decides by being non-zero, so "-1" and "2" are true; any other text is true only
// when it is "True" in some case, so "yes" is false.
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
        // A parent from another IXMLNode implementation cannot hold this node and throws.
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

// Children whose last reference is held in the work list have their own children flattened into
// the same list. A child still referenced elsewhere keeps its subtree and only loses its parent
// pointer. Attributes lose their back pointer, so any surviving attribute reference never points
// at this node.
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
    // Uniqueness is checked only among siblings, ignoring case; a node without a parent is only
    // name-checked.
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
    // FParent is cleared first; keep then holds the node through the erase, which would otherwise
    // drop the parent's reference while this node is still running.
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
    // Appending a node that is already a child is a no-op, so its position stays unchanged.
    if (AChild->FParent == this)
        return;
    // A node may not become its own ancestor: the tree would be a cycle.
    if (AChild == this || (!AChild->FChildNodes.empty() && AChild->IsSelfOrAncestorOf(this)))
        throw EXMLError(QStringLiteral("A node cannot be a child of itself or of its descendants"));
    // keep holds the node while DetachFromParent erases it from the old parent's list.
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
    // A null parent detaches the node; keep holds this node so the detach cannot free it while it
    // is still running.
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
    // The moved vector releases the children when Clear returns; children with no other reference
    // are destroyed then.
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
    // A duplicate is reported before the name is checked. FNode is set before SetName, so SetName
    // compares the name against the node's attributes.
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
        // The comparison is exact, unlike Attribute, so "gain" does not delete "Gain".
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
    // NewXMLNode appends the child first and the name is set afterwards; the name was already
    // checked, so this SetNodeName does not throw.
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
        // The function returns right after the detach, so the loop never uses the iterator that
        // the erase invalidated.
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
    // The search is linear in the parent's children; the last child gives none, and so does the
    // first child in PrevSibling.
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

void TXMLNode::CopyToNode(const Ref<IXMLNode>& ADestNode)
{
    auto* dest = dynamic_cast<TXMLNode*>(ADestNode.get());
    if (!dest)
        throw EXMLError(QStringLiteral("Not a node of this tree"));
    const QString text = SaveToText();
    // If this node lies inside the destination, clearing the destination could drop its last
    // reference while the copy is still running; the text is taken before the load for the same
    // reason.
    Ref<TXMLNode> keepSelf(this); // the destination may hold the last reference to this node
    dest->LoadFromViews(xmltext::SplitLineViews(text)); // clears the destination first
}
