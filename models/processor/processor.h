#pragma once
// Processor device models built from a table: the blocks (name, channel direction, creator and
// how their changes travel to and from the unit) and the channel lists. A model is one
// aggregate with its instance, canvas block, OSC device and channel holder; every block is an
// aggregate of its own whose instance is a child of the device's instance.

#include "devices/vexo_oscdevice.h"
#include "dsp/equ_sospool.h"
#include "instances/nh_channels.h"
#include "instances/nh_keys.h"

#include <functional>
#include <vector>

class TProcessor;

// What a block's connection needs from its device.
struct TProcessorContext {
    TProcessor* Processor = nullptr;
    IOSCMethodReceiverDefault* Receiver = nullptr;
    // Sends one built message (live flag set first), unless the device or block is loading.
    std::function<void(TKanduObject* block, const Ref<IOSCMethod>& method)> Send;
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
    std::function<Ref<TKanduObject>(const TCreateRec& creators)> Create;
    // Registers the block's change messages (build and send) and its receivers.
    std::function<void(TProcessorContext& context, TKanduObject* block)> Connect;
};

struct TProcessorTable {
    QString TypeName;    // instance type name
    QString Description;
    int Inputs = 0;
    int Outputs = 0;
    std::vector<TProcessorBlock> Blocks;
    // Capacities of the device's section pools.
    std::vector<int> Pools;
};

// Standard table rows for the blocks of this library; device tables combine them.
namespace processor_rows {
// A gain stage of n channels; output stages send and receive the "/out" forms, input stages "/in".
TProcessorBlock Gains(const QString& name, TChannelType direction, int channels, bool master);
// A mixer of inputs x outputs on the output channels.
TProcessorBlock Mixer(const QString& name, int inputs, int outputs);
// A delay block of n channels within min..max samples.
TProcessorBlock Delays(const QString& name, TChannelType direction, int channels, int min, int max);
// A parametric equalizer of n bands on one channel (from 0), drawing from a pool.
TProcessorBlock Equalizer(const QString& name, TChannelType direction, int channel, int bands, int pool);
// A one-way crossover on one output, drawing from a pool.
TProcessorBlock XOver(const QString& name, int channel, int filtersPerWay, int pool);
// A dynamics processor on one output.
TProcessorBlock Dynamics(const QString& name, int channel, bool allowLineal);
} // namespace processor_rows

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

protected:
    TProcessor(const TDevInfo& info, TProcessorTable table);
    void BeforeDestruction() override;

private:
    TProcessorTable FTable;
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
