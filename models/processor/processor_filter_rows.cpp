// Table rows of the equalizer, crossover and dynamics blocks: one block per channel, their
// change messages sent as the unit's commands, and one receiver per command for all channels.

#include "models/processor/processor.h"

#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/xover.h"

namespace {

// The block named prefix + (i + 1) of the processor, queried for I; none when absent.
template <class I>
I* blockOf(TProcessor* processor, const QString& prefix, int i)
{
    // The name is built one-based, so prefix "Output EQ " with i = 2 looks up "Output EQ 3"; a
    // name with no block, or a block that does not answer to I, gives null, and receivers get that
    // null for that channel.
    TKanduObject* o = processor->BlockByName(prefix + QString::number(i + 1));
    return o ? o->Query<I>().get() : nullptr;
}

// "Output EQ 3" -> "Output EQ ".
QString prefixOf(const QString& name, int channel)
{
    const QString number = QString::number(channel + 1);
    // A name that does not end in the channel's one-based number comes back whole, and lookups
    // then append numbers to the full name.
    return name.endsWith(number) ? name.left(name.size() - number.size()) : name;
}

} // namespace

namespace processor_rows {

// Builds one equalizer row: Create makes the block with the given number of bands, Connect turns
// each band change into a unit command and, on channel 0 only, adds one receiver for every
// channel, and Whole lists the commands that restore the whole block.
TProcessorBlock Equalizer(const QString& name, TChannelType direction, int channel, int bands, int pool)
{
    TProcessorBlock b;
    b.Name = name;
    b.Direction = direction;
    b.Channel = channel;
    b.Pool = pool;
    b.Create = [bands](const TProcessorCreators& creators) {
        Ref<IEqualizer> eq = creators.CreateEQ(creators.NHCreators, creators.CreateGain, creators.CreateFrequencyGen());
        eq->SetNBands(bands);
        return Ref<TKanduObject>(eq.object()->RootObject());
    };
    const QString prefix = prefixOf(name, channel);
    // The prefix is worked out once here and captured, so the receiver rebuilds sibling names such
    // as "Input EQ 2" from it without reparsing.
    b.Connect = [direction, channel, prefix](TProcessorContext& context, TKanduObject* block) {
        IEqualizer* eq = block->Query<IEqualizer>().get();
        const bool out = direction == ctOutput;
        dynamic_cast<TBlockBase*>(block)->MsgServer()->RegisterMsgHandler(
            MsgEQBandChanged,
            [&context, eq, block, out, channel](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
                // The band is the fourth message parameter, or -1 when it is missing; a band is
                // sent only when getSOS gives a section for it.
                const int band = MsgParam<int>(p, 3, -1);
                if (ISOS* s = eq->getSOS(0, band))
                    context.Send(block, out ? BuildOutputEQBand(*s, band, channel) : BuildInputEQBand(*s, band, channel));
            },
            context.Processor);
        // One receiver serves the equalizers of every channel.
        if (channel != 0)
            return;
        TProcessor* processor = context.Processor;
        // Both lambdas are called when a message arrives, so they see the blocks and channel
        // counts the processor has at that moment, not the ones it had when connecting.
        const TEqualizerOfChannel of = [processor, prefix](int i) { return blockOf<IEqualizer>(processor, prefix, i); };
        auto count = [processor, out] { return out ? processor->Table().Outputs : processor->Table().Inputs; };
        if (out)
            AddOutputEQReceiver(*context.Receiver, of, count);
        else
            AddInputEQReceiver(*context.Receiver, of, count);
    };
    // An output's bands go after a reset of its equalizer; inputs have no reset.
    b.Whole = [direction, channel](TKanduObject* block) {
        const IEqualizer& eq = *block->Query<IEqualizer>();
        const bool out = direction == ctOutput;
        std::vector<Ref<IOSCMethod>> msgs;
        if (out)
            msgs.push_back(BuildOutputEQInit(channel));
        // Bands with no section are skipped, so an output gives at most GetNBands() + 1 commands:
        // with 13 bands all present, 14, the reset first.
        for (int band = 0; band < eq.GetNBands(); ++band)
            if (ISOS* s = eq.getSOS(0, band))
                msgs.push_back(out ? BuildOutputEQBand(*s, band, channel) : BuildInputEQBand(*s, band, channel));
        return msgs;
    };
    return b;
}

// A crossover row exists only on outputs; the same Create, Connect and Whole pattern as the
// equalizer, with one command carrying the whole crossover.
TProcessorBlock XOver(const QString& name, int channel, int filtersPerWay, int pool)
{
    TProcessorBlock b;
    b.Name = name;
    b.Direction = ctOutput;
    b.Channel = channel;
    b.Pool = pool;
    b.Create = [filtersPerWay](const TProcessorCreators& creators) {
        Ref<IXOver> x = creators.CreateXOver(creators.NHCreators, creators.CreateFrequencyGen());
        // Always a single way, holding filtersPerWay filters.
        x->SetNVias(1);
        x->SetNFiltrosVia(filtersPerWay);
        return Ref<TKanduObject>(x.object()->RootObject());
    };
    const QString prefix = prefixOf(name, channel);
    b.Connect = [channel, prefix](TProcessorContext& context, TKanduObject* block) {
        IXOver* x = block->Query<IXOver>().get();
        dynamic_cast<TBlockBase*>(block)->MsgServer()->RegisterMsgHandler(
            MsgXOverWayChanged,
            [&context, x, block, channel](IMsgServer&, const QUuid&, void*, const TMsgParams& p) {
                // Only a change reported for way 0 and filter 0 (parameters 1 and 2) sends
                // anything; if either is missing it reads as -1 and nothing goes out, and what
                // does go out is the full crossover command.
                if (MsgParam<int>(p, 1, -1) == 0 && MsgParam<int>(p, 2, -1) == 0)
                    context.Send(block, BuildXOver(*x, channel));
            },
            context.Processor);
        // Only channel 0 adds the receiver, so each command address gets one receiver, not one per
        // channel.
        if (channel != 0)
            return;
        TProcessor* processor = context.Processor;
        AddXOverReceiver(
            *context.Receiver, [processor, prefix](int i) { return blockOf<IXOver>(processor, prefix, i); },
            [processor] { return processor->Table().Outputs; });
    };
    b.Whole = [channel](TKanduObject* block) {
        return std::vector<Ref<IOSCMethod>>{BuildXOver(*block->Query<IXOver>(), channel)};
    };
    return b;
}

// No Pool is set here, so dynamics rows keep the default pool of TProcessorBlock.
TProcessorBlock Dynamics(const QString& name, int channel, bool allowLineal)
{
    TProcessorBlock b;
    b.Name = name;
    b.Direction = ctOutput;
    b.Channel = channel;
    b.Create = [allowLineal](const TProcessorCreators& creators) {
        Ref<ILimiterCompressor> d = creators.CreateDynamic(allowLineal, creators.NHCreators);
        return Ref<TKanduObject>(d.object()->RootObject());
    };
    const QString prefix = prefixOf(name, channel);
    b.Connect = [channel, prefix](TProcessorContext& context, TKanduObject* block) {
        ILimiterCompressor* d = block->Query<ILimiterCompressor>().get();
        dynamic_cast<TBlockBase*>(block)->MsgServer()->RegisterMsgHandler(
            MsgDynamicsChanged,
            [&context, d, block, channel](IMsgServer&, const QUuid&, void*, const TMsgParams&) {
                // The message parameters are ignored: any change resends the complete dynamics
                // command for this channel.
                context.Send(block, BuildDynamics(*d, channel));
            },
            context.Processor);
        if (channel != 0)
            return;
        TProcessor* processor = context.Processor;
        AddDynamicsReceiver(
            *context.Receiver,
            [processor, prefix](int i) { return blockOf<ILimiterCompressor>(processor, prefix, i); },
            [processor] { return processor->Table().Outputs; });
    };
    b.Whole = [channel](TKanduObject* block) {
        // The whole-preset push for this block is the same single command the change handler
        // sends.
        return std::vector<Ref<IOSCMethod>>{BuildDynamics(*block->Query<ILimiterCompressor>(), channel)};
    };
    return b;
}

} // namespace processor_rows
