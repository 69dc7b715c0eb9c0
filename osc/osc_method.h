#pragma once
// OSC method objects (one message with its descriptor knowledge) and the default receiver that
// matches received messages against registered methods and runs their callbacks.

#include "osc/intf_osc.h"
#include "osc/osc_parameter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TOSCMethod final : public TKanduObject, public IOSCMethod {
    KANDU_OBJECT("TOSCMethod")

    QString OSCMethodDescription() const override { return FMethodDescription; }
    QString OSCMethodName() const override { return FMethodName; }
    int OSCParameterCount() const override { return int(FParameters.size()); }

    QByteArray OSCMethodAddress() const override;
    QByteArray OSCMethodAddressUnresolved() const override { return FMethodAddress; }
    void SetOSCMethodAddressUnresolved(const QByteArray& address) override;

    Ref<IOSCParameter> OSCParameters(int index) const override;
    Ref<IOSCParameter> OSCParametersS(const QString& name) const override;

    int OSCNameParametersCountTx() const override { return int(FNameParametersTxName.size()); }
    QString OSCNameParametersDescriptionTx(int index) const override { return FNameParametersTxDesc.value(index); }
    QString OSCNameParametersNameTx(int index) const override { return FNameParametersTxName.value(index); }
    QString OSCNameParametersValueTx(int index) const override { return FNameParametersTxValue.value(index); }
    void SetOSCNameParametersValueTx(int index, const QString& value) override;

    bool PadBlobs() const override { return FPadBlobs; }
    void SetPadBlobs(bool pad) override { FPadBlobs = pad; }
    void* Solver() const override { return FSolver; }
    void SetSolver(void* solver) override;
    bool LocalFeedback() const override { return FLocalFeedback; }
    void SetLocalFeedback(bool on) override { FLocalFeedback = on; }

    QString getNameParametersRx(const TOSCMethodFootprint& footprint, int index) const override;

    Ref<IOSCParameter> OSCCreateParameter() override;
    Ref<IOSCParameter> OSCCreateParameter(TOSCParameterType type) override;
    void OSCDestroyParameter(const Ref<IOSCParameter>& parameter) override;
    void OSCDestroyParameter(int index) override;
    void OSCParametersClear() override { FParameters.clear(); }

    bool IsCompatible(const IOSCMethod& method) const override;
    bool IsCompatible(const TOSCMethodFootprint& footprint) const override;

    QByteArray AsOSCBytes() const override;
    void AppendOSCBytes(QByteArray& out) const override;
    QByteArray AsASCIIString(const QByteArray& hexMarker) const override;
    QString ToString() const override;

    void DeleteHiddenParameters() override;

    void SaveToXML(const Ref<IXMLNode>& ANode) const override;
    void LoadFromXML(const Ref<IXMLNode>& ANode) override;

    bool FromOSCBytes(QByteArrayView bytes, bool preserveFootprint) override;
    bool FromOSCBytes(TOSCReader& bytes, bool preserveFootprint) override;
    bool FromOSCBytes(QByteArrayView bytes, const TOSCMethodFootprint& footprint) override;

    void FromFootprint(const TOSCMethodFootprint& footprint) override;
    void FromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues) override;
    void FromMethod(const IOSCMethod& method) override;

    bool CanResolveAddr() const { return FCanResolveAddr; }
    void SetCanResolveAddr(bool on)
    {
        FCanResolveAddr = on;
        FResolvedValid = false;
    }
    // The message with its 4-byte size in front, as a bundle element.
    void AppendBundleElement(QByteArray& out) const { append(out, true); }
    // The argument type letters, in order ("TfFF").
    QByteArray TypeTags() const;
    // Parameter index without a counted reference (the method keeps it); null when out of range.
    TOSCParameter* Parameter(int index) const
    {
        return index >= 0 && size_t(index) < FParameters.size() ? FParameters[size_t(index)].get() : nullptr;
    }
    // An independent copy of everything (parameters cloned), without the XML round trip of
    // FromMethod; pad-blobs, local feedback and solver included.
    Ref<TOSCMethod> Clone() const;

protected:
    TOSCMethod() = default;
    // Makes a method nobody else holds what Clone() of proto gives, with nameValues set as
    // OSCMethodFromFootprint sets them, keeping its own buffers; false (nothing changed) when
    // it or one of its parameters is held elsewhere or its state is not a plain one.
    bool ReuseAs(const TOSCMethod& proto, const QStringList& nameValues);
    // A copy of every field but the parameters (the Kandu object's own state starts afresh), for Clone.
    struct TCopy {};
    TOSCMethod(const TOSCMethod& o, TCopy)
        : FCanResolveAddr(o.FCanResolveAddr), FMethodAddress(o.FMethodAddress), FMethodName(o.FMethodName),
          FMethodDescription(o.FMethodDescription), FPadBlobs(o.FPadBlobs),
          FNameParametersTxName(o.FNameParametersTxName), FNameParametersTxValue(o.FNameParametersTxValue),
          FNameParametersTxDesc(o.FNameParametersTxDesc), FSolver(o.FSolver), FLocalFeedback(o.FLocalFeedback),
          FResolved(o.FResolved), FResolvedValid(o.FResolvedValid)
    {
    }

private:
    void append(QByteArray& out, bool sizePrefix) const;
    TOSCParameter* createParameter();
    void extractNameValues(QByteArrayView address);
    const QByteArray& resolvedAddress() const;
    void addressChanged() { FResolvedValid = false; }
    friend class TOSCMethodReceiverDefault;
    friend Ref<TOSCMethod> OSCMethodObjectFromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues);

    bool FCanResolveAddr = false;
    QByteArray FMethodAddress;
    QString FMethodName;
    QString FMethodDescription;
    bool FPadBlobs = false;
    std::vector<Ref<TOSCParameter>> FParameters;
    QStringList FNameParametersTxName;
    QStringList FNameParametersTxValue;
    QStringList FNameParametersTxDesc;
    void* FSolver = nullptr;
    bool FLocalFeedback = false;
    // The resolved address, kept until the pattern or a name value changes.
    mutable QByteArray FResolved;
    mutable bool FResolvedValid = false;
};

class TOSCMethodReceiverDefault : public TKanduObject, public IOSCMethodReceiverDefault {
    KANDU_OBJECT("TOSCMethodReceiverDefault")

    void OSCMethodCallBack(IOSCServer* server, const Ref<IOSCMethod>& method, int methodIndex) override;
    Ref<IOSCMethod> OSCMethod(int index) const override;
    int OSCMethodCount() const override { return int(FMethodsList.size()); }
    TOSCCallBack OnCallBack() const override { return FOnCallBack; }
    void SetOnCallBack(TOSCCallBack callback) override { FOnCallBack = std::move(callback); }
    void AddOSCMethod(const Ref<IOSCMethod>& method, TOSCCallBack callback) override;
    void AddOSCMethod(const TOSCMethodFootprint& method, TOSCCallBack callback) override;
    void DeleteOSCMethod(const Ref<IOSCMethod>& method) override;
    void DeleteOSCMethod(const TOSCMethodFootprint& method) override;
    int DispatchOSCMethod(IOSCServer* server, const Ref<IOSCMethod>& received) override;

    // Distinct received forms (address and type letters) whose matches are kept; past this
    // many the cache starts afresh, so a peer sending ever-new addresses cannot grow it.
    static constexpr size_t MatchCacheLimit = 4096;
    size_t MatchCacheSize() const { return FMatchCache.size(); }

protected:
    explicit TOSCMethodReceiverDefault(TKanduObject* controller = nullptr) : TKanduObject(controller) {}
    void BeforeDestruction() override;

private:
    using Entry = std::shared_ptr<TOSCMethodCallback>;
    const std::vector<int>& matches(const IOSCMethod& received);
    void changed() { FMatchCache.clear(); }

    std::vector<Entry> FMethodsList;
    TOSCCallBack FOnCallBack;

    // Received address and type letters -> indices of the registered methods they match.
    // A stream of unit messages repeats a few addresses, so most lookups hit.
    struct StringHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::vector<int>, StringHash, std::equal_to<>> FMatchCache;
    std::string FKey;
};

// The segment-wise address matcher of IsCompatible (symmetric; "*" and the first "?").
bool OSCAddressMatch(QByteArrayView a, QByteArrayView b);
bool OSCSegmentMatch(QByteArrayView a, QByteArrayView b);

// A new method as FromFootprint(footprint, nameValues) makes it, cloned from a prototype parsed
// once per descriptor. The descriptor's texts must be program constants: the prototype is found
// again by their addresses.
Ref<IOSCMethod> OSCMethodFromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues);
// The same as the method object itself, for builders that fill its parameters.
Ref<TOSCMethod> OSCMethodObjectFromFootprint(const TOSCMethodFootprint& footprint, const QStringList& nameValues);

// Decodes every message of a packet (bundles flattened in order) into new methods. False when
// anything was dropped; the messages that decoded are still appended.
bool OSCDecodePacket(QByteArrayView packet, std::vector<Ref<IOSCMethod>>& out);
