/*
 * Implements an equalizer block whose bands are ISOS sections kept per channel. Each channel's
 * summed magnitude and phase response sits on a shared frequency grid for the block's rate. A
 * band's before-change callback takes its old response out of the sums and gives back its pool
 * place. The change callback claims a place again, adds the new response and sends messages. When
 * the pool refuses, the band is forced to bypass. FRestoringFilter and FChangingFSample silence
 * these callbacks during internal rewrites. The same band values are also reached through string
 * keys, XML and OSC methods.
 */
#include "dsp/equ_parametric.h"

#include "dsp/eq_graph_rules.h"
#include "dsp/gains_osc.h"

#include <algorithm>
#include <cmath>

namespace {

Ref<TKanduObject> objectOf(ISOS& sos)
{
    // Message payloads carry TKanduObject references, so the section is cast across from its
    // interface.
    return Ref<TKanduObject>(dynamic_cast<TKanduObject*>(&sos));
}

} // namespace

TFormClass& EQParametricFormClass()
{
    // A function-local static is built on the first call and shared by every block that uses this
    // form class.
    static TFormClass formClass{QStringLiteral("TFormEQParametric"), {}};
    return formClass;
}

TEqualizer::TEqualizer(const TCreateRec& creators, const TCreateGainFn& gainCreator,
                       const Ref<IFrequencyGenerator>& freqGen, const TFormClass& formClass)
    : TBlockBase(creators, formClass), FFreqGen(freqGen)
{
    FInstance->SetInstanceTypeName(QStringLiteral("EQ"));
    FInstance->SetInstanceDescription(QStringLiteral("Equalizer"));
    FBlock->SetNInputs(1);
    FBlock->SetNOutputs(1);
    // Without a generator there is no grid, so the response arrays stay empty and AddResponse
    // returns at once.
    if (FFreqGen)
        FFreqHandler = FFreqGen->AddHandler(FFSample);
    const int points = FFreqHandler ? FFreqHandler->getResponsePointCount() : 0;
    for (int c = 0; c < 2; ++c) {
        FResponseDB[c].assign(size_t(points), 0.0f);
        FResponsePhase[c].assign(size_t(points), 0.0f);
        // Two gains are always made, even for mono, from gainCreator when one is given and from
        // CreateGain otherwise.
        FGain[c] = gainCreator ? gainCreator() : CreateGain();
        FGain[c]->SetCanInvert(false);
        // The callback captures this, and BeforeDestruction clears it.
        FGain[c]->SetOnChanged([this](IGain* g) { GainChanged(g); });
    }
}

void TEqualizer::BeforeDestruction()
{
    // Every callback captures this, so each is cleared before the pool and grid are let go.
    for (int c = 0; c < 2; ++c) {
        FGain[c]->SetOnChanged(nullptr);
        for (const Ref<ISOS>& s : FBands[c]) {
            s->SetOnChange(nullptr);
            s->SetOnBeforeChange(nullptr);
        }
    }
    if (FSOSPool)
        FSOSPool->ReleaseContainer(this);
    // RemoveHandler is called only when AddHandler gave a grid, keeping the generator's user count
    // balanced.
    if (FFreqGen && FFreqHandler)
        FFreqGen->RemoveHandler(FFSample);
    FFreqHandler = {};
    TBlockBase::BeforeDestruction();
}

TClipboardFormat TEqualizer::RenewClipboardFormat(const QString& name)
{
    FClipBoardFormat = name;
    return FClipBoardFormat;
}

void TEqualizer::SetSOSPool(const Ref<ISOSPool>& pool)
{
    // Setting the same pool again does nothing.
    if (pool.get() == FSOSPool.get())
        return;
    if (FSOSPool)
        FSOSPool->ReleaseContainer(this);
    FSOSPool = pool;
    // The new pool is told about every non-bypassed band of both channels. AquireSOS's result is
    // not used here.
    if (FSOSPool)
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < FBands[c].size(); ++i)
                if (FBands[c][i]->GetTipoFiltro() != FBypass)
                    FSOSPool->AquireSOS(this, int(i));
}

float TEqualizer::getResponseDB(int channel, int point) const
{
    // Out-of-range reads give 0, as the grid does.
    if (channel < 0 || channel > 1 || point < 0 || point >= int(FResponseDB[channel].size()))
        return 0;
    return FResponseDB[channel][size_t(point)];
}

float TEqualizer::getResponsePhase(int channel, int point) const
{
    if (channel < 0 || channel > 1 || point < 0 || point >= int(FResponsePhase[channel].size()))
        return 0;
    return FResponsePhase[channel][size_t(point)];
}

IGain* TEqualizer::getGain(int channel) const
{
    return channel == 0 || channel == 1 ? FGain[channel].get() : nullptr;
}

ISOS* TEqualizer::getSOS(int channel, int index) const
{
    // Bounded by ChannelCount(), so channel 1 reads null in mono even though FBands[1] may hold
    // sections.
    if (channel < 0 || channel >= ChannelCount() || index < 0 || index >= int(FBands[channel].size()))
        return nullptr;
    return FBands[channel][size_t(index)].get();
}

void TEqualizer::AddResponse(int channel, ISOS& sos, bool remove)
{
    // A bypassed section adds 0 dB and 0 rad: nothing to do either way.
    if (!FFreqHandler || sos.GetTipoFiltro() == FBypass)
        return;
    // With remove set, the section's response is taken out of this channel's sums. Otherwise it is
    // added.
    sos.AggregateResponse(*FFreqHandler, remove, FResponsePhase[channel], FResponseDB[channel]);
}

bool TEqualizer::Locate(const ISOS& sos, int& channel, int& index) const
{
    // Found by address, searching both channels in order.
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < FBands[c].size(); ++i)
            if (FBands[c][i].get() == &sos) {
                channel = c;
                index = int(i);
                return true;
            }
    return false;
}

bool TEqualizer::IndexNeededElsewhere(int channel, int index) const
{
    // In dual mode, both channels' bands at index i share pool place i. The place is free only
    // when the other channel's band there is not in use.
    const int other = 1 - channel;
    return index < int(FBands[other].size()) && FBands[other][size_t(index)]->GetTipoFiltro() != FBypass;
}

void TEqualizer::BandBeforeChange(ISOS& sos)
{
    // During a rate change the sums were just zeroed. During a restore the old response is already
    // out. In both cases nothing is subtracted.
    if (FChangingFSample || FRestoringFilter)
        return;
    int channel = 0, index = 0;
    if (!Locate(sos, channel, index))
        return;
    // Both channels of dual mode hold one place per index.
    if (FSOSPool && !IndexNeededElsewhere(channel, index))
        FSOSPool->ReleaseSOS(this, index);
    // Runs while the section still holds its old values, so exactly what was added earlier is
    // subtracted.
    AddResponse(channel, sos, true);
}

void TEqualizer::BandChanged(ISOS& sos)
{
    if (FRestoringFilter)
        return;
    int channel = 0, index = 0;
    if (!Locate(sos, channel, index))
        return;
    // The place is claimed before the response is added. A refused claim turns the band to bypass
    // under FRestoringFilter, so this callback does not run again for that change, and FRefusals
    // counts it for KeyWrite.
    if (FSOSPool && sos.GetTipoFiltro() != FBypass && !FSOSPool->AquireSOS(this, index)) {
        // Its old response is out of the sums already and a bypass adds nothing.
        FRestoringFilter = true;
        sos.SetTipoFiltro(FBypass);
        FRestoringFilter = false;
        ++FRefusals;
        Notify(MsgEQMaxFiltersReached, {Ref<TKanduObject>(RootObject())});
        return;
    }
    AddResponse(channel, sos, false);
    if (!FChangingFSample) {
        Ref<TKanduObject> self(RootObject());
        // The band message carries the section, channel and index, followed by a response message
        // for that channel.
        Notify(MsgEQBandChanged, {self, objectOf(sos), int64_t(channel), int64_t(index)});
        Notify(MsgResponseChanged, {self, int64_t(channel)});
        Modified();
    }
}

void TEqualizer::GainChanged(IGain* gain)
{
    // -1 when the gain belongs to neither channel.
    const int channel = gain == FGain[0].get() ? 0 : gain == FGain[1].get() ? 1 : -1;
    Ref<TKanduObject> self(RootObject());
    Notify(MsgEQGainChanged, {self, Ref<TKanduObject>(dynamic_cast<TKanduObject*>(gain)), int64_t(channel)});
    Notify(MsgResponseChanged, {self, int64_t(channel)});
    Modified();
}

void TEqualizer::BuildChannel(int channel)
{
    std::vector<Ref<ISOS>>& bands = FBands[channel];
    // This only grows the channel. New sections take the block's rate, and extra ones are left to
    // DropBands.
    while (int(bands.size()) < FNBands) {
        Ref<ISOS> s = NewSOS();
        s->SetFSample(FFSample);
        bands.push_back(s);
    }
    for (size_t k = 0; k < bands.size(); ++k) {
        ISOS& s = *bands[k];
        // A bypassed band adds nothing to the sums and holds no place: moving it needs no
        // handler, and the band count message tells the editors.
        if (s.GetTipoFiltro() == FBypass) {
            s.SetOnChange(nullptr);
            s.SetOnBeforeChange(nullptr);
            // For example, the last of n bands is placed at 15000 Hz.
            s.SetFrec(EqDefaultBandFrequency(int(k), FNBands));
        }
        // Callbacks are installed on every band, including existing ones, so a rebuilt channel
        // always reports its changes.
        s.SetOnBeforeChange([this](ISOS& x) { BandBeforeChange(x); });
        s.SetOnChange([this](ISOS& x) { BandChanged(x); });
    }
}

void TEqualizer::DropBands(int channel, int from)
{
    std::vector<Ref<ISOS>>& bands = FBands[channel];
    // A negative from is treated as 0. Callbacks are cleared first, so taking out the responses
    // triggers no band messages.
    for (size_t k = size_t(std::max(from, 0)); k < bands.size(); ++k) {
        bands[k]->SetOnChange(nullptr);
        bands[k]->SetOnBeforeChange(nullptr);
        AddResponse(channel, *bands[k], true);
    }
    if (from < int(bands.size()))
        bands.resize(size_t(std::max(from, 0)));
}

void TEqualizer::SetNBands(int value)
{
    // Counts outside 0..MaxEQBands, or equal to the current count, are ignored.
    if (value < 0 || value > MaxEQBands || value == FNBands)
        return;
    const int old = FNBands;
    FNBands = value;
    // Dropped bands leave the sums and give their places back.
    for (int c = 0; c < 2; ++c)
        DropBands(c, value);
    if (FSOSPool)
        for (int k = value; k < old; ++k)
            FSOSPool->ReleaseSOS(this, k);
    // Channel 1 is rebuilt only in dual mode. In mono it keeps what trimming left.
    BuildChannel(0);
    if (FMode == smDual)
        BuildChannel(1);
    Notify(MsgEQBandsChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TEqualizer::SetStereoMode(TStereoMode value)
{
    // Values outside the enum's range, or the current mode, are ignored.
    if (value < smMono || value > smDual || value == FMode)
        return;
    FMode = value;
    // Leaving dual mode keeps channel 1's bands. Entering it fills channel 1 up to the band count.
    if (FMode == smDual)
        BuildChannel(1);
    Notify(MsgEQStereoModeChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TEqualizer::SetHasGains(bool value)
{
    if (value == FHasGains)
        return;
    FHasGains = value;
    Notify(MsgEQHasGainsChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TEqualizer::SetFSample(float value)
{
    // The same rule as the generator's: rates at or below 40, NaN and infinities are refused.
    if (!(std::isfinite(value) && value > 40) || value == FFSample)
        return;
    Ref<IFrequencyHandler> grid;
    if (FFreqGen) {
        // The old rate's user is removed before the new grid is requested.
        if (FFreqHandler)
            FFreqGen->RemoveHandler(FFSample);
        grid = FFreqGen->AddHandler(value);
    }
    FFreqHandler = grid;
    FFSample = value;
    // The sums are rebuilt from zero at the new grid's size. Without a generator they become
    // empty.
    const int points = FFreqHandler ? FFreqHandler->getResponsePointCount() : 0;
    for (int c = 0; c < 2; ++c) {
        FResponseDB[c].assign(size_t(points), 0.0f);
        FResponsePhase[c].assign(size_t(points), 0.0f);
    }
    // Every section takes the new rate without band messages; the fresh sums are then made in
    // one pass of the workers.
    FChangingFSample = true;
    // Also blocks BandChanged, so no pool claims and no band messages occur while the sections
    // change rate.
    FRestoringFilter = true;
    std::vector<TResponseJob> jobs;
    for (int c = 0; c < 2; ++c)
        for (const Ref<ISOS>& s : FBands[c]) {
            s->SetFSample(value);
            if (s->GetTipoFiltro() != FBypass)
                jobs.push_back({s->Coefficients(), false, FResponsePhase[c].data(), FResponseDB[c].data()});
        }
    FRestoringFilter = false;
    FChangingFSample = false;
    if (FFreqHandler)
        AggregateResponses(*FFreqHandler, jobs);
    // There is no band message and no Modified call, only a response message with channel -1.
    Notify(MsgResponseChanged, {Ref<TKanduObject>(RootObject()), int64_t(-1)});
}

// ---------------------------------------------------------------------------------------------
// XML

void TEqualizer::SaveToXML(const Ref<IXMLNode>& node)
{
    // Only channel 0's sections are written, as SOS0, SOS1 and so on.
    node->AddAttribute(QStringLiteral("NBands"))->SetAsInt(FNBands);
    Ref<IXMLNode> list = node->AddChild(QStringLiteral("SOSs"));
    for (size_t k = 0; k < FBands[0].size(); ++k)
        FBands[0][k]->SaveToXML(list->AddChild(QStringLiteral("SOS") + QString::number(k)));
}

void TEqualizer::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    if (!node)
        return;
    // NBands is read first so that FBands[0] has its final size before the SOS children are read.
    // A count that SetNBands refuses leaves the old count.
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("NBands")))
        SetNBands(a->AsInt());
    Ref<IXMLNode> list = node->Child(QStringLiteral("SOSs"));
    if (!list)
        return;
    // A missing SOSk child leaves that band as it was.
    for (size_t k = 0; k < FBands[0].size(); ++k)
        if (Ref<IXMLNode> e = list->Child(QStringLiteral("SOS") + QString::number(k)))
            FBands[0][k]->LoadFromXML(e, version);
}

// ---------------------------------------------------------------------------------------------
// Keys

namespace {

enum TBandField { bfType, bfF, bfGdB, bfQ, bfNone };

TBandField bandField(const QString& f)
{
    // Exact, case-sensitive matches only. Anything else is bfNone.
    if (f == QLatin1String("Type"))
        return bfType;
    if (f == QLatin1String("F"))
        return bfF;
    if (f == QLatin1String("GdB"))
        return bfGdB;
    if (f == QLatin1String("Q"))
        return bfQ;
    return bfNone;
}

} // namespace

QStringList TEqualizer::KeyList() const
{
    QStringList list;
    // Numbered from 1, for example Band1.Type, Band1.F, Band1.GdB and Band1.Q.
    for (int k = 1; k <= int(FBands[0].size()); ++k)
        for (const char* f : {"Type", "F", "GdB", "Q"})
            list << QStringLiteral("Band%1.%2").arg(k).arg(QLatin1String(f));
    // Gain keys exist only while FHasGains is set: one Value and Mute pair per channel.
    if (FHasGains)
        for (int c = 1; c <= ChannelCount(); ++c)
            list << QStringLiteral("Gain%1.Value").arg(c) << QStringLiteral("Gain%1.Mute").arg(c);
    return list;
}

QStringList TEqualizer::KeyItemKeys(const QString& item) const
{
    // Answered directly: a drag asks for it on every step.
    QString prefix, rest;
    int n = 0;
    // A dummy field is appended so that the bare item parses the same way a full key does.
    if (!keys::SplitItem(item + QStringLiteral(".x"), prefix, n, rest))
        return {};
    QStringList out;
    if (prefix == QLatin1String("Band") && n <= int(FBands[0].size()))
        for (const char* f : {".Type", ".F", ".GdB", ".Q"})
            out << item + QLatin1String(f);
    else if (prefix == QLatin1String("Gain") && FHasGains && n <= ChannelCount())
        out << item + QStringLiteral(".Value") << item + QStringLiteral(".Mute");
    return out;
}

std::optional<TKeyKind> TEqualizer::KeyKind(const QString& key) const
{
    QString prefix, rest;
    int n = 0;
    if (!keys::SplitItem(key, prefix, n, rest))
        return std::nullopt;
    // Band numbers above the current count are unknown. Type reads as an integer, the rest as
    // floats.
    if (prefix == QLatin1String("Band") && n <= int(FBands[0].size())) {
        const TBandField f = bandField(rest);
        if (f == bfNone)
            return std::nullopt;
        return f == bfType ? kkInt : kkFloat;
    }
    if (prefix == QLatin1String("Gain") && FHasGains && n <= ChannelCount())
        return gainkeys::Kind(rest, false);
    return std::nullopt;
}

std::optional<TKeyValue> TEqualizer::KeyRead(const QString& key) const
{
    // Only keys KeyKind recognises are read, which bounds n by the same checks.
    if (!KeyKind(key))
        return std::nullopt;
    QString prefix, rest;
    int n = 0;
    keys::SplitItem(key, prefix, n, rest);
    if (prefix == QLatin1String("Gain"))
        return gainkeys::Read(*FGain[n - 1], rest);
    const ISOS& s = *FBands[0][size_t(n - 1)];
    switch (bandField(rest)) {
    case bfType: return TKeyValue(double(s.GetTipoFiltro()));
    case bfF: return TKeyValue(double(s.GetFrec()));
    case bfGdB: return TKeyValue(double(s.GetGdB()));
    default: return TKeyValue(double(s.GetQ()));
    }
}

QString TEqualizer::KeyCheck(const QString& key, const TKeyValue& value) const
{
    if (!KeyKind(key))
        return QStringLiteral("unknown key");
    QString prefix, rest;
    int n = 0;
    keys::SplitItem(key, prefix, n, rest);
    if (prefix == QLatin1String("Gain"))
        return gainkeys::Check(rest, value, false);
    double d;
    // Non-numbers and non-finite values are refused before any range check.
    if (!keys::AsNumber(value, d) || !std::isfinite(d))
        return QStringLiteral("number expected");
    switch (bandField(rest)) {
    case bfType: return EqTypeAccepted(d) ? QString() : QStringLiteral("type outside 0..19");
    case bfF: return EqFrecAccepted(d) ? QString() : QStringLiteral("frequency outside 20..20000 Hz");
    case bfGdB: return EqGdBAccepted(d) ? QString() : QStringLiteral("gain outside -40..20 dB");
    default: return EqQAccepted(d) ? QString() : QStringLiteral("Q outside 0.01..10");
    }
}

void TEqualizer::KeyWrite(const TKeyPairs& pairs)
{
    // Cleared on each call, so it reports only this call's refusal.
    FKeyRefusal.clear();
    // Grouped by item in order of first appearance; one change per band, one Assign per gain.
    std::vector<std::pair<QString, std::vector<std::pair<QString, TKeyValue>>>> items;
    // Unknown keys are skipped. For example, Band2.F, Gain1.Mute and Band2.Q group into Band2 {F,
    // Q} and Gain1 {Mute}.
    for (const auto& [key, value] : pairs) {
        QString prefix, rest;
        int n = 0;
        if (!KeyKind(key) || !keys::SplitItem(key, prefix, n, rest))
            continue;
        const QString item = prefix + QString::number(n);
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.first == item; });
        if (it == items.end())
            it = items.insert(items.end(), {item, {}});
        it->second.emplace_back(rest, value);
    }
    for (const auto& [item, fields] : items) {
        QString prefix, rest;
        int n = 0;
        keys::SplitItem(item + QStringLiteral(".x"), prefix, n, rest);
        if (prefix == QLatin1String("Gain")) {
            gainkeys::Write(*FGain[n - 1], fields);
            continue;
        }
        ISOS& s = *FBands[0][size_t(n - 1)];
        const TFilterType oldType = s.GetTipoFiltro();
        const float oldF = s.GetFrec(), oldG = s.GetGdB(), oldQ = s.GetQ();
        // The count is taken before the update, so a refusal by BandChanged for this band shows as
        // a difference afterwards.
        const int refusals = FRefusals;
        s.BeginUpdate();
        // Fields are applied in the fixed order type, F, GdB, Q, whatever their order in pairs.
        // Repeated fields are all applied, so the last one wins.
        for (TBandField wanted : {bfType, bfF, bfGdB, bfQ})
            for (const auto& [field, value] : fields) {
                double d;
                if (bandField(field) != wanted || !keys::AsNumber(value, d) || !std::isfinite(d))
                    continue;
                switch (wanted) {
                // Clamped before the byte conversion so that large doubles stay defined: 300
                // becomes 255.
                case bfType: s.SetTipoFiltro(TFilterType(uint8_t(std::clamp(d, 0.0, 255.0)))); break;
                case bfF: s.SetFrec(float(d)); break;
                case bfGdB: s.SetGdB(float(d)); break;
                default: s.SetQ(float(d)); break;
                }
            }
        s.EndUpdate();
        if (FRefusals != refusals) {
            // No room in the pool: the band stays as it was (bypassed, so nothing to take out of
            // the sums or the pool), and the caller learns why.
            FRestoringFilter = true;
            // Done under FRestoringFilter, so neither callback runs for the restore.
            s.LoadValues(oldType, oldF, oldG, oldQ);
            FRestoringFilter = false;
            // One text covers any number of refused bands.
            FKeyRefusal = QStringLiteral("Maximum filters reached!");
        }
    }
}

// ---------------------------------------------------------------------------------------------

TEQParametric::TEQParametric(const TCreateRec& creators, const TCreateGainFn& gainCreator,
                             const Ref<IFrequencyGenerator>& freqGen)
    : TEqualizer(creators, gainCreator, freqGen, EQParametricFormClass())
{
    // These replace the names TEqualizer set.
    FInstance->SetInstanceTypeName(QStringLiteral("EQ Parametric"));
    FInstance->SetInstanceDescription(QStringLiteral("Parametric Equalizer with N bands mono / stereo"));
}

Ref<IEqualizer> _CreateEQParametric(const TCreateRec& ANHCreators, const TCreateGainFn& AGainCreator,
                                    const Ref<IFrequencyGenerator>& AFrequencyGen)
{
    return Supports<IEqualizer>(Ref<TKanduObject>(New<TEQParametric>(ANHCreators, AGainCreator, AFrequencyGen)));
}

static TXMLConstructorRegistration registerEQParametric(QStringLiteral("TEQParametric"), [](const Ref<IXMLNode>&) {
    // Registered at start-up. Construction from XML uses the default creators and the process-wide
    // generator.
    return Ref<TKanduObject>(New<TEQParametric>(DefaultCreateRec(), TCreateGainFn(CreateGain), _GetFrequencyGen()));
});

// ---------------------------------------------------------------------------------------------
// OSC

namespace {

Ref<IOSCMethod> buildBand(const TOSCMethodFootprint& f, const ISOS& sos, int band, int channel)
{
    // Channel and band appear 1-based in the method's path.
    Ref<IOSCMethod> m = BuildBlockMethod(f, {QString::number(channel + 1), QString::number(band + 1)});
    // Parameter 0 is set true, then come type, frequency, gain and Q.
    m->OSCParameters(0)->SetAsBool(true);
    m->OSCParameters(1)->SetAsInt(int(sos.GetTipoFiltro()));
    m->OSCParameters(2)->SetAsFloat(sos.GetFrec());
    m->OSCParameters(3)->SetAsFloat(sos.GetGdB());
    m->OSCParameters(4)->SetAsFloat(sos.GetQ());
    return m;
}

void receiveBand(const TOSCMethodFootprint& f, const TEqualizerOfChannel& eqs, int count, IOSCServer* server,
                 const Ref<IOSCMethod>& method)
{
    if (!method || method->OSCParameterCount() < 4)
        return;
    // The type travels as an integer and is kept in one byte.
    const auto type = TFilterType(uint8_t(method->OSCParameters(0)->AsInt()));
    const float freq = method->OSCParameters(1)->AsFloat();
    const float gain = method->OSCParameters(2)->AsFloat();
    const float q = method->OSCParameters(3)->AsFloat();
    // Non-finite values are refused before any band is touched.
    if (!std::isfinite(freq) || !std::isfinite(gain) || !std::isfinite(q))
        return;
    TTxOff off(server);
    const QString bandText = method->getNameParametersRx(f, 1);
    // Channel and band selectors are expanded 1-based over the channel count and over each
    // equalizer's band count. Only channel 0 sections are written.
    for (int k : ReceivedChannels(method->getNameParametersRx(f, 0), count, false)) {
        IEqualizer* eq = eqs(k - 1);
        if (!eq)
            continue;
        for (int b : ReceivedChannels(bandText, eq->GetNBands(), false)) {
            ISOS* s = eq->getSOS(0, b - 1);
            if (!s)
                continue;
            // The four values are set in one update of the section.
            s->BeginUpdate();
            s->SetTipoFiltro(type);
            s->SetFrec(freq);
            s->SetGdB(gain);
            s->SetQ(q);
            s->EndUpdate();
        }
    }
}

} // namespace

Ref<IOSCMethod> BuildOutputEQBand(const ISOS& sos, int band, int channel)
{
    return buildBand(OSCEqualizer::OutSent, sos, band, channel);
}

Ref<IOSCMethod> BuildInputEQBand(const ISOS& sos, int band, int channel)
{
    return buildBand(OSCEqualizer::InSent, sos, band, channel);
}

Ref<IOSCMethod> BuildOutputEQInit(int channel)
{
    Ref<IOSCMethod> m = BuildBlockMethod(OSCEqualizer::OutInit, {QString::number(channel + 1)});
    m->OSCParameters(0)->SetAsBool(true);
    return m;
}

void ReceiveOutputEQBand(const TEqualizerOfChannel& eqs, int count, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    receiveBand(OSCEqualizer::Out, eqs, count, server, method);
}

void ReceiveInputEQBand(const TEqualizerOfChannel& eqs, int count, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    receiveBand(OSCEqualizer::In, eqs, count, server, method);
}

void AddOutputEQReceiver(IOSCMethodReceiver& receiver, TEqualizerOfChannel eqs, std::function<int()> count)
{
    receiver.AddOSCMethod(OSCEqualizer::Out, [eqs, count](IOSCServer* s, const Ref<IOSCMethod>& m) {
        // count() is called on each message, so the current channel count is used. eqs and count
        // are copied into the lambda.
        ReceiveOutputEQBand(eqs, count(), s, m);
    });
}

void AddInputEQReceiver(IOSCMethodReceiver& receiver, TEqualizerOfChannel eqs, std::function<int()> count)
{
    receiver.AddOSCMethod(OSCEqualizer::In, [eqs, count](IOSCServer* s, const Ref<IOSCMethod>& m) {
        ReceiveInputEQBand(eqs, count(), s, m);
    });
}
