#pragma once
// The dynamics block ("Limiter / Compressor"): gate, optional linear region, compressor,
// limiter, output gain and times, with their mutual constraints (dsp/dynamics_rules.h), its XML
// form, its clipboard format and the one OSC message per output that carries all of it.

#include "dsp/dynamics_rules.h"
#include "dsp/gains.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

#include <functional>

inline constexpr QUuid MsgDynamicsChanged = guid("{00000005-0000-0001-0000-000000000000}");

struct ILimiterCompressor {
    static constexpr QUuid IID = guid("{6A2F0C83-1D4E-4B95-8E7A-3C9B5D1F2E60}");
    virtual void SetTAttack(float value) = 0;
    virtual float GetTAttack() const = 0;
    virtual void SetTRelease(float value) = 0;
    virtual float GetTRelease() const = 0;
    virtual void SetGain(float value) = 0;
    virtual float GetGain() const = 0;
    virtual void SetLim_Threshold(float value) = 0;
    virtual float GetLim_Threshold() const = 0;
    virtual void SetComp_Ratio(float value) = 0;
    virtual float GetComp_Ratio() const = 0;
    virtual void SetComp_Threshold(float value) = 0;
    virtual float GetComp_Threshold() const = 0;
    virtual void SetGateNoise_Enabled(bool value) = 0;
    virtual bool GetGateNoise_Enabled() const = 0;
    virtual void SetLimiter_Enabled(bool value) = 0;
    virtual bool GetLimiter_Enabled() const = 0;
    virtual void SetComp_Enabled(bool value) = 0;
    virtual bool GetComp_Enabled() const = 0;
    virtual void SetGateNoise_Ratio(float value) = 0;
    virtual float GetGateNoise_Ratio() const = 0;
    virtual bool GetLineal_Allow() const = 0;
    virtual void SetLineal_Enabled(bool value) = 0;
    virtual bool GetLineal_Enabled() const = 0;
    virtual void SetLineal_Threshold(float value) = 0;
    virtual float GetLineal_Threshold() const = 0;
    virtual float GetMaxLevel() const = 0;
    virtual TPointF getNextThreshold(int ACurrentThreshold) const = 0;

    // All values at once, as a file load does (the cross rules do not apply), then one
    // MsgDynamicsChanged when anything changed.
    virtual void LoadValues(const TDynamicsValues& values) = 0;
    virtual TDynamicsValues GetValues() const = 0;
    // The chart's drags: the gate handle to input x, a threshold handle to output y.
    virtual void DragGate(float x) = 0;

protected:
    ~ILimiterCompressor() = default;
};

class TDynamic : public TBlockBase, public IXMLEdit, public ILimiterCompressor, public IKeyTable {
    KANDU_OBJECT("TDynamic")

public:
    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;
    // IXMLEdit
    TClipboardFormat getClipBoardFormat() const override { return FClipboardFormat; }
    TClipboardFormat RenewClipboardFormat(const QString& name) override;

    // ILimiterCompressor
    void SetTAttack(float value) override;
    float GetTAttack() const override { return FModel.Values().TAttack; }
    void SetTRelease(float value) override;
    float GetTRelease() const override { return FModel.Values().TRelease; }
    void SetGain(float value) override;
    float GetGain() const override { return FModel.Values().Gain; }
    void SetLim_Threshold(float value) override;
    float GetLim_Threshold() const override { return FModel.Values().LimThreshold; }
    void SetComp_Ratio(float value) override;
    float GetComp_Ratio() const override { return FModel.Values().CompRatio; }
    void SetComp_Threshold(float value) override;
    float GetComp_Threshold() const override { return FModel.Values().CompThreshold; }
    void SetGateNoise_Enabled(bool value) override;
    bool GetGateNoise_Enabled() const override { return FModel.Values().GateNoiseEnabled; }
    void SetLimiter_Enabled(bool value) override;
    bool GetLimiter_Enabled() const override { return FModel.Values().LimiterEnabled; }
    void SetComp_Enabled(bool value) override;
    bool GetComp_Enabled() const override { return FModel.Values().CompressorEnabled; }
    void SetGateNoise_Ratio(float value) override;
    float GetGateNoise_Ratio() const override { return FModel.Values().GateNoiseRatio; }
    bool GetLineal_Allow() const override { return FModel.Values().LinealAllow; }
    void SetLineal_Enabled(bool value) override;
    bool GetLineal_Enabled() const override { return FModel.Values().LinealEnabled; }
    void SetLineal_Threshold(float value) override;
    float GetLineal_Threshold() const override { return FModel.Values().LinealThreshold; }
    float GetMaxLevel() const override { return FModel.MaxLevel(); }
    TPointF getNextThreshold(int k) const override;
    void LoadValues(const TDynamicsValues& values) override;
    TDynamicsValues GetValues() const override { return FModel.Values(); }
    void DragGate(float x) override;

    // IKeyTable: the XML attributes but "LinealAllow"; the linear ones only where allowed.
    // Values written through the setters, in the order given.
    QStringList KeyList() const override;
    std::optional<TKeyKind> KeyKind(const QString& key) const override;
    std::optional<TKeyValue> KeyRead(const QString& key) const override;
    QString KeyCheck(const QString& key, const TKeyValue& value) const override;
    void KeyWrite(const TKeyPairs& pairs) override;
    // The same keys stored together as a load does, so that restoring earlier values is not
    // bent by the cross rules.
    void KeyLoad(const TKeyPairs& pairs);
    void KeyRestore(const TKeyPairs& pairs) override { KeyLoad(pairs); }
    // The block is one item: a switch or threshold may move the others.
    QStringList KeyItemKeys(const QString&) const override { return KeyList(); }

protected:
    TDynamic(bool allowLineal, const TCreateRec& creators);

private:
    void Changed(bool changed);
    TDynamicsModel FModel;
    TClipboardFormat FClipboardFormat = QStringLiteral("CF_DYNAMICS");
};

TFormClass& LimiterCompressorFormClass();
Ref<ILimiterCompressor> _CreateLimiterCompressor(bool AAllowLineal, const TCreateRec& ANHCreators);

namespace OSCDynamics {
// clang-format off
inline constexpr TOSCMethodFootprint OutSent{"/out*/dynamic", "TffffffffffffFFFF", "Limiter/Compressor", "Set compressor data (WARNING: THIS METHOD SHOULD NOT BE USED WITHOUT KNOWING WHAT ARE YOU DOING!!!)", "Live;Attack Time;Release Time;Gain;Gate Noise Ratio;Lineal Threshold;Compression Ratio;Compression Threshold;Limiter Threshold;Box Impedance;Box Power;Amplifier Power;Amplifier Gain;Enable Gate Noise;Enable Lineal;Enable Compression;Enable Limiter", "Live or Edit;Attack Time;Release Time;Gain;Gate Noise Ratio;Lineal Threshold;Compression Ratio;Compression Threshold;Limiter Threshold;Box Impedance;Box Power;Amplifier Power;Amplifier Gain;Enable Gate Noise;Enable Lineal;Enable Compression;Enable Limiter", "oh;m;m;m;m;m;m;m;m;m;m;m;m;m;m;m;m", "Output", "Output Channel"};
inline constexpr TOSCMethodFootprint Out{"/out*/dynamic", "ffffffffffffFFFF", "Limiter/Compressor", "Set compressor data (WARNING: THIS METHOD SHOULD NOT BE USED WITHOUT KNOWING WHAT ARE YOU DOING!!!)", "Attack Time;Release Time;Gain;Gate Noise Ratio;Lineal Threshold;Compression Ratio;Compression Threshold;Limiter Threshold;Box Impedance;Box Power;Amplifier Power;Amplifier Gain;Enable Gate Noise;Enable Lineal;Enable Compression;Enable Limiter", "Attack Time;Release Time;Gain;Gate Noise Ratio;Lineal Threshold;Compression Ratio;Compression Threshold;Limiter Threshold;Box Impedance;Box Power;Amplifier Power;Amplifier Gain;Enable Gate Noise;Enable Lineal;Enable Compression;Enable Limiter", "", "Output", "Output Channel"};
// clang-format on
} // namespace OSCDynamics

// The block of output index (from 0), none when there is none.
using TDynamicsOfOutput = std::function<ILimiterCompressor*(int index)>;

// The sent message of an output (index from 0), live flag true.
Ref<IOSCMethod> BuildDynamics(const ILimiterCompressor& block, int index);
// Applies a received message to every output it names within 1..count, as a load of the whole
// set (one MsgDynamicsChanged per block); messages with a non-finite value are ignored.
void ReceiveDynamics(const TDynamicsOfOutput& blocks, int count, IOSCServer* server, const Ref<IOSCMethod>& method);
void AddDynamicsReceiver(IOSCMethodReceiver& receiver, TDynamicsOfOutput blocks, std::function<int()> count);
