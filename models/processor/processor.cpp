/*
 * Builds processor device models from a table of block rows. Each row's Create makes a DSP block
 * from the creators. Its Connect turns the block's change messages into outgoing OSC sends through
 * the shared context and registers the block's incoming OSC forms. Its Whole lists every message
 * that sets the block on the unit. The TProcessor constructor builds the instance, form, canvas
 * block and OSC device around one message server, optionally a preset store whose content becomes
 * the blocks' parent, then pools, blocks and channels, and finally wires store, locks, meters and
 * renames. Outgoing messages all pass through SendBuilt, which holds them back while anything is
 * loading.
 */
#include "models/processor/processor.h"

#include "devices/vexo_preseteable.h"
#include "dsp/delays.h"
#include "dsp/dynamics.h"
#include "dsp/equ_frecuencygen.h"
#include "dsp/equ_parametric.h"
#include "dsp/gains_osc.h"
#include "dsp/mixer.h"
#include "dsp/xover.h"

#include <algorithm>

// Built once through a function-local static, so every processor using the defaults shares the
// same table; each entry only forwards to the library's free creator functions.
const TProcessorCreators& DefaultProcessorCreators()
{
    static const TProcessorCreators creators = [] {
        TProcessorCreators c;
        c.NHCreators = DefaultCreateRec();
        c.CreateGain = [] { return CreateGain(); };
        c.CreateGains = [](const TCreateRec& r) { return CreateGains(r); };
        c.CreateMixer = [](const TCreateRec& r, std::function<Ref<IGain>()> g) { return CreateMixer(r, std::move(g)); };
        c.CreateFrequencyGen = [] { return _GetFrequencyGen(); };
        c.CreateEQ = [](const TCreateRec& r, const std::function<Ref<IGain>()>& g, const Ref<IFrequencyGenerator>& f) {
            return _CreateEQParametric(r, g, f);
        };
        c.CreateXOver = [](const TCreateRec& r, const Ref<IFrequencyGenerator>& f) { return _CreateXOver(r, f); };
        c.CreateDynamic = [](bool allowLineal, const TCreateRec& r) { return _CreateLimiterCompressor(allowLineal, r); };
        c.CreateDelays = [](const TCreateRec& r, int max, int min) { return CreateDelay(r, max, min); };
        return c;
    }();
    return creators;
}

// ---------------------------------------------------------------------------------------------
// Table rows

namespace processor_rows {

// Create sets the channel count and master before the block is returned, so the instance
// registered under the device already has its final shape.
TProcessorBlock Gains(const QString& name, TChannelType direction, int channels, bool master)
{
    TProcessorBlock b;
    b.Name = name;
    b.Direction = direction;
    b.Create = [channels, master](const TProcessorCreators& creators) {
        Ref<IGains> g = creators.CreateGains(creators.NHCreators);
        g->SetNChannels(channels);
        g->SetHasMaster(master);
        // The table keeps the aggregate's root object, so later Query calls reach every interface
        // of the block, not only IGains.
        return Ref<TKanduObject>(g.object()->RootObject());
    };
    // The handlers capture the context by reference; it is the processor's own FContext, so they
    // stay valid only while the processor lives.
    b.Connect = [direction](TProcessorContext& context, TKanduObject* block) {
        IGains* gains = block->Query<IGains>().get();
        auto* base = dynamic_cast<TBlockBase*>(block);
        const bool out = direction == ctOutput;
        // Registered with the processor as owner so that BeforeDestruction can remove it from each
        // block's server.
        base->MsgServer()->RegisterMsgHandler(
            MsgGainChanged,
            [&context, gains, block, out](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
                // Parameter 2 carries the channel index, -2 when absent; index -1 is the master,
                // as Whole uses it.
                const int index = MsgParam<int>(p, 2, -2);
                context.Send(block, out ? BuildOutputGain(*gains, index) : BuildInputGain(*gains, index));
            },
            context.Processor);
        // Each stage gets three receivers (full form, value only, mute only), routed to the input
        // or output receive function by the captured direction.
        auto add = [&context, gains, out](const TOSCMethodFootprint& f, TGainMessage kind) {
            context.AddReceiver(f, [gains, out, kind](IOSCServer* s, const Ref<IOSCMethod>& m) {
                if (out)
                    ReceiveOutputGain(*gains, s, m, kind);
                else
                    ReceiveInputGain(*gains, s, m, kind);
            });
        };
        add(out ? OSCGains::Out : OSCGains::In, gmFull);
        add(out ? OSCGains::OutValue : OSCGains::InValue, gmValue);
        add(out ? OSCGains::OutMute : OSCGains::InMute, gmMute);
    };
    // One message per channel in index order, then the master (index -1) only for an output stage
    // that has one: a 6-channel output stage with master yields 7 messages.
    b.Whole = [direction](TKanduObject* block) {
        const IGains& g = *block->Query<IGains>();
        std::vector<Ref<IOSCMethod>> out;
        for (int k = 0; k < g.GetNChannels(); ++k)
            out.push_back(direction == ctOutput ? BuildOutputGain(g, k) : BuildInputGain(g, k));
        if (g.GetHasMaster() && direction == ctOutput)
            out.push_back(BuildOutputGain(g, -1));
        return out;
    };
    return b;
}

TProcessorBlock Mixer(const QString& name, int inputs, int outputs, bool parity)
{
    TProcessorBlock b;
    b.Name = name;
    b.Direction = ctOutput;
    // With parity, crosspoint (o, i) starts muted when o and i differ in parity: with 2 inputs,
    // outputs 0, 2, 4 keep input 0 and outputs 1, 3, 5 keep input 1.
    b.Create = [inputs, outputs, parity](const TProcessorCreators& creators) {
        // Crosspoint gains come from the creators' single-gain constructor, so a replaced
        // CreateGain reaches the mixer too.
        Ref<IMixer> m = creators.CreateMixer(creators.NHCreators, creators.CreateGain);
        m->SetNInputs(inputs);
        m->SetNOutputs(outputs);
        // Set before the presets first capture the blocks.
        if (parity)
            for (int o = 0; o < outputs; ++o)
                for (int i = 0; i < inputs; ++i)
                    if (IGain* g = m->getOutputChannels(o, i))
                        g->SetMute(o % 2 != i % 2);
        return Ref<TKanduObject>(m.object()->RootObject());
    };
    b.Connect = [](TProcessorContext& context, TKanduObject* block) {
        IMixer* mixer = block->Query<IMixer>().get();
        auto* base = dynamic_cast<TBlockBase*>(block);
        // Parameters 2 and 3 carry the output and input index, -1 when absent; a build that
        // returns null sends nothing.
        base->MsgServer()->RegisterMsgHandler(
            MsgMixerGainChanged,
            [&context, mixer, block](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
                // The master has no message of its own.
                if (Ref<IOSCMethod> m = BuildMixerGain(*mixer, MsgParam<int>(p, 2, -1), MsgParam<int>(p, 3, -1)))
                    context.Send(block, m);
            },
            context.Processor);
        // Full, value and mute forms all go to one receive function, told apart by the kind
        // argument.
        context.AddReceiver(OSCMixer::Full, [mixer](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveMixerGain(*mixer, s, m, gmFull); });
        context.AddReceiver(OSCMixer::Value, [mixer](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveMixerGain(*mixer, s, m, gmValue); });
        context.AddReceiver(OSCMixer::Mute, [mixer](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveMixerGain(*mixer, s, m, gmMute); });
    };
    // Outputs outer, inputs inner: a 2 x 6 mixer gives up to 12 messages in the order o0i0, o0i1,
    // o1i0 and so on, with null builds skipped.
    b.Whole = [](TKanduObject* block) {
        const IMixer& m = *block->Query<IMixer>();
        std::vector<Ref<IOSCMethod>> out;
        for (int o = 0; o < m.GetNOutputs(); ++o)
            for (int i = 0; i < m.GetNInputs(); ++i)
                if (Ref<IOSCMethod> msg = BuildMixerGain(m, o, i))
                    out.push_back(msg);
        return out;
    };
    return b;
}

TProcessorBlock Delays(const QString& name, TChannelType direction, int channels, int min, int max)
{
    TProcessorBlock b;
    b.Name = name;
    b.Direction = direction;
    b.Create = [channels, min, max](const TProcessorCreators& creators) {
        // The delay creator takes max before min, the reverse of this row's parameter order.
        Ref<IDelay> d = creators.CreateDelays(creators.NHCreators, max, min);
        d->SetChannels(channels);
        return Ref<TKanduObject>(d.object()->RootObject());
    };
    b.Connect = [direction](TProcessorContext& context, TKanduObject* block) {
        IDelay* delay = block->Query<IDelay>().get();
        auto* base = dynamic_cast<TBlockBase*>(block);
        const bool out = direction == ctOutput;
        base->MsgServer()->RegisterMsgHandler(
            MsgDelayChanged,
            [&context, delay, block, out](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
                // Parameter 1 carries the channel index, -1 when absent; a null build sends
                // nothing.
                const int index = MsgParam<int>(p, 1, -1);
                if (Ref<IOSCMethod> m = out ? BuildOutputDelay(*delay, index) : BuildInputDelay(*delay, index))
                    context.Send(block, m);
            },
            context.Processor);
        // Delay forms are registered directly on the device's receiver rather than through the
        // context's AddReceiver.
        context.Receiver->AddOSCMethod(out ? OSCDelays::Out : OSCDelays::In,
                                       [delay, out](IOSCServer* s, const Ref<IOSCMethod>& m) {
                                           if (out)
                                               ReceiveOutputDelay(*delay, s, m);
                                           else
                                               ReceiveInputDelay(*delay, s, m);
                                       });
    };
    // One message per delay channel in index order, skipping channels whose build returns null.
    b.Whole = [direction](TKanduObject* block) {
        const IDelay& d = *block->Query<IDelay>();
        std::vector<Ref<IOSCMethod>> out;
        for (int k = 0; k < d.GetChannels(); ++k)
            if (Ref<IOSCMethod> m = direction == ctOutput ? BuildOutputDelay(d, k) : BuildInputDelay(d, k))
                out.push_back(m);
        return out;
    };
    return b;
}

} // namespace processor_rows

// ---------------------------------------------------------------------------------------------
// TProcessor

TFormClass& ProcessorFormClass()
{
    // The generic processor form, used by any table whose Form is null; static so the reference
    // handed out stays valid.
    static TFormClass formClass{QStringLiteral("TFormProcessor"), {}};
    return formClass;
}

// The content gets a message server of its own, and its preset instance is created against both
// the owner's server and this one.
TProcessorPreset::TProcessorPreset(const TProcessorCreators& creators, const Ref<IMsgServer>& ownerMsgServer)
{
    FMsgServer = creators.NHCreators.CreateMsgServer();
    FInstance = creators.NHCreators.CreatePresetInstance(this, ownerMsgServer, FMsgServer).get();
}

// Resolves through the owning processor; returns null once BeforeDestruction has cleared the
// owner.
TKanduObject* TProcessorPreset::BlockByName(const QString& name) const
{
    return FOwner ? FOwner->BlockByName(name) : nullptr;
}

// Order matters: the message server comes first because the instance and the device share it.
// Blocks exist before channels, since channel gains and block lists read FBlocks. The Connect
// calls come last because they need blocks, store and channels in place.
TProcessor::TProcessor(const TDevInfo& info, TProcessorTable table, const TProcessorCreators& blockCreators)
    : FTable(std::move(table))
{
    const TCreateRec& creators = blockCreators.NHCreators;
    FMsgServer = creators.CreateMsgServer();
    FInstance = creators.CreateInstance(this, FMsgServer).get();
    // Falls back to the generic processor form when the table names none.
    FForm = creators.CreateForm(this, FTable.Form ? *FTable.Form : ProcessorFormClass()).get();
    FBlock = creators.CreateBlock(this).get();
    FInstance->SetInstanceTypeName(FTable.TypeName);
    FInstance->SetInstanceDescription(FTable.Description);
    FBlock->SetNInputs(FTable.Inputs);
    FBlock->SetNOutputs(FTable.Outputs);
    // The device shares the instance's server: names and connection notices meet there.
    FDevice = New<TOSCDevice>(static_cast<TKanduObject*>(this), info, FMsgServer,
                              static_cast<IOSCMethodReceiverDefault*>(nullptr), TOSCMethodConstructor());

    // Every block's Connect receives this context; Send routes through SendBuilt, so loading
    // checks and the live flag apply to each block message.
    FContext.Processor = this;
    FContext.Receiver = FDevice->MethodsReceiver();
    FContext.Send = [this](TKanduObject* block, const Ref<IOSCMethod>& m) { SendBuilt(block, m); };

    // With a preset store the blocks live under the preset's instance, which the device's own
    // file does not hold: the presets carry them.
    IInstance* parent = FInstance;
    if (FTable.Presets > 0) {
        // A member of this aggregate: held weakly, it dies with us.
        FStore = CreateOSCPreseteable(this, FMsgServer, FTable.Presets).get();
        FContent = FTable.CreateContent ? FTable.CreateContent(blockCreators, FMsgServer)
                                        : Make<TProcessorPreset>(blockCreators, FMsgServer);
        // Lets the content's BlockByName resolve through this processor; BeforeDestruction clears
        // it again.
        FContent->FOwner = this;
        if (!FTable.PresetClipboardFormat.isEmpty())
            FContent->RenewClipboardFormat(FTable.PresetClipboardFormat);
        // The preset node has a fixed name that loading cannot change, cannot be deleted and is
        // not stored with the device.
        IInstance* ci = FContent->Instance();
        ci->SetName(QStringLiteral("Preset"));
        ci->SetAllowLoadName(false);
        ci->SetCanDelete(false);
        ci->SetIsStored(false);
        FInstance->AddChild(FContent->Query<IInstance>());
        parent = ci;
    }

    // One pool per listed capacity; the test table gives six pools of 13.
    for (int capacity : FTable.Pools)
        FPools.push_back(NewSOSPool(capacity));
    for (const TProcessorBlock& row : FTable.Blocks) {
        Ref<TKanduObject> block = row.Create(blockCreators);
        // A pool index outside the pools (such as -1) leaves the block without one, as does a
        // block that has no ISOSContainer.
        if (row.Pool >= 0 && row.Pool < int(FPools.size()))
            if (Ref<ISOSContainer> c = block->Query<ISOSContainer>())
                c->SetSOSPool(FPools[size_t(row.Pool)]);
        // Names cannot be loaded over or deleted, so block key paths stay as the table gives them.
        Ref<IInstance> inst = block->Query<IInstance>();
        inst->SetName(row.Name);
        inst->SetAllowLoadName(false);
        inst->SetCanDelete(false);
        parent->AddChild(inst);
        // FBlocks keeps table order, so FBlocks[b] pairs with FTable.Blocks[b] in the channel
        // loops below.
        FBlocks.push_back(block);
        if (row.Connect)
            row.Connect(FContext, block.get());
    }

    FChannels = New<TOSCHasChannels>(static_cast<TKanduObject*>(this), FInstance, FTable.Inputs, FTable.Outputs);
    // The first block of that direction with IGains supplies the channel's gain; without such a
    // block the channel gets null. In the test table, input 1 takes channel 1 of Input Gains.
    auto channelGain = [this](TChannelType direction, int index) -> IGain* {
        for (size_t b = 0; b < FBlocks.size(); ++b)
            if (FTable.Blocks[b].Direction == direction)
                if (Ref<IGains> g = FBlocks[b]->Query<IGains>())
                    return g->getChannels(index);
        return nullptr;
    };
    // Inputs first, then outputs, each numbered from 0.
    for (TChannelType direction : {ctInput, ctOutput}) {
        const int n = direction == ctInput ? FTable.Inputs : FTable.Outputs;
        for (int k = 0; k < n; ++k) {
            Ref<IChannel> ch = FChannels->CreateChannel(channelGain(direction, k), k, direction, FTable.HardwareMutes);
            const QString& format = direction == ctInput ? FTable.InputClipboard : FTable.OutputClipboard;
            if (!format.isEmpty())
                if (Ref<IXMLEdit> e = Supports<IXMLEdit>(ch))
                    e->RenewClipboardFormat(format);
            for (size_t b = 0; b < FBlocks.size(); ++b) {
                const TProcessorBlock& row = FTable.Blocks[b];
                // Rows with Channel -1 join every channel of their direction; single-channel rows
                // join only theirs. Output 2 of the test table gets Output EQ 3, XOver 3, Comp /
                // Lim 3, the mixer, Outputs and Delays Out.
                if (row.Direction == direction && (row.Channel < 0 || row.Channel == k))
                    ch->AddBlock(FBlocks[b]->Query<IInstance>().get());
            }
        }
    }
    // A further channel of kind ctOthers at index 0, with no gain and no hardware mute.
    FChannels->CreateChannel(nullptr, 0, ctOthers, false);

    // The store is wired only when one exists; locks, meters and renames always are.
    if (FStore)
        ConnectStore();
    ConnectLocks();
    ConnectMeters();
    ConnectRenames();
}

// The shared alive flag is cleared first, so callbacks holding a copy see the processor as gone.
// Then the meter timer is dropped and every handler owned by this processor is removed.
void TProcessor::BeforeDestruction()
{
    *FAlive = false;
    FLevelsTimer.reset();
    for (const Ref<TKanduObject>& b : FBlocks)
        if (auto* base = dynamic_cast<TBlockBase*>(b.get()))
            base->MsgServer()->UnregisterMsgOwner(this);
    FMsgServer->UnregisterMsgOwner(this);
    // The loop covers preset indices 0 through PresetsCount inclusive, detaching each preset from
    // the content instance.
    if (FStore)
        for (int i = 0; i <= FStore->PresetsCount(); ++i)
            FStore->getPresets(i)->SetPresetInstance(nullptr);
    if (FContent)
        FContent->FOwner = nullptr;
    TKanduObject::BeforeDestruction();
}

// No bounds check: index must lie in 0..BlockCount()-1.
IInstance* TProcessor::BlockInstance(int index) const
{
    return FBlocks[size_t(index)]->Query<IInstance>().get();
}

// Linear search in table order, returning the first block with that instance name, or null.
TKanduObject* TProcessor::BlockByName(const QString& name) const
{
    for (const Ref<TKanduObject>& b : FBlocks)
        if (b->Query<IInstance>()->GetName() == name)
            return b.get();
    return nullptr;
}

// Returns false for a null method, a missing device or any load in progress on the processor, the
// block or the preset content; otherwise it sends the one message.
bool TProcessor::SendBuilt(TKanduObject* block, const Ref<IOSCMethod>& method)
{
    if (!method || !FDevice)
        return false;
    // Nothing goes out while the device or the block is being loaded.
    if ((RootStatus() & ioLoading) || (block && (block->RootStatus() & ioLoading)) ||
        (FContent && (FContent->RootStatus() & ioLoading)))
        return false;
    // The first parameter of a built message carries the live flag, so it is overwritten with the
    // current mode just before sending.
    if (method->OSCParameterCount() > 0)
        method->OSCParameters(0)->SetAsBool(LiveMode());
    return FDevice->SendMethods({method});
}

// ---------------------------------------------------------------------------------------------
// The test processor

namespace {

// The constructor is protected; instances are made only through New in CreateTestProcessor.
class TTestProcessor : public TProcessor {
    KANDU_OBJECT("TTestProcessor")
protected:
    TTestProcessor() : TProcessor(TestProcessorInfo(), TestProcessorTable()) {}
};

} // namespace

// Built once. The table has 25 rows: 2 input EQs, input gains, input delays, 6 output EQs, 6
// crossovers, 6 dynamics, mixer, output gains and output delays. Input EQs take no pool; output EQ
// k and XOver k share pool k.
const TProcessorTable& TestProcessorTable()
{
    static const TProcessorTable table = [] {
        using namespace processor_rows;
        TProcessorTable t;
        t.TypeName = QStringLiteral("Test Processor");
        t.Description = QStringLiteral("Processor 2 inputs - 6 outputs");
        t.Inputs = 2;
        t.Outputs = 6;
        // Channel order: inputs EQ, gains, delays; outputs EQ, crossover, dynamics, mixer, gains,
        // delays. Output k's equalizer and crossover share pool k.
        for (int k = 0; k < 2; ++k)
            t.Blocks.push_back(Equalizer(QStringLiteral("Input EQ %1").arg(k + 1), ctInput, k, 8, -1));
        t.Blocks.push_back(Gains(QStringLiteral("Input Gains"), ctInput, 2, false));
        // Input delays range 0..4800 samples; output delays, below, range 1..700.
        t.Blocks.push_back(Delays(QStringLiteral("Delays In"), ctInput, 2, 0, 4800));
        for (int k = 0; k < 6; ++k) {
            t.Pools.push_back(13);
            t.Blocks.push_back(Equalizer(QStringLiteral("Output EQ %1").arg(k + 1), ctOutput, k, 13, k));
        }
        for (int k = 0; k < 6; ++k)
            t.Blocks.push_back(XOver(QStringLiteral("XOver %1").arg(k + 1), k, 13, k));
        for (int k = 0; k < 6; ++k)
            t.Blocks.push_back(Dynamics(QStringLiteral("Comp / Lim %1").arg(k + 1), k, true));
        // A 2 x 6 mixer without parity, so every crosspoint starts unmuted.
        t.Blocks.push_back(Mixer(QStringLiteral("Mixer"), 2, 6));
        // The output stage has a master, so its Whole yields 7 gain messages.
        t.Blocks.push_back(Gains(QStringLiteral("Outputs"), ctOutput, 6, true));
        t.Blocks.push_back(Delays(QStringLiteral("Delays Out"), ctOutput, 6, 1, 700));
        return t;
    }();
    return table;
}

TDevInfo TestProcessorInfo()
{
    TDevInfo info;
    info.DevType = TestProcessorType;
    info.Name = QStringLiteral("Test Processor");
    info.Description = QStringLiteral("Test processor");
    info.DevGroup = QStringLiteral("Test;Processors");
    info.VAppCurrent = QStringLiteral("1.0.0");
    return info;
}

Ref<TKanduObject> CreateTestProcessor()
{
    // The class sits in an anonymous namespace, so this is the only way to create it from outside.
    return Ref<TKanduObject>(New<TTestProcessor>());
}

void RegisterTestProcessorType()
{
    // The class name matches the object's KANDU_OBJECT name, so elements written for this class
    // load through the constructor registered here.
    RegisterProcessorType(TestProcessorInfo(), [] { return CreateTestProcessor(); }, QStringLiteral("TTestProcessor"));
}

// Two registrations: a catalogue creator for new devices, and an XML constructor that can reuse a
// device already known by serial number.
void RegisterProcessorType(const TDevInfo& info, std::function<Ref<TKanduObject>()> create, const QString& className)
{
    RegisterDeviceType(info, [create](const TDevInfo&) {
        Ref<TKanduObject> p = create();
        // A creator that returns null yields an empty device reference.
        return p ? p->Query<IDevice>() : Ref<IDevice>();
    });
    // The type is copied, so the lambda keeps no reference to info.
    const TVexoDeviceType type = info.DevType;
    RegisterXMLConstructor(className, [type](const Ref<IXMLNode>& node) -> Ref<TKanduObject> {
        // A missing node, a missing attribute, an empty serial or an unset server getter all lead
        // to a new object from the catalogue.
        Ref<IXMLAttribute> sn = node ? node->Attribute(QStringLiteral("SerialNumber")) : nullptr;
        const QString serial = sn ? sn->AsStr() : QString();
        Ref<IVexo_Server> server = GetVexoServer && !serial.isEmpty() ? GetVexoServer() : nullptr;
        // A known device is reused only when its type matches and its root object is a TProcessor;
        // otherwise a new one is created.
        if (Ref<IDevice> known = server ? server->getDevicesSN(serial) : nullptr)
            // Only a model of this type can take the element.
            if (known->DevType() == type && known.object() && dynamic_cast<TProcessor*>(known.object()->RootObject()))
                return Ref<TKanduObject>(known.object()->RootObject());
        // Through the catalogue, so a type taken out of it is no longer created from files.
        return CreateDeviceObject(type);
    });
}
