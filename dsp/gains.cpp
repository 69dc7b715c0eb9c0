/*
 * Stores gains as linear values and converts to and from dB through small per-thread memos. TGain
 * applies its setters through gainrules and announces each real change through its callback.
 * TGains is a block made of channel gains and an optional master; a change to any of them sends a
 * gain notice and a response notice and marks the instance modified. Both save to XML and load
 * either the old or the new layout, chosen by the file's version. Keys of the form "Gain3.Value"
 * or "Master.Mute" read gains, and writes to them are collected in a scratch gain that the real
 * gain takes in one Assign.
 */
#include "dsp/gains.h"

#include "core/versioning.h"

#include <QVarLengthArray>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Files with a version below this use the old attribute and child names.
const TVersion kGainsNewLayout = {2, 0, 0, 1};

bool oldLayout(const TVersion& version)
{
    return VersionIsLower(version, kGainsNewLayout);
}

// A count from a file or a caller: inside 0..MaxBlockChannels, else nothing changes.
bool countOk(int n)
{
    return n >= 0 && n <= MaxBlockChannels;
}

// The last few results of a float conversion, by the argument's bits: one key edit converts
// the same values between dB and linear several times, and the math library's call is most of
// its cost. The result is the conversion's own, so nothing changes bit for bit.
class TFloatMemo {
public:
    template <class F>
    float Get(float x, F convert)
    {
        quint32 bits;
        std::memcpy(&bits, &x, sizeof bits);
        for (size_t i = 0; i < FUsed; ++i)
            if (FIn[i] == bits)
                return FOut[i];
        // Until all 8 slots are filled each new value takes the next free one; after that FNext
        // replaces them in turn, so the ninth distinct value overwrites slot 0 and the tenth slot
        // 1.
        const size_t slot = FUsed < Size ? FUsed++ : FNext++ % Size;
        FIn[slot] = bits;
        FOut[slot] = convert(x);
        return FOut[slot];
    }

private:
    static constexpr size_t Size = 8;
    std::array<quint32, Size> FIn{};
    std::array<float, Size> FOut{};
    size_t FUsed = 0;
    size_t FNext = 0;
};

} // namespace

float GainLinToDB(float value)
{
    if (value > 0) {
        // Per thread, so the memo needs no locking; zero, negative values and NaN all fail value >
        // 0 and map to -inf.
        thread_local TFloatMemo memo;
        return memo.Get(value, [](float v) { return float(20.0 * std::log10(double(v))); });
    }
    return -std::numeric_limits<float>::infinity();
}

float GainDBToLin(float value)
{
    thread_local TFloatMemo memo;
    return memo.Get(value, [](float v) { return float(std::pow(10.0, double(v) / 20.0)); });
}

bool GainsEqual(const IGain& a, const IGain& b)
{
    const float x = a.GetValueDB(), y = b.GetValueDB();
    // Two NaN values count as equal here, which plain == would not allow.
    return (x == y || (std::isnan(x) && std::isnan(y))) && a.GetMute() == b.GetMute() &&
           a.GetCanInvert() == b.GetCanInvert() && a.GetInvert() == b.GetInvert();
}

// ---------------------------------------------------------------------------------------------
// TGain

void TGain::Changed()
{
    // Set even while FUpdating suppresses the callback, so LoadFromXML can tell whether a notice
    // was already sent.
    FChanged = true;
    if (FUpdating == 0 && FOnChanged)
        FOnChanged(this);
}

// The setters' rules, shared by the gain and the scratch value of a key write. Each answers
// whether the gain changed.
namespace {
namespace gainrules {

bool SetValue(float& stored, float value)
{
    // Rejects NaN, infinities, negative values and the value already stored.
    if (!std::isfinite(value) || value < 0 || value == stored)
        return false;
    stored = value;
    return true;
}

bool SetValueDB(float& stored, float value)
{
    if (std::isnan(value) || value == std::numeric_limits<float>::infinity())
        return false;
    // -inf dB stores 0, a silent gain; +inf and NaN have already been refused.
    const float v = std::isinf(value) ? 0.0f : GainDBToLin(value);
    // A dB value whose linear form overflows float is refused; for example, 800 dB would be 1e40.
    if (!std::isfinite(v) || v == stored)
        return false;
    stored = v;
    return true;
}

bool SetFlag(bool& stored, bool value)
{
    if (value == stored)
        return false;
    stored = value;
    return true;
}

bool SetInvert(bool canInvert, bool& invert, bool value)
{
    // Compared against the effective inversion, canInvert && invert.
    if (value == (canInvert && invert))
        return false;
    invert = value;
    return true;
}

bool SetCanInvert(bool& canInvert, bool& invert, bool value)
{
    // Only clearing an active invert counts as a change; flipping canInvert alone does not notify.
    canInvert = value;
    if (!value && invert) {
        invert = false;
        return true;
    }
    return false;
}

float CalcValue(float value, bool mute, bool invert)
{
    // Mute wins over invert: a muted gain yields 0 either way.
    if (mute)
        return 0;
    return invert ? -value : value;
}

// What Assign copies, in the order it copies it; false when g and other were equal already.
template <class G>
bool Assign(G& g, const IGain& other)
{
    if (GainsEqual(g, other))
        return false;
    g.SetValueDB(other.GetValueDB());
    g.SetMute(other.GetMute());
    // canInvert is copied before invert so that the invert which follows is judged under the new
    // permission.
    g.SetCanInvert(other.GetCanInvert());
    g.SetInvert(other.GetInvert());
    return true;
}

} // namespace gainrules
} // namespace

void TGain::SetValue(float value)
{
    if (gainrules::SetValue(FValue, value))
        Changed();
}

void TGain::SetValueDB(float value)
{
    if (gainrules::SetValueDB(FValue, value))
        Changed();
}

void TGain::SetMute(bool value)
{
    if (gainrules::SetFlag(FMute, value))
        Changed();
}

void TGain::SetInvert(bool value)
{
    if (gainrules::SetInvert(FCanInvert, FInvert, value))
        Changed();
}

void TGain::SetCanInvert(bool value)
{
    if (gainrules::SetCanInvert(FCanInvert, FInvert, value))
        Changed();
}

float TGain::CalcValue() const
{
    return gainrules::CalcValue(FValue, FMute, FInvert);
}

void TGain::Assign(const IGain& other)
{
    // The four setters in Assign send no callback while FUpdating is raised; a single Changed
    // follows if anything differed.
    ++FUpdating;
    const bool changed = gainrules::Assign(*this, other);
    --FUpdating;
    if (changed)
        Changed();
}

void TGain::SaveToXML(const Ref<IXMLNode>& node)
{
    // Saved in dB, so a silent gain is written as -inf.
    node->AddAttribute(QStringLiteral("Value"))->SetAsFloat(double(GetValueDB()));
    node->AddAttribute(QStringLiteral("Mute"))->SetAsBool(FMute);
    node->AddAttribute(QStringLiteral("Invert"))->SetAsBool(FInvert);
}

void TGain::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    // Reset so that the check at the end can tell whether any setter below already notified.
    FChanged = false;
    if (!node)
        return;
    if (oldLayout(version)) {
        // Mute and invert are assigned directly, without a notice; the final Changed covers them.
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Muted")))
            FMute = a->AsBool();
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Inverted")))
            FInvert = a->AsBool();
        // The old layout stores the value as linear, the new one in dB.
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("GainLin")))
            SetValue(float(a->AsFloatDirect()));
    } else {
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Mute")))
            FMute = a->AsBool();
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Invert")))
            FInvert = a->AsBool();
        // A silent gain is stored as -inf; NaN and +inf are not values a gain can hold.
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Value")))
            SetValueDB(float(a->AsFloat()));
    }
    // Exactly one notice after a load whose setters sent none, such as one that changed only mute
    // or invert.
    if (!FChanged)
        Changed();
}

Ref<IGain> CreateGain()
{
    return Ref<IGain>(Make<TGain>());
}

// ---------------------------------------------------------------------------------------------
// TBlockBase

TBlockBase::TBlockBase(const TCreateRec& creators, const TFormClass& formClass)
{
    // The message server is made first because the instance is created with it.
    FMsgServer = creators.CreateMsgServer();
    FInstance = creators.CreateInstance(this, FMsgServer).get();
    FForm = creators.CreateForm(this, formClass).get();
    FBlock = creators.CreateBlock(this).get();
}

void TBlockBase::Notify(const QUuid& type, const TMsgParams& params)
{
    if (FMsgServer)
        FMsgServer->NotifyMsg(this, type, params);
}

void TBlockBase::Modified()
{
    if (FInstance)
        FInstance->SetModified(true);
}

// ---------------------------------------------------------------------------------------------
// TGains

TFormClass& GainFormClass()
{
    static TFormClass formClass{QStringLiteral("TFormGain"), {}};
    return formClass;
}

TGains::TGains(const TCreateRec& creators) : TBlockBase(creators, GainFormClass())
{
    FInstance->SetInstanceTypeName(QStringLiteral("Gain"));
    FInstance->SetInstanceDescription(QStringLiteral("Gain block"));
    FBlock->SetNInputs(1);
    FBlock->SetNOutputs(1);
    FMaster = CreateGain();
    // The master can never invert, which is also why its keys have no Invert field.
    FMaster->SetCanInvert(false);
    FMaster->SetOnChanged([this](IGain* g) { GainChanged(g); });
}

void TGains::BeforeDestruction()
{
    // Callbacks are detached first so that no gain calls into the block while it is torn down.
    FMaster->SetOnChanged(nullptr);
    for (const Ref<IGain>& g : FGains)
        g->SetOnChanged(nullptr);
    TKanduObject::BeforeDestruction();
}

Ref<IGain> TGains::NewChannelGain()
{
    Ref<IGain> g = CreateGain();
    g->SetOnChanged([this](IGain* gain) { GainChanged(gain); });
    return g;
}

void TGains::GainChanged(IGain* gain)
{
    // The master reports index -1; a channel reports its position. A gain that is neither keeps -1
    // and is passed on through dynamic_cast.
    int index = -1;
    TKanduObject* object = gain == FMaster.get() ? FMaster.object() : nullptr;
    for (size_t i = 0; i < FGains.size(); ++i)
        if (FGains[i].get() == gain) {
            index = int(i);
            object = FGains[i].object();
        }
    Ref<TKanduObject> self(RootObject());
    // One list for both notices, its room kept for the next change (a change made from inside
    // a handler takes a list of its own).
    thread_local std::vector<TMsgParams> spare;
    // A list that is reused keeps its capacity; a change made from inside a handler finds spare
    // empty and builds a new list. At most 4 lists are kept.
    TMsgParams params;
    if (!spare.empty()) {
        params = std::move(spare.back());
        spare.pop_back();
    }
    params.reserve(3);
    params.emplace_back(self);
    params.emplace_back(Ref<TKanduObject>(object ? object : dynamic_cast<TKanduObject*>(gain)));
    params.emplace_back(int64_t(index));
    // The gain notice carries block, gain object and index; the response notice that follows
    // carries block and index only.
    Notify(MsgGainChanged, params);
    params.clear();
    params.emplace_back(std::move(self));
    params.emplace_back(int64_t(index));
    Notify(MsgResponseChanged, params);
    params.clear();
    if (spare.size() < 4)
        spare.push_back(std::move(params));
    Modified();
}

float TGains::GetGainDB(int index) const
{
    // -1 selects the master; an index out of range reads as 0 dB.
    if (index == -1)
        return FMaster->GetValueDB();
    if (IGain* g = getChannels(index))
        return g->GetValueDB();
    return 0;
}

void TGains::SetNChannels(int value)
{
    // A count outside 0..MaxBlockChannels, or the current count, changes nothing and sends no
    // notice.
    if (!countOk(value) || value == int(FGains.size()))
        return;
    while (int(FGains.size()) > value) {
        // Dropped gains lose their callback first; new ones come from NewChannelGain, already
        // connected.
        FGains.back()->SetOnChanged(nullptr);
        FGains.pop_back();
    }
    while (int(FGains.size()) < value)
        FGains.push_back(NewChannelGain());
    Notify(MsgGainsChannelsChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TGains::SetHasMaster(bool value)
{
    if (value == FHaveMaster)
        return;
    FHaveMaster = value;
    Notify(MsgGainsMasterChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

IGain* TGains::getChannels(int index) const
{
    if (index < 0 || index >= int(FGains.size()))
        return nullptr;
    return FGains[size_t(index)].get();
}

void TGains::SetStereoMode(TStereoMode value)
{
    // smDual and values outside smMono..smDual are refused by this setter, although loadMode
    // accepts smDual from a file.
    if (value == smDual || value == FMode || value < smMono || value > smDual)
        return;
    FMode = value;
    Notify(MsgGainsStereoModeChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TGains::SaveToXML(const Ref<IXMLNode>& node)
{
    node->AddAttribute(QStringLiteral("StereoMode"))->SetAsInt(int(FMode));
    Ref<IXMLNode> gains = node->AddChild(QStringLiteral("Gains"));
    gains->AddAttribute(QStringLiteral("Count"))->SetAsInt(int(FGains.size()));
    for (size_t i = 0; i < FGains.size(); ++i)
        SaveObjectToXML(gains->AddChild(QStringLiteral("Gain") + QString::number(i)), FGains[i]);
    // The master is saved only while the block has one.
    if (FHaveMaster)
        SaveObjectToXML(gains->AddChild(QStringLiteral("GainMaster")), FMaster);
}

namespace {
// A stereo mode from a file: 0..2, anything else keeps the current one.
void loadMode(const Ref<IXMLNode>& node, const QString& name, TStereoMode& mode)
{
    if (Ref<IXMLAttribute> a = node->Attribute(name)) {
        const int m = a->AsInt();
        if (m >= smMono && m <= smDual)
            mode = TStereoMode(m);
    }
}
} // namespace

void TGains::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    if (!node)
        return;
    if (oldLayout(version)) {
        // Old layout: "Mode", "NWays", lower-case "gain0"… children, and the master under
        // "gainMasters/gainMaster0".
        loadMode(node, QStringLiteral("Mode"), FMode);
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("NWays")))
            SetNChannels(a->AsInt());
        for (size_t i = 0; i < FGains.size(); ++i)
            if (Ref<IXMLNode> e = node->Child(QStringLiteral("gain") + QString::number(i)))
                LoadObjectFromXML(e, FGains[i], version);
        // FHaveMaster is not read from the file, so the master loads only if the block already has
        // one.
        if (FHaveMaster)
            if (Ref<IXMLNode> masters = node->Child(QStringLiteral("gainMasters")))
                if (Ref<IXMLNode> e = masters->Child(QStringLiteral("gainMaster0")))
                    LoadObjectFromXML(e, FMaster, version);
        return;
    }
    loadMode(node, QStringLiteral("StereoMode"), FMode);
    Ref<IXMLNode> gains = node->Child(QStringLiteral("Gains"));
    if (!gains)
        return;
    if (Ref<IXMLAttribute> a = gains->Attribute(QStringLiteral("Count")))
        SetNChannels(a->AsInt());
    for (size_t i = 0; i < FGains.size(); ++i)
        if (Ref<IXMLNode> e = gains->Child(QStringLiteral("Gain") + QString::number(i)))
            LoadObjectFromXML(e, FGains[i], version);
    if (FHaveMaster)
        if (Ref<IXMLNode> e = gains->Child(QStringLiteral("GainMaster")))
            LoadObjectFromXML(e, FMaster, version);
}

void TGains::SaveChannelToXML(const Ref<IXMLNode>& node, int index, TChannelType)
{
    // The channel type is ignored; an out-of-range index saves or loads nothing.
    if (IGain* g = getChannels(index))
        SaveObjectToXML(node, dynamic_cast<TKanduObject*>(g));
}

void TGains::LoadChannelFromXML(const Ref<IXMLNode>& node, int index, const TVersion& version, TChannelType)
{
    if (IGain* g = getChannels(index))
        LoadObjectFromXML(node, dynamic_cast<TKanduObject*>(g), version);
}

Ref<IGains> CreateGains(const TCreateRec& creators)
{
    return Supports<IGains>(Ref<TKanduObject>(New<TGains>(creators)));
}

// Lets XML loading build either class by name, with the gains block using the default creators.
static TXMLConstructorRegistration registerGains(QStringLiteral("TGains"), [](const Ref<IXMLNode>&) {
    return Ref<TKanduObject>(New<TGains>(DefaultCreateRec()));
});
static TXMLConstructorRegistration registerGain(QStringLiteral("TGain"),
                                                [](const Ref<IXMLNode>&) { return Ref<TKanduObject>(New<TGain>()); });

// ---------------------------------------------------------------------------------------------
// Keys

namespace gainkeys {

std::optional<TKeyKind> Kind(QStringView field, bool canInvert)
{
    if (field == QLatin1String("Value"))
        return kkFloat;
    // Invert is a key only where inversion is allowed, which excludes the master.
    if (field == QLatin1String("Mute") || (canInvert && field == QLatin1String("Invert")))
        return kkBool;
    return std::nullopt;
}

// Does not check inversion itself; KeyRead calls Kind first.
std::optional<TKeyValue> Read(const IGain& gain, QStringView field)
{
    if (field == QLatin1String("Value"))
        return TKeyValue(double(gain.GetValueDB()));
    if (field == QLatin1String("Mute"))
        return TKeyValue(gain.GetMute());
    if (field == QLatin1String("Invert"))
        return TKeyValue(gain.GetInvert());
    return std::nullopt;
}

QString Check(QStringView field, const TKeyValue& value, bool canInvert)
{
    const std::optional<TKeyKind> kind = Kind(field, canInvert);
    if (!kind)
        return QStringLiteral("unknown key");
    if (*kind == kkBool) {
        bool b;
        return keys::AsBool(value, b) ? QString() : QStringLiteral("true or false expected");
    }
    double d;
    if (!keys::AsNumber(value, d))
        return QStringLiteral("number expected");
    // Accepts -inf (silent) or −100..10 dB; NaN fails both comparisons and is refused.
    if (!(d == -std::numeric_limits<double>::infinity() || (d >= -100 && d <= 10)))
        return QStringLiteral("gain outside -100..10 dB");
    return QString();
}

namespace {

// A gain as a plain value: what a key write assembles before the real gain takes it at once.
// It follows the gain's own rules, so the stored result is the same bit for bit.
class TGainScratch final : public IGain {
public:
    // The index is ignored and the gain's own dB value is returned.
    float GetGainDB(int) const override { return GetValueDB(); }
    float GetValue() const override { return FValue; }
    float GetValueDB() const override { return GainLinToDB(FValue); }
    bool GetMute() const override { return FMute; }
    bool GetInvert() const override { return FInvert; }
    void SetValue(float value) override { gainrules::SetValue(FValue, value); }
    void SetValueDB(float value) override { gainrules::SetValueDB(FValue, value); }
    void SetMute(bool value) override { gainrules::SetFlag(FMute, value); }
    void SetInvert(bool value) override { gainrules::SetInvert(FCanInvert, FInvert, value); }
    TChangedGain GetOnChanged() const override { return {}; }
    void SetOnChanged(TChangedGain) override {}
    bool GetCanInvert() const override { return FCanInvert; }
    void SetCanInvert(bool value) override { gainrules::SetCanInvert(FCanInvert, FInvert, value); }
    float CalcValueDB() const override { return GainLinToDB(CalcValue()); }
    float CalcValue() const override { return gainrules::CalcValue(FValue, FMute, FInvert); }
    // Copies the fields under the same rules, with no callback.
    void Assign(const IGain& other) override { gainrules::Assign(*this, other); }

private:
    // A new gain's state.
    bool FCanInvert = true;
    // These are a new gain's state, so a key write starts from these defaults before Assign copies
    // the real gain.
    bool FInvert = false;
    bool FMute = false;
    float FValue = 1.0f;
};

template <class Fields>
void writeFields(IGain& gain, const Fields& fields)
{
    // Starts as a copy of the gain; the fields then apply in order, so a later field of the same
    // name wins and a value of the wrong type is skipped.
    TGainScratch next;
    next.Assign(gain);
    for (const auto& [field, value] : fields) {
        double d;
        bool b;
        if (field == QLatin1String("Value") && keys::AsNumber(*value, d))
            next.SetValueDB(float(d));
        else if (field == QLatin1String("Mute") && keys::AsBool(*value, b))
            next.SetMute(b);
        else if (field == QLatin1String("Invert") && keys::AsBool(*value, b))
            next.SetInvert(b);
    }
    // A single Assign, so the real gain sends at most one notice however many fields were written.
    gain.Assign(next);
}

} // namespace

void Write(IGain& gain, const std::vector<std::pair<QString, TKeyValue>>& fields)
{
    // Views of the caller's strings and values, with no copies.
    QVarLengthArray<std::pair<QStringView, const TKeyValue*>, 4> views;
    for (const auto& [field, value] : fields)
        views.append({field, &value});
    writeFields(gain, views);
}

void Write(IGain& gain, const TFieldViews& fields)
{
    writeFields(gain, fields);
}

} // namespace gainkeys

IGain* TGains::GainOfItem(QStringView item) const
{
    if (item == QLatin1String("Master"))
        return FHaveMaster ? FMaster.get() : nullptr;
    if (!item.startsWith(QLatin1String("Gain")))
        return nullptr;
    int length = 0;
    // Example: for "Gain12", length is 2 and 4 + 2 equals the size, giving channel index 11;
    // "Gain0" and "Gain3x" name nothing.
    const int n = keys::LeadingItemNumber(item.mid(4), length);
    if (n < 1 || 4 + length != item.size())
        return nullptr;
    return getChannels(n - 1);
}

// The gain and the field of a key ("Gain3.Value"), none when the key names no gain.
IGain* TGains::Split(const QString& key, QStringView& field) const
{
    // The last dot separates item and field, so "Gain3.Value" gives item "Gain3" and field
    // "Value".
    const int dot = int(key.lastIndexOf(QLatin1Char('.')));
    if (dot < 0)
        return nullptr;
    IGain* g = GainOfItem(QStringView(key).left(dot));
    if (g)
        field = QStringView(key).mid(dot + 1);
    return g;
}

const QStringList& TGains::ItemKeys(IGain* gain) const
{
    if (gain == FMaster.get()) {
        // Built once and cached; there are only two keys because the master cannot invert.
        if (FMasterKeys.isEmpty())
            FMasterKeys = QStringList{QStringLiteral("Master.Value"), QStringLiteral("Master.Mute")};
        return FMasterKeys;
    }
    size_t index = 0;
    while (index < FGains.size() && FGains[index].get() != gain)
        ++index;
    // The cache grows to the gain's position, and each entry is built once with 1-based numbering
    // ("Gain1.Value" for position 0).
    if (FItemKeys.size() <= index)
        FItemKeys.resize(index + 1);
    QStringList& keys = FItemKeys[index];
    if (keys.isEmpty()) {
        const QString item = QStringLiteral("Gain") + QString::number(index + 1);
        keys = QStringList{item + QStringLiteral(".Value"), item + QStringLiteral(".Mute"), item + QStringLiteral(".Invert")};
    }
    return keys;
}

QStringList TGains::KeyItemKeys(const QString& item) const
{
    IGain* g = GainOfItem(item);
    return g ? ItemKeys(g) : QStringList();
}

void TGains::KeyReadItem(const QString& item, TKeyPairs& out) const
{
    IGain* g = GainOfItem(item);
    if (!g)
        return;
    const QStringList& keys = ItemKeys(g);
    // The key order is Value, Mute, then Invert only where the item has it.
    out.emplace_back(keys.at(0), double(g->GetValueDB()));
    out.emplace_back(keys.at(1), g->GetMute());
    if (keys.size() > 2)
        out.emplace_back(keys.at(2), g->GetInvert());
}

QStringList TGains::KeyList() const
{
    QStringList list;
    for (size_t i = 0; i < FGains.size(); ++i) {
        const QString item = QStringLiteral("Gain") + QString::number(i + 1);
        list << item + QStringLiteral(".Value") << item + QStringLiteral(".Mute") << item + QStringLiteral(".Invert");
    }
    if (FHaveMaster)
        list << QStringLiteral("Master.Value") << QStringLiteral("Master.Mute");
    return list;
}

std::optional<TKeyKind> TGains::KeyKind(const QString& key) const
{
    QStringView field;
    IGain* g = Split(key, field);
    if (!g)
        return std::nullopt;
    // Invert is allowed by position (any gain except the master), not by the gain's own
    // GetCanInvert.
    return gainkeys::Kind(field, g != FMaster.get());
}

std::optional<TKeyValue> TGains::KeyRead(const QString& key) const
{
    QStringView field;
    IGain* g = Split(key, field);
    if (!g || !gainkeys::Kind(field, g != FMaster.get()))
        return std::nullopt;
    return gainkeys::Read(*g, field);
}

QString TGains::KeyCheck(const QString& key, const TKeyValue& value) const
{
    QStringView field;
    IGain* g = Split(key, field);
    if (!g)
        return QStringLiteral("unknown key");
    return gainkeys::Check(field, value, g != FMaster.get());
}

void TGains::KeyWrite(const TKeyPairs& pairs)
{
    // Grouped by item, in order of first appearance.
    QVarLengthArray<std::pair<QStringView, gainkeys::TFieldViews>, 2> items;
    // Example: "Gain1.Value", "Master.Mute", "Gain1.Mute" become two items, with Gain1 holding
    // both of its fields.
    for (const auto& [key, value] : pairs) {
        const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
        const QStringView item = dot < 0 ? QStringView() : QStringView(key).left(dot);
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& e) { return e.first == item; });
        if (it == items.end()) {
            items.append({item, {}});
            it = items.end() - 1;
        }
        // The field is whatever follows the item and its dot.
        it->second.append({QStringView(key).mid(item.size() + 1), &value});
    }
    // An item that names no gain is skipped as a whole.
    for (const auto& [item, fields] : items)
        if (IGain* g = GainOfItem(item))
            gainkeys::Write(*g, fields);
}
