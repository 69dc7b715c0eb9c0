/*
 * Declares the matrix mixer's interface and its notification ids. It also declares the TMixer
 * block, which implements that interface together with XML persistence, per-channel persistence
 * and a key table. The OSC footprints and functions for crosspoint messages are here too. Callers
 * create mixers through CreateMixer and reach them through IMixer, and received OSC passes from
 * AddMixerReceivers to ReceiveMixerGain.
 */
#pragma once
// The matrix mixer: every output is the sum of all inputs, each through its own crosspoint gain,
// with an optional master gain; and its OSC commands.

#include "dsp/gains_osc.h"

// These three notifications carry only the mixer's root object as payload.
inline constexpr QUuid MsgMixerMasterChanged = guid("{00000002-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgMixerStereoModeChanged = guid("{00000002-0000-0002-0000-000000000000}");
inline constexpr QUuid MsgMixerSizeChanged = guid("{00000002-0000-0003-0000-000000000000}");
// The mixer, the crosspoint, output index, input index (both -1 for the master).
inline constexpr QUuid MsgMixerGainChanged = guid("{00000002-0000-0004-0000-000000000000}");

// The interface callers use; its output and input indices are 0-based.
struct IMixer {
    static constexpr QUuid IID = guid("{B5E1C7A3-4D29-4F86-9C13-7A2E5F8B0D59}");
    virtual int GetNInputs() const = 0;
    virtual void SetNInputs(int value) = 0;
    virtual int GetNOutputs() const = 0;
    virtual void SetNOutputs(int value) = 0;
    virtual bool GetHasMaster() const = 0;
    virtual void SetHasMaster(bool value) = 0;
    // Returns the master gain even while GetHasMaster is false.
    virtual IGain* GetMaster() const = 0;
    // None outside the matrix.
    virtual IGain* getOutputChannels(int output, int input) const = 0;
    virtual TStereoMode GetStereoMode() const = 0;
    virtual void SetStereoMode(TStereoMode value) = 0;

protected:
    // Protected and non-virtual, so a mixer cannot be deleted through an IMixer pointer.
    ~IMixer() = default;
};

class TMixer : public TBlockBase, public IXMLPersist, public IChanneledInstance, public IMixer, public IKeyTable {
    KANDU_OBJECT("TMixer")

    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;

    // Output channels only: the row's crosspoints.
    void SaveChannelToXML(const Ref<IXMLNode>& node, int index, TChannelType type) override;
    void LoadChannelFromXML(const Ref<IXMLNode>& node, int index, const TVersion& version, TChannelType type) override;

    int GetNInputs() const override { return FNInputs; }
    void SetNInputs(int value) override;
    int GetNOutputs() const override { return FNOutputs; }
    void SetNOutputs(int value) override;
    bool GetHasMaster() const override { return FHaveMaster; }
    void SetHasMaster(bool value) override;
    IGain* GetMaster() const override { return FMaster.get(); }
    IGain* getOutputChannels(int output, int input) const override;
    TStereoMode GetStereoMode() const override { return FMode; }
    void SetStereoMode(TStereoMode value) override;

    // IKeyTable: Out<o>.In<i>.Value|Mute|Invert, Master.Value|Mute with a master.
    QStringList KeyList() const override;
    std::optional<TKeyKind> KeyKind(const QString& key) const override;
    std::optional<TKeyValue> KeyRead(const QString& key) const override;
    QString KeyCheck(const QString& key, const TKeyValue& value) const override;
    void KeyWrite(const TKeyPairs& pairs) override;

protected:
    // Protected: instances come from CreateMixer or from the XML registration, both through
    // New<TMixer>.
    TMixer(const TCreateRec& creators, TCreateGainFn gainCreator);
    void BeforeDestruction() override;

private:
    Ref<IGain> NewCrosspoint();
    void CrosspointChanged(IGain* gain);
    IGain* GainOfItem(const QString& item) const;

    // Makes the master and every crosspoint.
    TCreateGainFn FGainsCreator;
    bool FHaveMaster = false;
    // Created once in the constructor and kept for the mixer's life. FHaveMaster only decides
    // whether it is saved, loaded and exposed through keys.
    Ref<IGain> FMaster;
    // Indexed [output][input]: FNOutputs rows, each FNInputs cells wide.
    std::vector<std::vector<Ref<IGain>>> FGains;
    TStereoMode FMode = smMono;
    // Kept equal to the grid's dimensions and to the block's channel counts.
    int FNInputs = 0;
    int FNOutputs = 0;
};

TFormClass& MixerFormClass();
Ref<IMixer> CreateMixer(const TCreateRec& creators, TCreateGainFn gainCreator = CreateGain);

namespace OSCMixer {
// clang-format off
inline constexpr TOSCMethodFootprint Sent{"/out*/matrix/in*", "TfFF", "Mixer", "Set mixer levels", "Live;Value;Muted;Inverted", "Live or Edit;Channel's value (in dBs);Mute channel; Invert channel", "oh;m;m;m", "Output;Input", "Output Channel;Input Channel"};
// The received full form: like Sent but without the leading live flag, so value, mute and invert
// are parameters 0 to 2. The wildcards fill in output first, then input.
inline constexpr TOSCMethodFootprint Full{"/out*/matrix/in*", "fFF", "Mixer", "Set mixer levels", "Value;Muted;Inverted", "Channel's value (in dBs);Mute channel; Invert channel", "", "Output;Input", "Output Channel;Input Channel"};
inline constexpr TOSCMethodFootprint Mute{"/out*/matrix/in*/mute", "T", "Mixer: Mute", "Mute / Unmute channel", "Muted", "Channel's mute status", "", "Output;Input", "Output Channel;Input Channel"};
inline constexpr TOSCMethodFootprint Value{"/out*/matrix/in*/value", "f", "Mixer: Value", "Set channel value", "Value", "Channel's value (dB)", "", "Output;Input", "Output Channel;Input Channel"};
inline constexpr TOSCMethodFootprint Fade{"/out*/matrix/in*/fade", "f", "Mixer: Mute with Fade", "Mute / Unmute channel with fade", "Muted", "Channel's mute status (1 or 0)", "", "Output;Input", "Output Channel;Input Channel"};
inline constexpr TOSCMethodFootprint Inc{"/out*/matrix/in*/inc", "f", "Mixer: Increment", "Increment or decrement channel's value", "Value", "Increment in dBs (negative for decrement)", "", "Output;Input", "Output Channel;Input Channel"};
// clang-format on
} // namespace OSCMixer

// The sent crosspoint message (0-based output and input), live flag true; none outside.
Ref<IOSCMethod> BuildMixerGain(const IMixer& mixer, int output, int input);
// Applies a received Full, Value or Mute message to every crosspoint its wildcards name, with
// transmission off meanwhile.
void ReceiveMixerGain(IMixer& mixer, IOSCServer* server, const Ref<IOSCMethod>& method, TGainMessage kind);
// Registers the Full, Value and Mute forms. The mixer must outlive the receiver's use of them.
void AddMixerReceivers(IOSCMethodReceiver& receiver, IMixer* mixer);
