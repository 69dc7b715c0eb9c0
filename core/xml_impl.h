#pragma once
// The XML tree's classes and its text format.

#include "core/xml_intf.h"

#include <optional>
#include <vector>

class TXMLNode;
class TLineCursor;

class TXMLAttribute : public TKanduObject, public IXMLAttribute {
    KANDU_OBJECT("TXMLAttribute")
    friend class TXMLNode;

    QString Name() const override { return FName; }
    QString AsStr() const override { return FValue; }
    void SetName(const QString& AName) override;
    void SetAsStr(const QString& AValue) override { FValue = AValue; }
    void SetAsBytes(const QByteArray& AValue) override;
    double AsFloat() const override;
    double AsFloatDirect() const override;
    int AsInt() const override;
    void SetAsFloat(double AValue) override;
    void SetAsInt(int AValue) override;
    bool AsBool() const override;
    void SetAsBool(bool AValue) override;
    QByteArray AsBytes() const override;

protected:
    TXMLAttribute() = default;

private:
    TXMLNode* FNode = nullptr; // weak: the owning node
    QString FName;
    QString FValue;
};

class TXMLNode : public TKanduObject, public IXMLNode {
    KANDU_OBJECT("TXMLNode")
    friend class TXMLAttribute;
    friend Ref<IXMLNode> NewXMLNode(IXMLNode* AParent);

    // Deepest nesting of elements the reader accepts.
    static constexpr int MaxDepth = 1000;

    void SetNodeName(const QString& AName) override;
    Ref<IXMLNode> ParentNode() const override;
    void SetParentNode(const Ref<IXMLNode>& AParent) override;
    QString NodeName() const override { return FNodeName; }
    QString NodeValue() const override { return FNodeValue; }
    void SetNodeValue(const QString& AValue) override { FNodeValue = AValue; }

    void Clear() override;
    void CopyToNode(const Ref<IXMLNode>& ADestNode) override;

    void SaveToFile(const QString& AFileName) override;
    void SaveToStream(QIODevice& AStream) override;
    void LoadFromFile(const QString& AFileName) override;
    void LoadFromStream(QIODevice& AStream) override;
    QByteArray SaveToBytes() override;
    void LoadFromBytes(const QByteArray& ABytes) override;
    void SaveToLines(QStringList& ALines) override;
    void LoadFromLines(const QStringList& ALines) override;

    int AttributeCount() const override { return int(FAttributes.size()); }
    Ref<IXMLAttribute> Attribute(const QString& AName) const override;
    Ref<IXMLAttribute> Attribute(int AIndex) const override;
    Ref<IXMLAttribute> AddAttribute(const QString& AName) override;
    void DeleteAttribute(const QString& AName) override;

    int ChildCount() const override { return int(FChildNodes.size()); }
    Ref<IXMLNode> Child(const QString& AName) const override;
    Ref<IXMLNode> Child(int AIndex) const override;
    int ChildIndex(const Ref<IXMLNode>& AChild) const override;
    int ChildIndex(const QString& AName) const override;
    Ref<IXMLNode> AddChild(const QString& AName) override;
    Ref<IXMLNode> AddChild(const Ref<IXMLNode>& AChild) override;
    void DeleteChild(const QString& AName) override;
    void DeleteChild(const Ref<IXMLNode>& AChild) override;

    Ref<IXMLNode> FirstChild() const override;
    Ref<IXMLNode> LastChild() const override;
    Ref<IXMLNode> NextSibling() const override;
    Ref<IXMLNode> PrevSibling() const override;

    // The node's text form (lines joined by CRLF, no declaration line).
    QString SaveToText() const;
    // Appends the text form to out, after a CRLF when out is not empty.
    void WriteText(QString& out) const;

protected:
    TXMLNode() = default;
    void BeforeDestruction() override;

private:
    struct Reader;
    void DetachFromParent();
    void AppendChild(TXMLNode* AChild);
    void LoadFromViews(const std::vector<QStringView>& ALines, qsizetype AFirst = 0);
    void LoadFromCursor(TLineCursor& ALines, qsizetype AFirst);
    bool IsSelfOrAncestorOf(const TXMLNode* ANode) const;

    QString FNodeName = QStringLiteral("NodeX");
    QString FNodeValue;
    std::vector<Ref<TXMLAttribute>> FAttributes;
    std::vector<Ref<TXMLNode>> FChildNodes;
    TXMLNode* FParent = nullptr; // weak
};

// Text helpers of the format, shared with tests and tools.
namespace xmltext {
QString Escape(const QString& s);
QString Unescape(const QString& s);
QString Unescape(QStringView s);
// Splits at CRLF, CR or LF; a break at the very end adds no empty line.
QStringList SplitLines(const QString& text);
std::vector<QStringView> SplitLineViews(QStringView text);
// Decodes a document by its byte-order mark (UTF-16LE/BE, UTF-8); without one, Latin-1.
QString DecodeDocument(const QByteArray& bytes);
// BOM FF FE followed by the text in UTF-16LE.
QByteArray EncodeUtf16LE(const QString& text);
// A whole decimal int: optional blanks around, an optional sign, ASCII digits only.
std::optional<int> ParseInt(QStringView s);
} // namespace xmltext
