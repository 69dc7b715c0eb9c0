#pragma once
// Channels: a device's numbered input and output signal paths, each with its name, meter
// level, hardware mute, gain and ordered list of processing blocks; the holder of a device's
// channels, and the holder that exchanges names with an OSC unit.

#include "instances/nh_intf.h"
#include "instances/nh_keys.h"
#include "osc/intf_osc.h"

#include <vector>

namespace OSCChannels {
// clang-format off
inline constexpr TOSCMethodFootprint SetInputName{"/in*/setName", "s", "Channels: Set Input Name", "Changes the name of an input", "NewName", "New name", "", "Channel", "Input Channel"};
inline constexpr TOSCMethodFootprint SetOutputName{"/out*/setName", "s", "Channels: Set Output Name", "Changes the name of an output", "NewName", "New name", "", "Channel", "Output Channel"};
inline constexpr TOSCMethodFootprint GetNames{"/ch/getNames", "", "Channels: Get All Names", "Asks for all the channels' names"};
// clang-format on
} // namespace OSCChannels

class TChannel : public TKanduObject, public IXMLEdit, public IChannel {
    KANDU_OBJECT("TChannel")

    // IXMLPersist / IXMLEdit
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;
    TClipboardFormat getClipBoardFormat() const override { return FClipboardFormat; }
    TClipboardFormat RenewClipboardFormat(const QString& name) override;

    // IChannel
    IGain* GetChGain() const override { return FGain; }
    int GetChannelBlocksCount() const override { return int(FBlocks.size()); }
    IInstance* getChannelBlocks(int index) const override;
    int GetChIndex() const override { return FIndex; }
    TChannelType GetChType() const override { return FType; }
    QString GetChName() const override { return FChName; }
    void SetChName(const QString& value) override;
    float GetChSignalLevel() const override { return FSignalLevel; }
    void SetChSignalLevel(float value) override { FSignalLevel = value; }
    bool GetChHasHWMute() const override { return FHasHWMute; }
    bool GetChHWMute() const override { return FHWMute; }
    void SetChHWMute(bool value) override { FHWMute = value; }
    IInstance* GetInstOwner() const override { return FInstOwner; }
    void AddBlock(IInstance* block) override;
    void DeleteBlock(IInstance* block) override;
    void Clear() override;

    QString DefaultName() const;

protected:
    TChannel(IInstance* owner, IGain* gain, int index, TChannelType type, bool hasHWMute);
    void BeforeDestruction() override;

private:
    std::vector<IInstance*> FBlocks;
    IGain* FGain = nullptr;
    int FIndex = 0;
    TChannelType FType = ctNone;
    QString FChName;
    float FSignalLevel = -100.0f;
    bool FHasHWMute = false;
    bool FHWMute = false;
    TClipboardFormat FClipboardFormat;
    IInstance* FInstOwner = nullptr;
};

class THasChannels : public TKanduObject, public IHasChannels, public IXMLPersist, public IKeyTable {
    KANDU_OBJECT("THasChannels")

    // IHasChannels
    Ref<IChannel> getOutputs(int index) const override;
    int GetNOutputs() const override { return int(FChannels.size()); }
    Ref<IChannel> getInputs(int index) const override;
    int GetNInputs() const override { return int(FInputChannels.size()); }
    Ref<IChannel> GetOthersChannel() const override { return FOthers; }
    Ref<IChannel> CreateChannel(IGain* gain, int index, TChannelType type, bool hasHWMute) override;

    // IXMLPersist: the channel names.
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;

    // IKeyTable: Input<k>.Name, Output<k>.Name.
    QStringList KeyList() const override;
    std::optional<TKeyKind> KeyKind(const QString& key) const override;
    std::optional<TKeyValue> KeyRead(const QString& key) const override;
    QString KeyCheck(const QString& key, const TKeyValue& value) const override;
    void KeyWrite(const TKeyPairs& pairs) override;

    IInstance* InstOwner() const { return FInstOwner; }

protected:
    THasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs);
    void AfterConstructionSafe() override;
    void BeforeDestruction() override;

    virtual void ChannelNameChanged(IChannel* channel) {}
    virtual void NamesRequested() {}

private:
    IChannel* ChannelOfKey(const QString& key) const;

    IInstance* FInstOwner = nullptr;
    Ref<IMsgServer> FOwnerServer;
    Ref<IChannel> FOthers;
    std::vector<Ref<IChannel>> FInputChannels;
    std::vector<Ref<IChannel>> FChannels;
};

class TOSCHasChannels : public THasChannels {
    KANDU_OBJECT("TOSCHasChannels")

    // Applies a received rename (1-based channel number text); numbers outside are ignored.
    void ReceiveName(IOSCServer* server, TChannelType type, const Ref<IOSCMethod>& method);

protected:
    TOSCHasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs);
    void AfterConstructionSafe() override;
    void ControllerConstructed() override;
    void ChannelNameChanged(IChannel* channel) override;
    void NamesRequested() override;

private:
    void RegisterReceivers();
    bool FRegistered = false;
};

// The channel holders, as members of controller's aggregate (the device).
Ref<IHasChannels> CreateHasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs);
Ref<IHasChannels> CreateOSCHasChannels(TKanduObject* controller, IInstance* owner, int nInputs, int nOutputs);

// The names of a holder into a node, and back.
void SaveChannelNames(IHasChannels& channels, const Ref<IXMLNode>& node);
void LoadChannelNames(IHasChannels& channels, const Ref<IXMLNode>& node);

// A channel as clipboard bytes, and such bytes loaded into a channel: parsed completely before
// the channel is touched, so bad data changes nothing (raises EXMLError).
QByteArray CopyChannelToBytes(IChannel& channel);
void PasteChannelFromBytes(IChannel& channel, const QByteArray& bytes);
