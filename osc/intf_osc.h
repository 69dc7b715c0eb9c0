#pragma once
// OSC values, methods and method receivers: the types and interfaces every part of the program
// uses to build, send, match and receive OSC messages, and the factory slots that the
// implementing units fill.

#include "core/system_intfclasses.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct TOSCReader;
class QWidget;     // the tool windows' factory slots return windows the program embeds
struct IOSCServer; // the servers that carry the bytes declare it
struct IXMLNode;   // core XML tree

// ---------------------------------------------------------------------------------------------
// Values

enum TOSCParameterType : uint8_t {
    opInvalid,
    opInteger,
    opFloat,
    opBlob,
    opTrue,
    opFalse,
    opInfinitum,
    opString,
    opPointer,
    opUInteger,
};
constexpr int OSCParameterTypeCount = 10;

// Tag letter of each type, indexed by type; a received letter is the first entry that has it.
constexpr char OSCTypeTags[] = "zifbTFIspi";

// The first type written with tag, or false when the letter is not in the table.
constexpr bool OSCTypeFromTag(char tag, TOSCParameterType& type)
{
    for (int i = 0; i < OSCParameterTypeCount; ++i)
        if (OSCTypeTags[i] == tag) {
            type = TOSCParameterType(i);
            return true;
        }
    return false;
}

enum TOSCParameterVisibility : uint8_t { opvMandatory, opvOptionalHidden, opvOptionalVisible };

PLANDEK_DECLARE_EXCEPTION(EOSCParameter, Exception);
// A text that is not a number, given as a value.
PLANDEK_DECLARE_EXCEPTION(EConvertError, Exception);

struct IOSCParameter {
    static constexpr QUuid IID = guid("{863D1C74-C3FB-4633-A658-5B34C8AF5C9E}");

    virtual TOSCParameterType ParamType() const = 0;
    // Resizes the data to the type's fixed size, keeping the first bytes.
    virtual void SetParamType(TOSCParameterType type) = 0;
    // Data bytes on the wire, including the extra padding of the pad-blobs option.
    virtual int EncodedSize(bool padBlobs = false) const = 0;

    virtual qint32 AsInt() const = 0;
    virtual quint32 AsUInt() const = 0;
    virtual bool AsBool() const = 0;
    virtual float AsFloat() const = 0;
    virtual QByteArray AsAnsiString() const = 0;
    virtual QString AsString() const = 0;
    virtual QByteArray AsBlob() const = 0;
    virtual quintptr AsPointer() const = 0;

    // Setters set the type as well as the value.
    virtual void SetAsInt(qint32 v) = 0;
    virtual void SetAsUInt(quint32 v) = 0;
    virtual void SetAsBool(bool v) = 0;
    virtual void SetAsFloat(float v) = 0;
    virtual void SetAsAnsiString(QByteArrayView v) = 0;
    virtual void SetAsString(const QString& v) = 0;
    virtual void SetAsBlob(QByteArrayView v) = 0;
    virtual void SetAsPointer(quintptr v) = 0;

    // An opaque reference the owning method hands on; only stored and returned.
    virtual void* Solver() const = 0;
    virtual void SetSolver(void* solver) = 0;

    virtual QString Name() const = 0;
    virtual void SetName(const QString& name) = 0;
    virtual QString Description() const = 0;
    virtual void SetDescription(const QString& description) = 0;
    virtual TOSCParameterVisibility Visibility() const = 0;
    virtual void SetVisibility(TOSCParameterVisibility visibility) = 0;

    // Same type, or both in the numeric and Boolean family.
    virtual bool IsCompatible(const IOSCParameter& other) const = 0;

    // Text form; the setter takes the text by the current type (raises EConvertError).
    virtual QString Value() const = 0;
    virtual void SetValue(const QString& text) = 0;
    virtual QString ToString() const = 0;

    virtual QByteArray AsOSCBytes(bool padBlobs) const = 0;
    virtual void AppendOSCBytes(QByteArray& out, bool padBlobs) const = 0;
    // Reads this argument's data for a received tag letter from the cursor. False when the data
    // is truncated or the letter unknown (the message is then dropped).
    virtual bool FromOSCBytes(char type, TOSCReader& bytes) = 0;

    virtual void AsInfinitum() = 0;

    // Attributes "OSCParam_Type", "OSCParam_Visibility", "OSCParam_Value", "OSCParam_Name",
    // "OSCParam_Desc" of the given node.
    virtual void SaveToXML(const Ref<IXMLNode>& ANode) const = 0;
    virtual void LoadFromXML(const Ref<IXMLNode>& ANode) = 0;

protected:
    ~IOSCParameter() = default;
};

// ---------------------------------------------------------------------------------------------
// Methods

// A constant descriptor of one OSC command; empty trailing columns may be left out.
struct TOSCMethodFootprint {
    const char* Address = "";
    const char* ArgTypes = "";
    const char* MethodName = "";
    const char* Description = "";
    const char* ArgNames = "";
    const char* ArgDescriptions = "";
    const char* ArgVisibility = "";
    const char* ArgNameNames = "";
    const char* ArgNameDescriptions = "";
};

struct IOSCMethod;
using TOSCCallBack = std::function<void(IOSCServer* server, const Ref<IOSCMethod>& method)>;
using TOSCMethodConstructor = std::function<Ref<IOSCMethod>()>;

struct IOSCMethod {
    static constexpr QUuid IID = guid("{CC9EBDD7-866C-4050-B6A0-C6C1B1FF0B25}");

    virtual QString OSCMethodDescription() const = 0;
    virtual QString OSCMethodName() const = 0;
    virtual int OSCParameterCount() const = 0;

    // The address with the wildcards filled from the name-parameter values.
    virtual QByteArray OSCMethodAddress() const = 0;
    virtual QByteArray OSCMethodAddressUnresolved() const = 0;
    virtual void SetOSCMethodAddressUnresolved(const QByteArray& address) = 0;

    virtual Ref<IOSCParameter> OSCParameters(int index) const = 0;
    // The first argument with that name, or none.
    virtual Ref<IOSCParameter> OSCParametersS(const QString& name) const = 0;

    virtual int OSCNameParametersCountTx() const = 0;
    virtual QString OSCNameParametersDescriptionTx(int index) const = 0;
    virtual QString OSCNameParametersNameTx(int index) const = 0;
    virtual QString OSCNameParametersValueTx(int index) const = 0;
    virtual void SetOSCNameParametersValueTx(int index, const QString& value) = 0;

    virtual bool PadBlobs() const = 0;
    virtual void SetPadBlobs(bool pad) = 0;
    virtual void* Solver() const = 0;
    virtual void SetSolver(void* solver) = 0; // also sets it on every argument
    virtual bool LocalFeedback() const = 0;
    virtual void SetLocalFeedback(bool on) = 0;

    // The text standing in this message's address in place of wildcard index of the
    // descriptor's pattern ("3" for /out3/gain against "/out*/gain").
    virtual QString getNameParametersRx(const TOSCMethodFootprint& footprint, int index) const = 0;

    virtual Ref<IOSCParameter> OSCCreateParameter() = 0;
    virtual Ref<IOSCParameter> OSCCreateParameter(TOSCParameterType type) = 0;
    virtual void OSCDestroyParameter(const Ref<IOSCParameter>& parameter) = 0;
    virtual void OSCDestroyParameter(int index) = 0;
    virtual void OSCParametersClear() = 0;

    // Called on a registered method with a received one: argument count and types, then the
    // address against the pattern.
    virtual bool IsCompatible(const IOSCMethod& method) const = 0;
    virtual bool IsCompatible(const TOSCMethodFootprint& footprint) const = 0;

    virtual QByteArray AsOSCBytes() const = 0;
    virtual void AppendOSCBytes(QByteArray& out) const = 0;
    virtual QByteArray AsASCIIString(const QByteArray& hexMarker) const = 0;
    virtual QString ToString() const = 0;

    virtual void DeleteHiddenParameters() = 0;

    // Pattern, texts, arguments and name parameters (not the pad-blobs option, local feedback
    // or the solver). Loading makes the address resolvable.
    virtual void SaveToXML(const Ref<IXMLNode>& ANode) const = 0;
    virtual void LoadFromXML(const Ref<IXMLNode>& ANode) = 0;

    // Decoding one message. False, with the method left unspecified, when it is malformed.
    virtual bool FromOSCBytes(QByteArrayView bytes, bool preserveFootprint) = 0;
    // Advances the cursor past the message.
    virtual bool FromOSCBytes(TOSCReader& bytes, bool preserveFootprint) = 0;
    // Builds from the descriptor, then takes the values from the bytes.
    virtual bool FromOSCBytes(QByteArrayView bytes, const TOSCMethodFootprint& footprint) = 0;

    virtual void FromFootprint(const TOSCMethodFootprint& footprint) = 0;
    virtual void FromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues) = 0;
    virtual void FromMethod(const IOSCMethod& method) = 0;

protected:
    ~IOSCMethod() = default;
};

// ---------------------------------------------------------------------------------------------
// Receivers

struct TOSCMethodCallback {
    Ref<IOSCMethod> Method;
    TOSCCallBack Callback;
};

struct IOSCMethodHandler {
    static constexpr QUuid IID = guid("{61D25730-0C69-461D-91AF-AA5E6DEA17EC}");
    // A received method matched the registered method at methodIndex: runs its callback, or the
    // default one.
    virtual void OSCMethodCallBack(IOSCServer* server, const Ref<IOSCMethod>& method, int methodIndex) = 0;

protected:
    ~IOSCMethodHandler() = default;
};

struct IOSCMethodReceiver : IOSCMethodHandler {
    static constexpr QUuid IID = guid("{FD1D8AD3-6719-49FA-9F02-B1793F4C3A83}");
    virtual Ref<IOSCMethod> OSCMethod(int index) const = 0;
    virtual int OSCMethodCount() const = 0;
    virtual TOSCCallBack OnCallBack() const = 0;
    virtual void SetOnCallBack(TOSCCallBack callback) = 0;
    // Ignored when a registered method is already compatible with the new one.
    virtual void AddOSCMethod(const Ref<IOSCMethod>& method, TOSCCallBack callback) = 0;
    virtual void AddOSCMethod(const TOSCMethodFootprint& method, TOSCCallBack callback) = 0;
    // Removes every registered method compatible with the given one.
    virtual void DeleteOSCMethod(const Ref<IOSCMethod>& method) = 0;
    virtual void DeleteOSCMethod(const TOSCMethodFootprint& method) = 0;
    // Delivers a received method to every registered method it matches, in registration order.
    // An exception in a callback is discarded and the other callbacks still run. Returns the
    // number of matches.
    virtual int DispatchOSCMethod(IOSCServer* server, const Ref<IOSCMethod>& received) = 0;

protected:
    ~IOSCMethodReceiver() = default;
};

struct IOSCMethodReceiverDefault : IOSCMethodReceiver {
    static constexpr QUuid IID = guid("{70B4BF71-827C-4B9F-83BE-E3538D52CA87}");

protected:
    ~IOSCMethodReceiverDefault() = default;
};

// ---------------------------------------------------------------------------------------------
// Index lists typed for an address wildcard ("*", "[1-3,5]", "7")

enum TOSCIndexListMode : uint8_t {
    ilUser,    // typed by the user: a bad number shows its message
    ilReceived // from a received message: bad text gives an empty list, quietly
};

// ---------------------------------------------------------------------------------------------
// The OSC tools' windows (the program fills their factory slots; without widgets they stay empty)

using TOSCMethodChanged = std::function<void(void* ASender)>;
using TOSCMethodsSave = std::function<void(void* ASender)>;
struct IOSCMethodListerForm;
using TOSCOnCanAddMethod = std::function<void(IOSCMethodListerForm* ASender, bool& ACanAdd, const Ref<IOSCMethod>& AMethod)>;

struct IOSCMethodEditorForm {
    static constexpr QUuid IID = guid("{2F43C78F-EBFF-4406-B477-E4604F187590}");
    virtual QWidget* Form() const = 0; // to be embedded by the caller
    virtual TOSCMethodChanged OnOSCMethodChanged() const = 0;
    virtual Ref<IOSCMethod> OSCMethod() const = 0;
    virtual void SetOSCMethod(const Ref<IOSCMethod>& AMethod) = 0;
    virtual void SetOnOSCMethodChanged(TOSCMethodChanged AEvent) = 0;
    virtual int OSCMethodsCount() const = 0;
    virtual const TOSCMethodFootprint* const* OSCMethodsList() const = 0;
    virtual void SetOSCMethods(const TOSCMethodFootprint* const* AOSCMethodsList, int AOSCMethodsCount) = 0;

protected:
    ~IOSCMethodEditorForm() = default;
};

struct IOSCMethodListerForm {
    static constexpr QUuid IID = guid("{C85ADC93-40B5-49F7-889A-41CED13C6282}");
    virtual void SetMethods(const std::vector<Ref<IOSCMethod>>& AMethods) = 0;
    virtual std::vector<Ref<IOSCMethod>> Methods() const = 0;
    virtual bool IsModified() const = 0;
    virtual void SetOnMethodsSave(TOSCMethodsSave AEvent) = 0;
    virtual TOSCMethodsSave OnMethodsSave() const = 0;
    virtual QString ListName() const = 0;
    virtual void SetListName(const QString& AName) = 0;
    virtual QWidget* Form() const = 0;
    virtual Ref<IOSCMethodEditorForm> OSCMethodsEditor() const = 0;
    virtual TOSCOnCanAddMethod OnCanAddMethod() const = 0;
    virtual void SetOnCanAddMethod(TOSCOnCanAddMethod AEvent) = 0;
    virtual void AddMethod(const Ref<IOSCMethod>& AMethod) = 0;
    virtual std::vector<Ref<IOSCMethod>> MethodsCopy() const = 0;

protected:
    ~IOSCMethodListerForm() = default;
};

// ---------------------------------------------------------------------------------------------
// Factory slots, filled by the implementing units; callers create through them.

struct TOSCSlots {
    TOSCMethodConstructor NewMethod;
    std::function<Ref<IOSCMethodReceiverDefault>(TKanduObject* controller)> NewReceiver;
    // Parses an index list; numbers outside [lowest, highest] are dropped.
    std::function<std::vector<int>(const QString& text, int lowest, int highest, TOSCIndexListMode mode)> ParseIndexList;
    // Shows a message to the user; the application replaces it (qWarning by default).
    std::function<void(const QString& message)> ShowMessage;
    // The tool windows.
    std::function<Ref<IOSCMethodEditorForm>()> NewMethodEditorForm;
    std::function<Ref<IOSCMethodListerForm>()> NewMethodListerForm;
    // Copying a method as ASCII text.
    QByteArray HexMarker = "0x";
    bool SerialFormat = false;
};
TOSCSlots& OSCSlots();

inline Ref<IOSCMethod> NewOSCMethod() { return OSCSlots().NewMethod(); }
inline Ref<IOSCMethodReceiverDefault> NewOSCMethodReceiver(TKanduObject* controller = nullptr)
{
    return OSCSlots().NewReceiver(controller);
}
inline std::vector<int> OSCParseIndexList(const QString& text, int lowest, int highest, TOSCIndexListMode mode = ilUser)
{
    return OSCSlots().ParseIndexList(text, lowest, highest, mode);
}
inline QByteArray OSCHexMarker() { return OSCSlots().HexMarker; }
inline void SetOSCHexMarker(const QByteArray& marker) { OSCSlots().HexMarker = marker; }
inline bool OSCSerialFormat() { return OSCSlots().SerialFormat; }
inline void SetOSCSerialFormat(bool on) { OSCSlots().SerialFormat = on; }

// The private clipboard format of a copied method ("OSC_METHOD"), as a MIME type string.
inline QString OSCMethodClipboardFormat()
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"OSC_METHOD\"");
}

// What copying a method puts on the clipboard: its XML form under OSCMethodClipboardFormat()
// and its ASCII form as plain text. The application hands both to its clipboard.
struct TOSCClipboardData {
    QByteArray xml;
    QByteArray text;
};
TOSCClipboardData OSCMethodToClipboard(const IOSCMethod& method);
// The method held by clipboard data of the private format; none when it does not hold one.
Ref<IOSCMethod> OSCMethodFromClipboard(const QByteArray& xml);
