#pragma once
// Gains: one level control (linear factor kept, shown in dB, with mute and polarity), and the
// gain-stage block of a device (one gain per channel and an optional master).

#include "instances/nh_intf.h"
#include "instances/nh_keys.h"

#include <QVarLengthArray>

#include <functional>
#include <vector>

enum TStereoMode { smMono = 0, smStereo = 1, smDual = 2 };

inline constexpr QUuid MsgGainsMasterChanged = guid("{00000001-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgGainsStereoModeChanged = guid("{00000001-0000-0002-0000-000000000000}");
inline constexpr QUuid MsgGainsChannelsChanged = guid("{00000001-0000-0003-0000-000000000000}");
// The gains, the changed gain, its channel index (-1 for the master).
inline constexpr QUuid MsgGainChanged = guid("{00000001-0000-0004-0000-000000000000}");

// Channel counts a block accepts; counts outside change nothing.
inline constexpr int MaxBlockChannels = 256;

struct IGain;
using TChangedGain = std::function<void(IGain* gain)>;

struct IGain : IFreqChanger {
    static constexpr QUuid IID = guid("{1E6A4C92-5B3D-4F70-8C21-9D7E0A4B6C13}");
    virtual float GetValue() const = 0;
    virtual float GetValueDB() const = 0;
    virtual bool GetMute() const = 0;
    virtual bool GetInvert() const = 0;
    // Negative or non-finite values are ignored.
    virtual void SetValue(float value) = 0;
    // NaN and +inf are ignored; -inf gives a silent gain.
    virtual void SetValueDB(float value) = 0;
    virtual void SetMute(bool value) = 0;
    virtual void SetInvert(bool value) = 0;
    virtual TChangedGain GetOnChanged() const = 0;
    virtual void SetOnChanged(TChangedGain value) = 0;
    virtual bool GetCanInvert() const = 0;
    virtual void SetCanInvert(bool value) = 0;
    virtual float CalcValueDB() const = 0;
    virtual float CalcValue() const = 0;
    virtual void Assign(const IGain& other) = 0;

protected:
    ~IGain() = default;
};

struct IGains : IFreqChanger {
    static constexpr QUuid IID = guid("{7F2B9E05-C64A-4D18-A3E7-2B5C8D1F9E24}");
    virtual int GetNChannels() const = 0;
    virtual void SetNChannels(int value) = 0;
    virtual bool GetHasMaster() const = 0;
    virtual void SetHasMaster(bool value) = 0;
    virtual IGain* GetMaster() const = 0;
    // None outside 0..NChannels-1.
    virtual IGain* getChannels(int index) const = 0;
    virtual TStereoMode GetStereoMode() const = 0;
    virtual void SetStereoMode(TStereoMode value) = 0;

protected:
    ~IGains() = default;
};

// Same dB value, mute, can-invert and invert.
bool GainsEqual(const IGain& a, const IGain& b);

// The dB of a linear single, as files and messages carry it.
float GainLinToDB(float value);
// The linear factor of a finite dB value (no bounds: may be 0 or infinite).
float GainDBToLin(float value);

class TGain : public TKanduObject, public IXMLPersist, public IGain {
    KANDU_OBJECT("TGain")

    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;

    // IFreqChanger
    float GetGainDB(int) const override { return GetValueDB(); }

    // IGain
    float GetValue() const override { return FValue; }
    float GetValueDB() const override { return GainLinToDB(FValue); }
    bool GetMute() const override { return FMute; }
    bool GetInvert() const override { return FInvert; }
    void SetValue(float value) override;
    void SetValueDB(float value) override;
    void SetMute(bool value) override;
    void SetInvert(bool value) override;
    TChangedGain GetOnChanged() const override { return FOnChanged; }
    void SetOnChanged(TChangedGain value) override { FOnChanged = std::move(value); }
    bool GetCanInvert() const override { return FCanInvert; }
    void SetCanInvert(bool value) override;
    float CalcValueDB() const override { return GainLinToDB(CalcValue()); }
    float CalcValue() const override;
    void Assign(const IGain& other) override;

protected:
    TGain() = default;

private:
    void Changed();
    bool FCanInvert = true;
    bool FInvert = false;
    bool FMute = false;
    TChangedGain FOnChanged;
    float FValue = 1.0f;
    bool FChanged = false;
    int FUpdating = 0;
};

Ref<IGain> CreateGain();
using TCreateGainFn = std::function<Ref<IGain>()>;

// The common members of every processing block: its own message server, instance, editor form
// holder and canvas block, made through the creator record.
class TBlockBase : public TKanduObject {
public:
    IInstance* Instance() const { return FInstance; }
    IInstBlock* Block() const { return FBlock; }
    const Ref<IMsgServer>& MsgServer() const { return FMsgServer; }
    bool Locked() const { return FInstance && FInstance->GetIsLocked(); }
    bool Loading() { return RootStatus() & ioLoading; }

protected:
    TBlockBase(const TCreateRec& creators, const TFormClass& formClass);
    void Notify(const QUuid& type, const TMsgParams& params);
    void Modified();

    Ref<IMsgServer> FMsgServer;
    IInstance* FInstance = nullptr;
    IInstForm* FForm = nullptr;
    IInstBlock* FBlock = nullptr;
};

class TGains : public TBlockBase, public IXMLPersist, public IChanneledInstance, public IGains, public IKeyTable {
    KANDU_OBJECT("TGains")

    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;

    // IChanneledInstance
    void SaveChannelToXML(const Ref<IXMLNode>& node, int index, TChannelType type) override;
    void LoadChannelFromXML(const Ref<IXMLNode>& node, int index, const TVersion& version, TChannelType type) override;

    // IFreqChanger
    float GetGainDB(int index) const override;

    // IGains
    int GetNChannels() const override { return int(FGains.size()); }
    void SetNChannels(int value) override;
    bool GetHasMaster() const override { return FHaveMaster; }
    void SetHasMaster(bool value) override;
    IGain* GetMaster() const override { return FMaster.get(); }
    IGain* getChannels(int index) const override;
    TStereoMode GetStereoMode() const override { return FMode; }
    void SetStereoMode(TStereoMode value) override;

    // IKeyTable: Gain<k>.Value|Mute|Invert, Master.Value|Mute with a master.
    QStringList KeyList() const override;
    std::optional<TKeyKind> KeyKind(const QString& key) const override;
    std::optional<TKeyValue> KeyRead(const QString& key) const override;
    QString KeyCheck(const QString& key, const TKeyValue& value) const override;
    void KeyWrite(const TKeyPairs& pairs) override;
    QStringList KeyItemKeys(const QString& item) const override;
    void KeyReadItem(const QString& item, TKeyPairs& out) const override;

protected:
    explicit TGains(const TCreateRec& creators);
    void BeforeDestruction() override;

private:
    Ref<IGain> NewChannelGain();
    void GainChanged(IGain* gain);
    IGain* GainOfItem(QStringView item) const;
    IGain* Split(const QString& key, QStringView& field) const;
    // The listed keys of a gain's item; the texts are made once per item.
    const QStringList& ItemKeys(IGain* gain) const;

    bool FHaveMaster = false;
    Ref<IGain> FMaster;
    std::vector<Ref<IGain>> FGains;
    TStereoMode FMode = smMono;
    mutable std::vector<QStringList> FItemKeys; // by channel index
    mutable QStringList FMasterKeys;
};

// The form class slot of the gain stage (the application fills it).
TFormClass& GainFormClass();
Ref<IGains> CreateGains(const TCreateRec& creators);

// Key helpers for gain-like items (Value|Mute|Invert), shared by the gain stage and the mixer.
namespace gainkeys {
std::optional<TKeyKind> Kind(QStringView field, bool canInvert);
std::optional<TKeyValue> Read(const IGain& gain, QStringView field);
QString Check(QStringView field, const TKeyValue& value, bool canInvert);
// Applies the fields given for one gain at once (through Assign).
void Write(IGain& gain, const std::vector<std::pair<QString, TKeyValue>>& fields);
// The same over fields and values seen in place (valid for the call).
using TFieldViews = QVarLengthArray<std::pair<QStringView, const TKeyValue*>, 4>;
void Write(IGain& gain, const TFieldViews& fields);
} // namespace gainkeys
