/*
 * Describes the Tarvo as a processor model, built once when first asked for: two inputs and six
 * outputs, the block rows from processor_rows, the order of the whole-preset push, the addresses
 * gated to live mode, the lock bits and the level polling. TarvoInfo gives the device record the
 * list of OSC commands. TTarvo and TTarvoPreset find each block through BlockByName, so the names
 * built here with numbered must match the row names exactly. RegisterTarvoType hands the record to
 * the registry together with a constructor that uses the default creators.
 */
#include "models/tarvo/tarvo.h"

#include "devices/vexo_oscpreseteable.h"
#include "devices/vexo_preseteable.h"
#include "dsp/delays.h"
#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/gains.h"
#include "dsp/gains_osc.h"
#include "dsp/mixer.h"
#include "dsp/xover.h"
#include "instances/nh_channels.h"
#include "osc/intf_osc_server.h"

namespace {

// k is zero-based and the name one-based: numbered("XOver ", 0) gives "XOver 1".
QString numbered(const char* prefix, int k)
{
    return QLatin1String(prefix) + QString::number(k + 1);
}

// Gives null when no block has that name or the block does not answer to I.
template <class I>
I* blockAs(const TProcessorPreset& p, const QString& name)
{
    TKanduObject* o = p.BlockByName(name);
    return o ? o->Query<I>().get() : nullptr;
}

// The commands the unit understands, in the order the OSC tools list them.
const TOSCMethodFootprint* const TarvoOSCMethods[] = {
    &OSCFPortFootprint,
    &OSCGains::Out, &OSCGains::OutMute, &OSCGains::OutValue, &OSCGains::OutFade, &OSCGains::OutInc,
    &OSCGains::In, &OSCGains::InMute, &OSCGains::InValue, &OSCGains::InFade, &OSCGains::InInc,
    &OSCMixer::Full, &OSCMixer::Mute, &OSCMixer::Value, &OSCMixer::Fade, &OSCMixer::Inc,
    &OSCEqualizer::Out, &OSCEqualizer::In,
    &OSCXOver::Out,
    &OSCDynamics::Out,
    &OSCDelays::In, &OSCDelays::Out,
    &OSCPresets::GetStatus, &OSCPresets::SetStatus, &OSCPresets::Get, &OSCPresets::EditStore, &OSCPresets::GetNames,
    &OSCPresets::SetName, &OSCPresets::Exec, &OSCPresets::LiveStore, &OSCPresets::LivePush, &OSCPresets::LivePop,
    &OSCChannels::SetInputName, &OSCChannels::SetOutputName,
};

} // namespace

TFormClass& TarvoFormClass()
{
    // A function-local static, so every caller shares the one form class.
    static TFormClass formClass{QStringLiteral("TFormTarvo"), {}};
    return formClass;
}

const TProcessorModel& TarvoModel()
{
    // Built by the lambda on the first call only, then the same object is returned each time.
    static const TProcessorModel model = [] {
        using namespace processor_rows;
        TProcessorModel t;
        t.TypeName = QStringLiteral("Tarvo");
        t.Description = QStringLiteral("Processor 2 inputs - 6 outputs");
        t.Inputs = 2;
        t.Outputs = 6;
        t.Presets = TarvoPresets;
        t.HardwareMutes = true;
        // The Mixer block's pins and the channel names are kept in step by ConnectRenames.
        t.PinsNamedAfterChannels = QStringLiteral("Mixer");
        t.Form = &TarvoFormClass();
        t.InputClipboard = QStringLiteral("Input_Tarvo");
        t.OutputClipboard = QStringLiteral("Output_Tarvo");
        // Creation order; output k's equalizer and crossover share pool k.
        t.Blocks.push_back(Gains(QStringLiteral("Input Gains"), ctInput, 2, false));
        t.Blocks.push_back(Gains(QStringLiteral("Outputs"), ctOutput, 6, true));
        // A new unit feeds odd outputs from input 1 and even ones from input 2.
        t.Blocks.push_back(Mixer(QStringLiteral("Mixer"), 2, 6, true));
        // Input equalizers have 8 bands and pool -1.
        for (int k = 0; k < 2; ++k)
            t.Blocks.push_back(Equalizer(numbered("Input EQ ", k), ctInput, k, 8, -1));
        for (int k = 0; k < 6; ++k) {
            // One pool entry of 13 per output, pushed in the same pass as the equalizer that uses
            // pool k.
            t.Pools.push_back(13);
            t.Blocks.push_back(Equalizer(numbered("Output EQ ", k), ctOutput, k, 13, k));
        }
        for (int k = 0; k < 6; ++k)
            t.Blocks.push_back(XOver(numbered("XOver ", k), k, 13, k));
        for (int k = 0; k < 6; ++k)
            t.Blocks.push_back(Dynamics(numbered("Comp / Lim ", k), k, true));
        t.Blocks.push_back(Delays(QStringLiteral("Delays In"), ctInput, 2, 0, 8191));
        t.Blocks.push_back(Delays(QStringLiteral("Delays Out"), ctOutput, 6, 1, 700));

        // Channel order within each channel follows the signal: the rows above are reordered
        // for the channel lists by the framework's direction filter, so only the order of the
        // rows of one direction matters: EQ, crossover, limiter, mixer, gains, delays.
        std::stable_sort(t.Blocks.begin(), t.Blocks.end(), [](const TProcessorBlock& a, const TProcessorBlock& b) {
            auto rank = [](const TProcessorBlock& r) {
                static const char* order[] = {"Input EQ", "Output EQ", "XOver", "Comp / Lim", "Mixer",
                                              "Input Gains", "Outputs", "Delays"};
                for (int i = 0; i < int(std::size(order)); ++i)
                    if (r.Name.startsWith(QLatin1String(order[i])))
                        return i;
                return 99;
            };
            return rank(a) < rank(b);
        });

        // WholePreset walks these names in order and emits each matching row's Whole commands, so
        // this list is the order in which the unit receives a full preset; every one of the 25
        // rows appears once.
        t.Push = {QStringLiteral("Outputs")};
        for (int k = 0; k < 6; ++k)
            t.Push.push_back(numbered("Output EQ ", k));
        for (int k = 0; k < 6; ++k)
            t.Push.push_back(numbered("XOver ", k));
        for (int k = 0; k < 6; ++k)
            t.Push.push_back(numbered("Comp / Lim ", k));
        t.Push.push_back(QStringLiteral("Delays Out"));
        t.Push.push_back(QStringLiteral("Mixer"));
        t.Push.push_back(QStringLiteral("Input Gains"));
        for (int k = 0; k < 2; ++k)
            t.Push.push_back(numbered("Input EQ ", k));
        t.Push.push_back(QStringLiteral("Delays In"));

        // Accepts compares these strings for equality with the footprint address a receiver was
        // added under, so they must match those addresses exactly; while LiveMode is false,
        // receivers for them drop what arrives.
        for (const char* a : {"/out*/gain/mute", "/out*/gain/value", "/in*/gain/mute", "/in*/gain/value",
                              "/out*/matrix/in*/mute", "/out*/matrix/in*/value"})
            t.Receive.push_back({QLatin1String(a), rgLiveOnly});

        // LockOf matches a pattern ending in '*' by prefix ("XOver *" covers "XOver 1".."XOver 6")
        // and any other pattern by equality; "Store Presets" lists no blocks, so it locks none,
        // and its value is the two StorePair bits combined.
        t.Locks = {
            {0x10000, QStringLiteral("Input Mixer"), {QStringLiteral("Mixer")}},
            {0x20000, QStringLiteral("CrossOvers"), {QStringLiteral("XOver *")}},
            {0x40000, QStringLiteral("Output Equalizers"), {QStringLiteral("Output EQ *")}},
            {0x80000, QStringLiteral("Input Equalizers"), {QStringLiteral("Input EQ *")}},
            {0x100000, QStringLiteral("Limiters"), {QStringLiteral("Comp / Lim *")}},
            {0x200000, QStringLiteral("Output Gains"), {QStringLiteral("Outputs")}},
            {0x400000, QStringLiteral("Input Gains"), {QStringLiteral("Input Gains")}},
            {0x800000, QStringLiteral("Output Delays"), {QStringLiteral("Delays Out")}},
            {0x1000000, QStringLiteral("Input Delays"), {QStringLiteral("Delays In")}},
            {0x2000040, QStringLiteral("Store Presets"), {}},
        };
        // ApplyLockFlags applies a flag word only when StorePair.Normalised leaves it unchanged;
        // otherwise it writes the normalised word back to the device.
        t.StorePair = {0x2000000, 0x40};
        // ApplyLevels requires Inputs + Outputs + 1 = 9 parameters, matching the 8 floats and one
        // int of SetLevels; the int is the hardware-mute mask, and polling repeats every 150 ms.
        t.Meters.Request = OSCTarvo::GetLevels.Address;
        t.Meters.Answer = OSCTarvo::SetLevels.Address;
        t.Meters.AnswerTypes = OSCTarvo::SetLevels.ArgTypes;
        t.Meters.PeriodMs = 150;
        // The content is a TTarvoPreset, which the dynamic_cast in TTarvo::Preset relies on.
        t.CreateContent = [](const TProcessorCreators& c, const Ref<IMsgServer>& owner) {
            return Ref<TProcessorPreset>(Make<TTarvoPreset>(c, owner));
        };
        t.PresetClipboardFormat = QStringLiteral("Preset_Tarvo");
        return t;
    }();
    return model;
}

TDevInfo TarvoInfo()
{
    TDevInfo info;
    info.DevType = TarvoType;
    info.Name = QStringLiteral("Tarvo");
    info.DevGroup = QStringLiteral("Audio Devices;Processors;Tarvo");
    info.VAppCurrent = QStringLiteral("1.0.10");
    // The count is taken from the array itself, so adding a command to the list updates it.
    info.OSCMethodsCount = int32_t(std::size(TarvoOSCMethods));
    info.OSCMethods = TarvoOSCMethods;
    return info;
}

TTarvo::TTarvo(const TTarvo_ModulesCreator& creators) : TProcessor(TarvoInfo(), TarvoModel(), creators) {}

ITarvoPreset* TTarvo::Preset() const
{
    // The content comes from the model's CreateContent as a TTarvoPreset, and the accessors below
    // call through this result.
    return dynamic_cast<TTarvoPreset*>(Content());
}

// Each role goes to the current preset content, so the result follows whatever content the
// processor holds now.
IGains* TTarvo::OutputGains() const { return Preset()->OutputGains(); }
IGains* TTarvo::InputGains() const { return Preset()->InputGains(); }
IDelay* TTarvo::InputDelays() const { return Preset()->InputDelays(); }
IDelay* TTarvo::OutputDelays() const { return Preset()->OutputDelays(); }
IMixer* TTarvo::Mixer() const { return Preset()->Mixer(); }
IEqualizer* TTarvo::OutputEQ(int index) const { return Preset()->OutputEQ(index); }
IEqualizer* TTarvo::InputEQ(int index) const { return Preset()->InputEQ(index); }
IXOver* TTarvo::XOver(int index) const { return Preset()->XOver(index); }
ILimiterCompressor* TTarvo::Limiter(int index) const { return Preset()->Limiter(index); }

IGains* TTarvoPreset::OutputGains() const { return blockAs<IGains>(*this, QStringLiteral("Outputs")); }
IGains* TTarvoPreset::InputGains() const { return blockAs<IGains>(*this, QStringLiteral("Input Gains")); }
IDelay* TTarvoPreset::InputDelays() const { return blockAs<IDelay>(*this, QStringLiteral("Delays In")); }
IDelay* TTarvoPreset::OutputDelays() const { return blockAs<IDelay>(*this, QStringLiteral("Delays Out")); }
IMixer* TTarvoPreset::Mixer() const { return blockAs<IMixer>(*this, QStringLiteral("Mixer")); }
// Indexes are zero-based: OutputEQ(0) finds "Output EQ 1", and an index outside 0..5 finds no
// block and gives null.
IEqualizer* TTarvoPreset::OutputEQ(int index) const { return blockAs<IEqualizer>(*this, numbered("Output EQ ", index)); }
IEqualizer* TTarvoPreset::InputEQ(int index) const { return blockAs<IEqualizer>(*this, numbered("Input EQ ", index)); }
IXOver* TTarvoPreset::XOver(int index) const { return blockAs<IXOver>(*this, numbered("XOver ", index)); }
ILimiterCompressor* TTarvoPreset::Limiter(int index) const
{
    return blockAs<ILimiterCompressor>(*this, numbered("Comp / Lim ", index));
}

Ref<TKanduObject> CreateTarvo(const TTarvo_ModulesCreator& creators)
{
    return Ref<TKanduObject>(New<TTarvo>(creators));
}

void RegisterTarvoType()
{
    // The constructor passed to the registry builds each new Tarvo with the default creators.
    RegisterProcessorType(TarvoInfo(), [] { return CreateTarvo(); }, QStringLiteral("TTarvo"));
}
