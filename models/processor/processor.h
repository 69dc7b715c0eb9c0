#pragma once
// Processor device models built from a table: the blocks (name, channel direction, creator and
// how their changes travel to and from the unit) and the channel lists. A model is one
// aggregate with its instance, canvas block, OSC device and channel holder; every block is an
// aggregate of its own whose instance is a child of the device's instance.

#include "devices/vexo_oscdevice.h"
#include "dsp/equ_sospool.h"
#include "instances/nh_channels.h"
#include "instances/nh_keys.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TProcessor;
class TProcessorPreset;
struct IGain;
struct IGains;
struct IMixer;
struct IFrequencyGenerator;
struct IEqualizer;
struct IXOver;
struct ILimiterCompressor;
struct IDelay;

// The constructors a processor builds its parts with: the instance layer's and one per block
// kind. Tests and other models may replace any of them.
struct TProcessorCreators {
    TCreateRec NHCreators;
    std::function<Ref<IGain>()> CreateGain;
    std::function<Ref<IGains>(const TCreateRec&)> CreateGains;
    std::function<Ref<IMixer>(const TCreateRec&, std::function<Ref<IGain>()>)> CreateMixer;
    std::function<Ref<IFrequencyGenerator>()> CreateFrequencyGen;
    std::function<Ref<IEqualizer>(const TCreateRec&, const std::function<Ref<IGain>()>&, const Ref<IFrequencyGenerator>&)>
        CreateEQ;
    std::function<Ref<IXOver>(const TCreateRec&, const Ref<IFrequencyGenerator>&)> CreateXOver;
    std::function<Ref<ILimiterCompressor>(bool allowLineal, const TCreateRec&)> CreateDynamic;
    std::function<Ref<IDelay>(const TCreateRec&, int max, int min)> CreateDelays;
};
// The program's own constructors.
const TProcessorCreators& DefaultProcessorCreators();

// What a block's connection needs from its device.
struct TProcessorContext {
    TProcessor* Processor = nullptr;
    IOSCMethodReceiverDefault* Receiver = nullptr;
    // Sends one built message (live flag set first), unless the device or block is loading.
    std::function<void(TKanduObject* block, const Ref<IOSCMethod>& method)> Send;
    // Registers a received form behind the model's receive gate for its address.
    void AddReceiver(const TOSCMethodFootprint& footprint, TOSCCallBack callback);
};

struct TProcessorBlock {
    // The instance name: the block's key path. Unique within the device.
    QString Name;
    // The channels the block sits on: every channel of that direction (index k to channel k),
    // or only channel Channel (from 0) for a block of one channel.
    TChannelType Direction = ctNone;
    int Channel = -1;
    // The device's section pool the block draws from (index into the table's pools), or none.
    int Pool = -1;
    std::function<Ref<TKanduObject>(const TProcessorCreators& creators)> Create;
    // Registers the block's change messages (build and send) and its receivers.
    std::function<void(TProcessorContext& context, TKanduObject* block)> Connect;
    // Every message that sets the block on the unit, in the unit's whole-preset order.
    std::function<std::vector<Ref<IOSCMethod>>(TKanduObject* block)> Whole;
};

// Which received forms a model applies only while its preset store is in live mode.
enum TReceiveGate { rgAlways, rgLiveOnly };
struct TProcessorReceive {
    QString Address; // a receiver address, wildcards as registered ("/out*/gain/value")
    TReceiveGate Gate = rgAlways;
};

// A lock-flag bit and the blocks it locks: whole names, or a prefix ending in '*'.
struct TProcessorLock {
    uint32_t Bit = 0;
    QString Text;
    QStringList Blocks;
};

// Two flag bits the unit keeps together (set both or neither).
struct TProcessorStorePair {
    uint32_t High = 0;
    uint32_t Low = 0;
    // The word with Low set exactly when High is.
    uint32_t Normalised(uint32_t flags) const
    {
        if (!High || !Low)
            return flags;
        return (flags & High) ? (flags | Low) : (flags & ~Low);
    }
};

// Level meters: a request sent every PeriodMs while connected, and the answer's form, which
// carries one level per channel (inputs first) and a mask of hardware mutes (bit per channel).
struct TProcessorMeters {
    const char* Request = nullptr;
    const char* Answer = nullptr;
    const char* AnswerTypes = nullptr;
    int PeriodMs = 150;
    explicit operator bool() const { return Request && Answer; }
};

struct TProcessorTable {
    QString TypeName;    // instance type name
    QString Description;
    int Inputs = 0;
    int Outputs = 0;
    std::vector<TProcessorBlock> Blocks;
    // Capacities of the device's section pools.
    std::vector<int> Pools;
    // Presets of the unit's own store (0: the model has no store; blocks sit under the device).
    int Presets = 0;
    // Receive gates of forms that only a live unit may apply; forms not listed always apply.
    std::vector<TProcessorReceive> Receive;
    // Block names in the order the whole preset goes to the unit.
    std::vector<QString> Push;
    std::vector<TProcessorLock> Locks;
    TProcessorStorePair StorePair;
    TProcessorMeters Meters;
    // Channels with hardware mutes.
    bool HardwareMutes = false;
    // The block whose pins carry the channels' names (a rename on either side renames the other).
    QString PinsNamedAfterChannels;
    // The model's editor form class (none: the generic processor's).
    TFormClass* Form = nullptr;
    // Clipboard formats of one input and one output channel (empty: the channels' defaults).
    QString InputClipboard;
    QString OutputClipboard;
    // The object the presets capture; none: the framework's own. Its clipboard format.
    std::function<Ref<TProcessorPreset>(const TProcessorCreators&, const Ref<IMsgServer>& owner)> CreateContent;
    QString PresetClipboardFormat;
};

// The description a processor model is built from.
using TProcessorModel = TProcessorTable;

// Standard table rows for the blocks of this library; device tables combine them.
namespace processor_rows {
// A gain stage of n channels; output stages send and receive the "/out" forms, input stages "/in".
TProcessorBlock Gains(const QString& name, TChannelType direction, int channels, bool master);
// A mixer of inputs x outputs on the output channels. With parity, a crosspoint starts muted
// when its output and input numbers differ in parity (odd outputs take input 1, even ones 2).
TProcessorBlock Mixer(const QString& name, int inputs, int outputs, bool parity = false);
// A delay block of n channels within min..max samples.
TProcessorBlock Delays(const QString& name, TChannelType direction, int channels, int min, int max);
// A parametric equalizer of n bands on one channel (from 0), drawing from a pool.
TProcessorBlock Equalizer(const QString& name, TChannelType direction, int channel, int bands, int pool);
// A one-way crossover on one output, drawing from a pool.
TProcessorBlock XOver(const QString& name, int channel, int filtersPerWay, int pool);
// A dynamics processor on one output.
TProcessorBlock Dynamics(const QString& name, int channel, bool allowLineal);
} // namespace processor_rows

struct IPreseteable;

// The part of a processor that its presets capture: the block instances under one preset
// instance, an aggregate of its own so that a snapshot holds the blocks and nothing else.
// Snapshots name its class; a model's own content class loads snapshots of this one and back.
class TProcessorPreset : public TKanduObject, public IXMLEdit {
    KANDU_OBJECT("TProcessorPreset")
public:
    void SaveToXML(const Ref<IXMLNode>&) override {}
    void LoadFromXML(const Ref<IXMLNode>&, const TVersion&) override {}
    TClipboardFormat getClipBoardFormat() const override { return FClipboardFormat; }
    TClipboardFormat RenewClipboardFormat(const QString& name) override { return FClipboardFormat = name; }
    IPresetInstance* Instance() const { return FInstance; }
    const Ref<IMsgServer>& MsgServer() const { return FMsgServer; }
    // The device whose blocks this holds; none once the device is gone.
    TProcessor* Owner() const { return FOwner; }
    TKanduObject* BlockByName(const QString& name) const;

protected:
    TProcessorPreset(const TProcessorCreators& creators, const Ref<IMsgServer>& ownerMsgServer);

private:
    friend class TProcessor;
    Ref<IMsgServer> FMsgServer;
    IPresetInstance* FInstance = nullptr;
    TProcessor* FOwner = nullptr;
    TClipboardFormat FClipboardFormat;
};

class TProcessor : public TKanduObject, public IXMLPersist {
    KANDU_OBJECT("TProcessor")

    // IXMLPersist: the device's own part is written by its members.
    void SaveToXML(const Ref<IXMLNode>&) override {}
    void LoadFromXML(const Ref<IXMLNode>&, const TVersion&) override {}

    IInstance* Instance() const { return FInstance; }
    TOSCDevice* Device() const { return FDevice; }
    IHasChannels* Channels() const { return FChannels; }
    int BlockCount() const { return int(FBlocks.size()); }
    TKanduObject* BlockObject(int index) const { return FBlocks[size_t(index)].get(); }
    IInstance* BlockInstance(int index) const;
    // The block of that instance name, or none.
    TKanduObject* BlockByName(const QString& name) const;
    const TProcessorTable& Table() const { return FTable; }
    ISOSPool* Pool(int index) const { return index >= 0 && index < int(FPools.size()) ? FPools[size_t(index)].get() : nullptr; }

    // Every message the device should send for a change: sent through the OSC device.
    bool SendBuilt(TKanduObject* block, const Ref<IOSCMethod>& method);

    // The unit's preset store (none for a model without presets) and its live mode (a model
    // without a store is always live).
    IPreseteable* Store() const { return FStore; }
    bool LiveMode() const;
    // The object every preset captures (none without a store).
    TProcessorPreset* Content() const { return FContent.get(); }
    // Whether a received form of that address may be applied now.
    bool Accepts(const char* address) const;

    // The whole preset in the model's push order, live flags set to the store's mode.
    std::vector<Ref<IOSCMethod>> WholePreset() const;
    // The addresses of a complete answer to a preset request: the whole preset less the
    // resets, which carry no value and are never answered.
    std::vector<QByteArray> AnswerAddresses() const;
    // Sends the whole preset through the OSC server, unpaced; false when nothing went out.
    bool SendWholePreset();

    // Lock flags as the unit reports them. A word whose paired store bits disagree is written
    // back normalised (once the running pass is over) and locks nothing until it returns.
    void ApplyLockFlags(uint32_t flags);
    uint32_t AppliedLockFlags() const { return FLockFlags; }
    // The lock row of a block, none when no bit covers it.
    const TProcessorLock* LockOf(const QString& blockName) const;

    // A meter answer: levels of every channel, inputs first, then the hardware-mute mask.
    void ApplyLevels(IOSCServer* server, const Ref<IOSCMethod>& method);
    // Sends the hardware mutes of the mask (levels zero); false when not sent.
    bool SendHardwareMutes(uint32_t mask);
    // Sends one meter request when the unit is connected.
    bool PollMeters();
    uint64_t MeterRequests() const { return FMeterRequests; }

protected:
    TProcessor(const TDevInfo& info, TProcessorTable table, const TProcessorCreators& creators = DefaultProcessorCreators());
    void BeforeDestruction() override;

private:
    void ConnectStore();
    void ConnectLocks();
    void ConnectMeters();
    void ConnectRenames();
    bool FRenaming = false;
    void OnConnectionChanged();

    TProcessorTable FTable;
    IPreseteable* FStore = nullptr;
    // A store found among the aggregate's members, and how many members there were then.
    mutable IPreseteable* FFoundStore = nullptr;
    mutable size_t FStoreSearchedAt = SIZE_MAX;
    Ref<TProcessorPreset> FContent;
    std::unique_ptr<QTimer> FLevelsTimer;
    uint64_t FMeterRequests = 0;
    uint32_t FLockFlags = 0;
    bool FInLocks = false;
    bool FLocksPending = false;
    uint32_t FPendingFlags = 0;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    Ref<IMsgServer> FMsgServer;
    IInstance* FInstance = nullptr;
    IInstBlock* FBlock = nullptr;
    IInstForm* FForm = nullptr;
    TOSCDevice* FDevice = nullptr;
    IHasChannels* FChannels = nullptr;
    std::vector<Ref<TKanduObject>> FBlocks;
    std::vector<Ref<ISOSPool>> FPools;
    TProcessorContext FContext;
};

TFormClass& ProcessorFormClass();

// The test processor (type 241, class "TTestProcessor"): 2 inputs, 6 outputs; registered only
// on request (tests, fuzzing, benchmarks, plandek-cli with PLANDEK_TEST_DEVICE_TYPES=1).
inline constexpr int TestProcessorType = 241;
const TProcessorTable& TestProcessorTable();
TDevInfo TestProcessorInfo();
Ref<TKanduObject> CreateTestProcessor();
void RegisterTestProcessorType();

// Registers a processor model's type with the device-type catalogue. Files name it by class:
// an element whose "SerialNumber" the device server already knows (a unit found on the
// network, of this type) loads into that device; any other gets a new model.
void RegisterProcessorType(const TDevInfo& info, std::function<Ref<TKanduObject>()> create, const QString& className);
