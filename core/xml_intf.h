#pragma once
// The program's own XML tree and the save/load conventions of persistent objects.
// Nodes are created only through NewXMLNode; the text format is written and read by core/xml_impl.

#include "core/system_intfclasses.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QIODevice;

// A file-format version: the version text split at ".".
using TVersion = std::vector<int>;

// A clipboard format is a MIME type; the app puts SaveToBytes() on the clipboard under it.
using TClipboardFormat = QString;

// Naming errors, "Invalid tags" and file errors of the XML tree.
PLANDEK_DECLARE_EXCEPTION(EXMLError, Exception);

struct IXMLNode;

struct IXMLAttribute {
    static constexpr QUuid IID = guid("{D271FAC8-FFA8-4AB4-9A4A-75AE0025B915}");

    virtual QString Name() const = 0;
    virtual QString AsStr() const = 0;
    // Raises "NodeNames cannot have spaces", "NodeNames cannot be blank" or "Name already in use".
    virtual void SetName(const QString& AName) = 0;
    virtual void SetAsStr(const QString& AValue) = 0;
    virtual void SetAsBytes(const QByteArray& AValue) = 0;
    // The 16 hex digits of the double's bytes, least significant first; other text gives 0.0.
    virtual double AsFloat() const = 0;
    // Decimal text with "." (or else ",") as separator; other text gives 0.0.
    virtual double AsFloatDirect() const = 0;
    // Decimal text; other text gives 0.
    virtual int AsInt() const = 0;
    virtual void SetAsFloat(double AValue) = 0;
    virtual void SetAsInt(int AValue) = 0;
    // "-1"/"0" when written; reads numbers (non-zero is true) and "True"/"False" in any case.
    virtual bool AsBool() const = 0;
    virtual void SetAsBool(bool AValue) = 0;
    // Pairs of hex digits; reading stops at the first pair that is not one.
    virtual QByteArray AsBytes() const = 0;

protected:
    ~IXMLAttribute() = default;
};

struct IXMLNode {
    static constexpr QUuid IID = guid("{1C7E5131-9CEB-4ABB-BD4D-5578875A4C0C}");

    // Raises "NodeNames cannot have spaces", "NodeNames cannot be blank" or "Name already in use".
    virtual void SetNodeName(const QString& AName) = 0;
    virtual Ref<IXMLNode> ParentNode() const = 0;
    // Moves the node to the end of the new parent's children (none detaches it). A parent that is
    // the node itself or one of its descendants raises EXMLError.
    virtual void SetParentNode(const Ref<IXMLNode>& AParent) = 0;
    virtual QString NodeName() const = 0;
    virtual QString NodeValue() const = 0;
    virtual void SetNodeValue(const QString& AValue) = 0;

    // Removes all attributes and detaches and removes all children.
    virtual void Clear() = 0;
    // Makes ADestNode a deep copy of this node, its name included (through the text form).
    virtual void CopyToNode(const Ref<IXMLNode>& ADestNode) = 0;

    // Whole documents: UTF-16LE with a byte-order mark and the declaration line.
    virtual void SaveToFile(const QString& AFileName) = 0; // atomic replace
    virtual void SaveToStream(QIODevice& AStream) = 0;
    virtual void LoadFromFile(const QString& AFileName) = 0;
    virtual void LoadFromStream(QIODevice& AStream) = 0;
    // The bytes SaveToStream writes / LoadFromStream reads (clipboard contents, zip entries).
    virtual QByteArray SaveToBytes() = 0;
    virtual void LoadFromBytes(const QByteArray& ABytes) = 0;

    // The text form as lines (no declaration line).
    virtual void SaveToLines(QStringList& ALines) = 0;
    // Raises "Invalid tags" on malformed or truncated text; the node may then be partly filled.
    virtual void LoadFromLines(const QStringList& ALines) = 0;

    virtual int AttributeCount() const = 0;
    virtual Ref<IXMLAttribute> Attribute(const QString& AName) const = 0; // case-insensitive
    virtual Ref<IXMLAttribute> Attribute(int AIndex) const = 0;
    // Raises "Name already in use: <name>" when the node has one of that name (any case).
    virtual Ref<IXMLAttribute> AddAttribute(const QString& AName) = 0;
    virtual void DeleteAttribute(const QString& AName) = 0; // case-sensitive

    virtual int ChildCount() const = 0;
    virtual Ref<IXMLNode> Child(const QString& AName) const = 0; // case-insensitive
    virtual Ref<IXMLNode> Child(int AIndex) const = 0;
    virtual int ChildIndex(const Ref<IXMLNode>& AChild) const = 0; // -1 if not a child
    virtual int ChildIndex(const QString& AName) const = 0;        // case-sensitive
    // Raises "Name already in use: <name>" when a child has that name (any case).
    virtual Ref<IXMLNode> AddChild(const QString& AName) = 0;
    // Appends an existing node (detached from its old parent) unless it is already a child.
    virtual Ref<IXMLNode> AddChild(const Ref<IXMLNode>& AChild) = 0;
    virtual void DeleteChild(const QString& AName) = 0; // case-sensitive
    virtual void DeleteChild(const Ref<IXMLNode>& AChild) = 0;

    virtual Ref<IXMLNode> FirstChild() const = 0;
    virtual Ref<IXMLNode> LastChild() const = 0;
    virtual Ref<IXMLNode> NextSibling() const = 0;
    virtual Ref<IXMLNode> PrevSibling() const = 0;

protected:
    ~IXMLNode() = default;
};

// A new node named "NodeX", appended to the parent's children when one is given.
Ref<IXMLNode> NewXMLNode(IXMLNode* AParent = nullptr);
Ref<IXMLNode> NewXMLNode(const Ref<IXMLNode>& AParent);

// The number an attribute that counts elements holds: 0 when the attribute is absent. A value
// that is not a whole decimal number within int's range (hex, a fraction, an exponent, another
// script's digits, too many digits) raises EXMLError naming the element and the attribute, so
// that content is never dropped for a count read as 0.
int CountAttribute(const Ref<IXMLNode>& ANode, const QString& AName);

// ---------------------------------------------------------------------------------------------
// Persistence

struct IXMLPersist {
    static constexpr QUuid IID = guid("{EEAA3CBD-6601-41C7-ACCD-4161BE5C2A84}");
    virtual void SaveToXML(const Ref<IXMLNode>& ANode) = 0;
    // AVersion is the version of the document being read.
    virtual void LoadFromXML(const Ref<IXMLNode>& ANode, const TVersion& AVersion) = 0;

protected:
    ~IXMLPersist() = default;
};

struct IXMLEdit : IXMLPersist {
    static constexpr QUuid IID = guid("{2DAFB6B6-8B2F-4E03-B71E-F186010204BC}");
    virtual TClipboardFormat getClipBoardFormat() const = 0;
    virtual TClipboardFormat RenewClipboardFormat(const QString& AFormatName) = 0;

protected:
    ~IXMLEdit() = default;
};

// Yields a new object (its root) suitable for the node.
using TXMLConstructor = std::function<Ref<TKanduObject>(const Ref<IXMLNode>&)>;

// Adds "Class" with the class name of the object's root, then lets the root and each member of
// its aggregate that persists (in registration order) write into the same node.
void SaveObjectToXML(const Ref<IXMLNode>& ANode, TKanduObject* AObject);
// The root and each persisting member read from the node inside one BeginLoad/EndLoad pair;
// EndLoad runs also when a load throws (the exception then continues).
void LoadObjectFromXML(const Ref<IXMLNode>& ANode, TKanduObject* AObject, const TVersion& AVersion);
template <class I>
void SaveObjectToXML(const Ref<IXMLNode>& ANode, const Ref<I>& AObject)
{
    SaveObjectToXML(ANode, AObject.object());
}
template <class I>
void LoadObjectFromXML(const Ref<IXMLNode>& ANode, const Ref<I>& AObject, const TVersion& AVersion)
{
    LoadObjectFromXML(ANode, AObject.object(), AVersion);
}

// Stores the constructor under the class name, replacing an earlier one.
void RegisterXMLConstructor(const QString& AClassName, TXMLConstructor AConstructor);
// The object the node's "Class" names, loaded from the node; none when "Class" is missing or
// not registered. Callers check the result's kind with Supports.
Ref<TKanduObject> CreateObjectFromXML(const Ref<IXMLNode>& ANode, const TVersion& AVersion);

// Registers at start-up: static TXMLConstructorRegistration reg("TGains", [](auto&){...});
struct TXMLConstructorRegistration {
    TXMLConstructorRegistration(const QString& AClassName, TXMLConstructor AConstructor)
    {
        RegisterXMLConstructor(AClassName, std::move(AConstructor));
    }
};
