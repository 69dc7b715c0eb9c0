/*
 * Implements the matrix mixer block: a grid of crosspoint gains indexed [output][input] plus one
 * master gain, all made by the same creator function. Every one of them reports changes through
 * CrosspointChanged, which finds the gain in the grid and notifies. Resizing keeps the grid at
 * FNOutputs rows of FNInputs cells and passes the new channel counts on to the underlying block.
 * XML saving and loading handle two layouts, chosen by version. The key table maps Out<o>.In<i>
 * and Master items to gains, and the OSC functions build and apply crosspoint messages with
 * transmission held off while received values are set.
 */
#include "dsp/mixer.h"

#include "core/versioning.h"

#include <cmath>

namespace {
// Documents written by a version lower than this use the older XML names: Mode, NInputs, NOutputs,
// Output<o>/Input<i> and gainMasters.
const TVersion kMixerNewLayout = {2, 0, 0, 1};

// Writes the mode only when the attribute is present and its integer lies in smMono..smDual. It
// assigns the field directly, so unlike SetStereoMode it sends no notification and marks nothing
// modified.
void loadMode(const Ref<IXMLNode>& node, const QString& name, TStereoMode& mode)
{
    if (Ref<IXMLAttribute> a = node->Attribute(name)) {
        const int m = a->AsInt();
        if (m >= smMono && m <= smDual)
            mode = TStereoMode(m);
    }
}
} // namespace

TFormClass& MixerFormClass()
{
    // One form class is shared by every mixer and built on first use.
    static TFormClass formClass{QStringLiteral("TFormMixer"), {}};
    return formClass;
}

// An empty creator falls back to CreateGain.
TMixer::TMixer(const TCreateRec& creators, TCreateGainFn gainCreator)
    : TBlockBase(creators, MixerFormClass()), FGainsCreator(gainCreator ? std::move(gainCreator) : TCreateGainFn(CreateGain))
{
    FInstance->SetInstanceTypeName(QStringLiteral("Mixer"));
    FInstance->SetInstanceDescription(QStringLiteral("N by M Channels Mixer"));
    // The master cannot invert, and it reports through the same handler as the crosspoints.
    FMaster = FGainsCreator();
    FMaster->SetCanInvert(false);
    FMaster->SetOnChanged([this](IGain* g) { CrosspointChanged(g); });
    // The grid starts at one output by one input with a single crosspoint, matching the block's
    // channel counts set below.
    FNInputs = 1;
    FNOutputs = 1;
    FGains.push_back({NewCrosspoint()});
    FBlock->SetNInputs(1);
    FBlock->SetNOutputs(1);
}

void TMixer::BeforeDestruction()
{
    // Every gain's handler captures this mixer, so all handlers are cleared before the base
    // teardown. A later change to any gain then no longer reaches this mixer.
    FMaster->SetOnChanged(nullptr);
    for (auto& row : FGains)
        for (auto& g : row)
            g->SetOnChanged(nullptr);
    TKanduObject::BeforeDestruction();
}

Ref<IGain> TMixer::NewCrosspoint()
{
    // NewCrosspoint is where the constructor and both resize methods make grid cells, so each cell
    // gets a handler bound to this mixer.
    Ref<IGain> g = FGainsCreator();
    g->SetOnChanged([this](IGain* gain) { CrosspointChanged(gain); });
    return g;
}

void TMixer::CrosspointChanged(IGain* gain)
{
    // Finds the gain's row and column by a linear search. The master is never in the grid, so for
    // it both stay -1, which is how MsgMixerGainChanged tells the master apart. The outer loop
    // stops once a row has matched.
    int out = -1, in = -1;
    for (size_t o = 0; o < FGains.size() && out < 0; ++o)
        for (size_t i = 0; i < FGains[o].size(); ++i)
            if (FGains[o][i].get() == gain) {
                out = int(o);
                in = int(i);
                break;
            }
    // The payload is the mixer's root object, the gain itself, then the output and input indices
    // counted from 0.
    Notify(MsgMixerGainChanged, {Ref<TKanduObject>(RootObject()), Ref<TKanduObject>(dynamic_cast<TKanduObject*>(gain)),
                                 int64_t(out), int64_t(in)});
    Modified();
}

void TMixer::SetNInputs(int value)
{
    // Counts outside 0..MaxBlockChannels and unchanged counts are ignored, so nothing is notified
    // for them.
    if (value < 0 || value > MaxBlockChannels || value == FNInputs)
        return;
    for (auto& row : FGains) {
        // Every row is trimmed or extended to the new width. A removed cell's handler is cleared
        // first; otherwise a later change to it would reach CrosspointChanged, find nothing, and
        // be reported as -1, -1 like the master.
        while (int(row.size()) > value) {
            row.back()->SetOnChanged(nullptr);
            row.pop_back();
        }
        while (int(row.size()) < value)
            row.push_back(NewCrosspoint());
    }
    // The field, the block's count and the size notification come after the grid change, so
    // listeners already see the resized grid.
    FNInputs = value;
    FBlock->SetNInputs(value);
    Notify(MsgMixerSizeChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TMixer::SetNOutputs(int value)
{
    if (value < 0 || value > MaxBlockChannels || value == FNOutputs)
        return;
    // Whole rows are removed from the end with their handlers cleared, and new rows get FNInputs
    // fresh crosspoints each, so all rows keep the same width. Example: going from 2 to 4 outputs
    // with 3 inputs adds two rows of three cells.
    while (int(FGains.size()) > value) {
        for (auto& g : FGains.back())
            g->SetOnChanged(nullptr);
        FGains.pop_back();
    }
    while (int(FGains.size()) < value) {
        std::vector<Ref<IGain>> row;
        for (int i = 0; i < FNInputs; ++i)
            row.push_back(NewCrosspoint());
        FGains.push_back(std::move(row));
    }
    FNOutputs = value;
    FBlock->SetNOutputs(value);
    Notify(MsgMixerSizeChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TMixer::SetHasMaster(bool value)
{
    // Only the flag changes. The master gain itself exists from construction whether or not it is
    // in use.
    if (value == FHaveMaster)
        return;
    FHaveMaster = value;
    Notify(MsgMixerMasterChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

IGain* TMixer::getOutputChannels(int output, int input) const
{
    // Both indices are 0-based, and anything outside the grid gives null. GainOfItem and
    // ReceiveMixerGain rely on that null for their range checks.
    if (output < 0 || output >= int(FGains.size()) || input < 0 || input >= int(FGains[size_t(output)].size()))
        return nullptr;
    return FGains[size_t(output)][size_t(input)].get();
}

void TMixer::SetStereoMode(TStereoMode value)
{
    // smDual is refused here, along with out-of-range and unchanged values.
    if (value == smDual || value == FMode || value < smMono || value > smDual)
        return;
    FMode = value;
    Notify(MsgMixerStereoModeChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TMixer::SaveToXML(const Ref<IXMLNode>& node)
{
    // Writes the new layout: the counts as attributes, then a Gains child holding Gains<o> rows of
    // Gain<i> cells numbered from 0. GainMaster is written only while the master is in use.
    node->AddAttribute(QStringLiteral("StereoMode"))->SetAsInt(int(FMode));
    node->AddAttribute(QStringLiteral("Inputs"))->SetAsInt(FNInputs);
    node->AddAttribute(QStringLiteral("Outputs"))->SetAsInt(FNOutputs);
    Ref<IXMLNode> gains = node->AddChild(QStringLiteral("Gains"));
    for (size_t o = 0; o < FGains.size(); ++o) {
        Ref<IXMLNode> row = gains->AddChild(QStringLiteral("Gains") + QString::number(o));
        for (size_t i = 0; i < FGains[o].size(); ++i)
            SaveObjectToXML(row->AddChild(QStringLiteral("Gain") + QString::number(i)), FGains[o][i]);
    }
    if (FHaveMaster)
        SaveObjectToXML(gains->AddChild(QStringLiteral("GainMaster")), FMaster);
}

void TMixer::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    if (!node)
        return;
    // Sizes are applied before cells, so the loops below run over the loaded dimensions. Invalid
    // counts are ignored by SetNInputs and SetNOutputs, which leaves the current size. Missing
    // rows and cells keep their current values.
    const bool old = VersionIsLower(version, kMixerNewLayout);
    loadMode(node, old ? QStringLiteral("Mode") : QStringLiteral("StereoMode"), FMode);
    if (Ref<IXMLAttribute> a = node->Attribute(old ? QStringLiteral("NInputs") : QStringLiteral("Inputs")))
        SetNInputs(a->AsInt());
    if (Ref<IXMLAttribute> a = node->Attribute(old ? QStringLiteral("NOutputs") : QStringLiteral("Outputs")))
        SetNOutputs(a->AsInt());
    // Old documents keep rows directly under the node as Output<o>/Input<i>; new ones keep them
    // under Gains as Gains<o>/Gain<i>.
    Ref<IXMLNode> gains = old ? node : node->Child(QStringLiteral("Gains"));
    if (!gains)
        return;
    const QString rowName = old ? QStringLiteral("Output") : QStringLiteral("Gains");
    const QString cellName = old ? QStringLiteral("Input") : QStringLiteral("Gain");
    for (size_t o = 0; o < FGains.size(); ++o) {
        Ref<IXMLNode> row = gains->Child(rowName + QString::number(o));
        if (!row)
            continue;
        for (size_t i = 0; i < FGains[o].size(); ++i)
            if (Ref<IXMLNode> e = row->Child(cellName + QString::number(i)))
                LoadObjectFromXML(e, FGains[o][i], version);
    }
    // The master is read only if the flag is already set, since this function does not read the
    // flag from the document. Old documents keep the master at gainMasters/gainMaster0.
    if (!FHaveMaster)
        return;
    Ref<IXMLNode> master;
    if (old) {
        if (Ref<IXMLNode> masters = node->Child(QStringLiteral("gainMasters")))
            master = masters->Child(QStringLiteral("gainMaster0"));
    } else {
        master = gains->Child(QStringLiteral("GainMaster"));
    }
    if (master)
        LoadObjectFromXML(master, FMaster, version);
}

void TMixer::SaveChannelToXML(const Ref<IXMLNode>& node, int index, TChannelType type)
{
    // Only output channels carry state here: the channel index picks a row, saved as Gain<i> cells
    // as in the full layout. Input channels and out-of-range rows write nothing.
    if (type != ctOutput || index < 0 || index >= int(FGains.size()))
        return;
    for (size_t i = 0; i < FGains[size_t(index)].size(); ++i)
        SaveObjectToXML(node->AddChild(QStringLiteral("Gain") + QString::number(i)), FGains[size_t(index)][i]);
}

void TMixer::LoadChannelFromXML(const Ref<IXMLNode>& node, int index, const TVersion& version, TChannelType type)
{
    if (type != ctOutput || !node || index < 0 || index >= int(FGains.size()))
        return;
    // The cell name follows the same version switch as LoadFromXML.
    const QString cellName = VersionIsLower(version, kMixerNewLayout) ? QStringLiteral("Input") : QStringLiteral("Gain");
    for (size_t i = 0; i < FGains[size_t(index)].size(); ++i)
        if (Ref<IXMLNode> e = node->Child(cellName + QString::number(i)))
            LoadObjectFromXML(e, FGains[size_t(index)][i], version);
}

Ref<IMixer> CreateMixer(const TCreateRec& creators, TCreateGainFn gainCreator)
{
    // Returns the new mixer through its IMixer interface.
    return Supports<IMixer>(Ref<TKanduObject>(New<TMixer>(creators, std::move(gainCreator))));
}

// Lets XML loading create a mixer by class name, using the default creators and CreateGain; the
// node is not consulted here.
static TXMLConstructorRegistration registerMixer(QStringLiteral("TMixer"), [](const Ref<IXMLNode>&) {
    return Ref<TKanduObject>(New<TMixer>(DefaultCreateRec(), TCreateGainFn(CreateGain)));
});

// ---------------------------------------------------------------------------------------------
// Keys

IGain* TMixer::GainOfItem(const QString& item) const
{
    // Master resolves only while the master is in use, so its keys disappear along with it.
    if (item == QLatin1String("Master"))
        return FHaveMaster ? FMaster.get() : nullptr;
    // "Out<o>.In<i>"
    QString prefix, rest;
    int o = 0, i = 0;
    // Example: Out2.In3 splits into Out, 2 and In3. Appending .x lets the same splitter parse In3,
    // and requiring the rest to be exactly x rejects anything after the input number. The result
    // is getOutputChannels(1, 2), which gives null for 0 or for numbers past the grid.
    if (!keys::SplitItem(item, prefix, o, rest) || prefix != QLatin1String("Out"))
        return nullptr;
    QString p2, r2;
    if (!keys::SplitItem(rest + QStringLiteral(".x"), p2, i, r2) || p2 != QLatin1String("In") || r2 != QLatin1String("x"))
        return nullptr;
    return getOutputChannels(o - 1, i - 1);
}

QStringList TMixer::KeyList() const
{
    // Lists three keys per crosspoint in output-major order, then Master.Value and Master.Mute.
    // The master has no Invert key because it cannot invert.
    QStringList list;
    for (int o = 0; o < FNOutputs; ++o)
        for (int i = 0; i < FNInputs; ++i) {
            const QString item = QStringLiteral("Out%1.In%2").arg(o + 1).arg(i + 1);
            list << item + QStringLiteral(".Value") << item + QStringLiteral(".Mute") << item + QStringLiteral(".Invert");
        }
    if (FHaveMaster)
        list << QStringLiteral("Master.Value") << QStringLiteral("Master.Mute");
    return list;
}

std::optional<TKeyKind> TMixer::KeyKind(const QString& key) const
{
    const QString item = keys::ItemOf(key);
    IGain* g = GainOfItem(item);
    if (!g)
        return std::nullopt;
    // The field is what follows the item and its dot, for example Mute from Out1.In2.Mute. The
    // last argument tells gainkeys whether the gain is a crosspoint rather than the master.
    return gainkeys::Kind(key.mid(item.size() + 1), g != FMaster.get());
}

std::optional<TKeyValue> TMixer::KeyRead(const QString& key) const
{
    // A successful KeyKind guarantees that GainOfItem below is non-null before it is dereferenced.
    if (!KeyKind(key))
        return std::nullopt;
    const QString item = keys::ItemOf(key);
    return gainkeys::Read(*GainOfItem(item), key.mid(item.size() + 1));
}

QString TMixer::KeyCheck(const QString& key, const TKeyValue& value) const
{
    const QString item = keys::ItemOf(key);
    IGain* g = GainOfItem(item);
    if (!g)
        return QStringLiteral("unknown key");
    return gainkeys::Check(key.mid(item.size() + 1), value, g != FMaster.get());
}

void TMixer::KeyWrite(const TKeyPairs& pairs)
{
    // Groups fields by item in first-seen order, so each gain gets a single gainkeys::Write
    // carrying all of its fields. Items that name no gain are skipped without any report.
    std::vector<std::pair<QString, std::vector<std::pair<QString, TKeyValue>>>> items;
    for (const auto& [key, value] : pairs) {
        const QString item = keys::ItemOf(key);
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.first == item; });
        if (it == items.end())
            it = items.insert(items.end(), {item, {}});
        it->second.emplace_back(key.mid(item.size() + 1), value);
    }
    for (const auto& [item, fields] : items)
        if (IGain* g = GainOfItem(item))
            gainkeys::Write(*g, fields);
}

// ---------------------------------------------------------------------------------------------
// OSC

Ref<IOSCMethod> BuildMixerGain(const IMixer& mixer, int output, int input)
{
    // Indices are 0-based here and numbered from 1 in the address. The four parameters follow the
    // TfFF signature: live flag, level in dB, mute, invert.
    const IGain* g = mixer.getOutputChannels(output, input);
    if (!g)
        return {};
    Ref<IOSCMethod> m = BuildBlockMethod(OSCMixer::Sent, {QString::number(output + 1), QString::number(input + 1)});
    m->OSCParameters(0)->SetAsBool(true);
    m->OSCParameters(1)->SetAsFloat(g->GetValueDB());
    m->OSCParameters(2)->SetAsBool(g->GetMute());
    m->OSCParameters(3)->SetAsBool(g->GetInvert());
    return m;
}

void ReceiveMixerGain(IMixer& mixer, IOSCServer* server, const Ref<IOSCMethod>& method, TGainMessage kind)
{
    if (!method)
        return;
    const int n = method->OSCParameterCount();
    // A full message needs value, mute and invert; the other forms need one parameter.
    if ((kind == gmFull && n < 3) || n < 1)
        return;
    // A mute message carries a boolean, so no float is read or checked for it.
    const float value = kind == gmMute ? 0.0f : method->OSCParameters(0)->AsFloat();
    if (kind != gmMute && !std::isfinite(value))
        return;
    const TOSCMethodFootprint& f = OSCMixer::Full;
    // The master has no address here: -1 names nothing.
    const std::vector<int> outs = ReceivedChannels(method->getNameParametersRx(f, 0), mixer.GetNOutputs(), false);
    const std::vector<int> ins = ReceivedChannels(method->getNameParametersRx(f, 1), mixer.GetNInputs(), false);
    // Held for the whole loop, so the change notifications raised by each Set call are not
    // transmitted back. It is created only after validation, so rejected messages leave
    // transmission untouched.
    TTxOff off(server);
    for (int o : outs)
        for (int i : ins) {
            IGain* g = mixer.getOutputChannels(o - 1, i - 1);
            if (!g)
                continue;
            switch (kind) {
            case gmFull:
                g->SetValueDB(value);
                g->SetMute(method->OSCParameters(1)->AsBool());
                g->SetInvert(method->OSCParameters(2)->AsBool());
                break;
            case gmValue:
                g->SetValueDB(value);
                break;
            case gmMute:
                g->SetMute(method->OSCParameters(0)->AsBool());
                break;
            }
        }
}

void AddMixerReceivers(IOSCMethodReceiver& receiver, IMixer* mixer)
{
    // The lambdas keep the raw mixer pointer, so the mixer must outlive these registrations. Only
    // the full, value and mute forms are registered.
    receiver.AddOSCMethod(OSCMixer::Full, [mixer](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveMixerGain(*mixer, s, m, gmFull); });
    receiver.AddOSCMethod(OSCMixer::Value, [mixer](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveMixerGain(*mixer, s, m, gmValue); });
    receiver.AddOSCMethod(OSCMixer::Mute, [mixer](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveMixerGain(*mixer, s, m, gmMute); });
}
