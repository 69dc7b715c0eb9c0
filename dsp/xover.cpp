/*
 * Implements the crossover block: each way holds a low-pass and a high-pass cut, kept for two
 * channels. Only channel 0's ways are designed into chains of second-order sections, whose
 * magnitude and phase responses are gathered over the frequency handler's points. The sections a
 * crossover holds come from a shared SOS pool and are counted as the largest way's need, because
 * the ways share indices. setVias checks the pool before accepting a way, then syncs the pool and
 * rebuilds the way. XML, the key table and OSC all route their changes through setVias, so the
 * same normalization and pool limit apply to each.
 */
#include "dsp/xover.h"

#include "core/versioning.h"
#include "dsp/gains_osc.h"

#include <algorithm>
#include <cmath>

namespace {

// Lower versions use the old XML names: NumWays, NumFiltersPerWay and Channels/channel0/way<i>.
const TVersion kXOverNewLayout = {2, 0, 0, 1};

// Valid way counts are 0..MaxBlockChannels.
bool countOk(int n)
{
    return n >= 0 && n <= MaxBlockChannels;
}

void saveCut(const Ref<IXMLNode>& node, const TXOverCorte& cut)
{
    // Only type, order and frequency are stored for a cut.
    node->AddAttribute(QStringLiteral("Type"))->SetAsInt(cut.FTipo);
    node->AddAttribute(QStringLiteral("Order"))->SetAsInt(cut.FN);
    node->AddAttribute(QStringLiteral("Frec"))->SetAsFloat(double(cut.FFc));
}

// Missing attributes keep what the cut holds.
void loadCut(const Ref<IXMLNode>& node, TXOverCorte& cut, bool oldLayout)
{
    if (!node)
        return;
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Type")))
        cut.FTipo = a->AsInt();
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Order")))
        cut.FN = a->AsInt();
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Frec"))) {
        // Old documents are read with AsFloatDirect instead of AsFloat. A non-finite value keeps
        // the cut's current frequency.
        const float f = float(oldLayout ? a->AsFloatDirect() : a->AsFloat());
        if (std::isfinite(f))
            cut.FFc = f;
    }
    // A bypassed cut always ends with order 0, whatever the document said.
    if (cut.FTipo == XBypass)
        cut.FN = 0;
}

} // namespace

TFormClass& XOverFormClass()
{
    static TFormClass formClass{QStringLiteral("TFormXOver"), {}};
    return formClass;
}

TXOver::TXOver(const TCreateRec& creators, const Ref<IFrequencyGenerator>& freqGen)
    : TBlockBase(creators, XOverFormClass()), FFreqGen(freqGen)
{
    FInstance->SetInstanceTypeName(QStringLiteral("XOver"));
    FInstance->SetInstanceDescription(QStringLiteral("XOver multi channel and multi way."));
    FBlock->SetNInputs(1);
    FBlock->SetNOutputs(1);
    // The handler at FixedFSample supplies the response point count and the points that RebuildWay
    // evaluates. Without a generator the response rows stay empty.
    if (FFreqGen)
        FFreqHandler = FFreqGen->AddHandler(FixedFSample);
}

void TXOver::BeforeDestruction()
{
    // Gives back everything this crossover holds in the pool and removes its frequency handler
    // before the base teardown.
    if (FSOSPool)
        FSOSPool->ReleaseContainer(this);
    if (FFreqGen && FFreqHandler)
        FFreqGen->RemoveHandler(FixedFSample);
    FFreqHandler = {};
    TBlockBase::BeforeDestruction();
}

TClipboardFormat TXOver::RenewClipboardFormat(const QString& name)
{
    FClipBoardFormat = name;
    return FClipBoardFormat;
}

int TXOver::PlacesNeeded() const
{
    int need = 0;
    // Takes the maximum over channel 0's ways, not the sum, because the ways reuse the same
    // indices. Example: ways needing 2 and 4 sections need 4 places. Channel 1 never counts.
    for (const TVia& v : FVias[0])
        need = std::max(need, XOverWaySections(v));
    return need;
}

void TXOver::SyncPool(int need)
{
    // Without a pool nothing is tracked, and setVias applies no limit.
    if (!FSOSPool)
        return;
    // Indices are shared by all ways: the pool holds 0..need-1 for this crossover.
    for (int i = need; i < XOverMaxOrder + 1; ++i)
        FSOSPool->ReleaseSOS(this, i);
    // Example: with need 3, the loop above released 3..XOverMaxOrder and this one acquires 0, 1
    // and 2.
    for (int i = 0; i < need; ++i)
        FSOSPool->AquireSOS(this, i);
}

void TXOver::SetSOSPool(const Ref<ISOSPool>& pool)
{
    // The same pool again changes nothing. Otherwise the old pool gets everything back, and the
    // new one is asked for the current need.
    if (pool.get() == FSOSPool.get())
        return;
    if (FSOSPool)
        FSOSPool->ReleaseContainer(this);
    FSOSPool = pool;
    SyncPool(PlacesNeeded());
}

float TXOver::getResponseDB(int way, int point) const
{
    // An out-of-range way or point reads as 0.
    if (way < 0 || way >= int(FResponseDB.size()) || point < 0 || point >= int(FResponseDB[size_t(way)].size()))
        return 0;
    return FResponseDB[size_t(way)][size_t(point)];
}

float TXOver::getResponsePhase(int way, int point) const
{
    if (way < 0 || way >= int(FResponsePhase.size()) || point < 0 ||
        point >= int(FResponsePhase[size_t(way)].size()))
        return 0;
    return FResponsePhase[size_t(way)][size_t(point)];
}

void TXOver::SetStereoMode(TStereoMode value)
{
    if (value < smMono || value > smDual || value == FStereoMode)
        return;
    FStereoMode = value;
    Modified();
}

void TXOver::SetNFiltrosVia(int value)
{
    // Only negative and unchanged values are refused. There is no upper bound and no notification,
    // only Modified.
    if (value < 0 || value == FNFiltrosVia)
        return;
    FNFiltrosVia = value;
    Modified();
}

void TXOver::SetNVias(int value)
{
    if (!countOk(value) || value == GetNVias())
        return;
    // New response rows are sized to the handler's point count and zero-filled. New ways get
    // default TVia values on both channels and are designed only when setVias changes them.
    const int points = FFreqHandler ? FFreqHandler->getResponsePointCount() : 0;
    for (auto& ways : FVias)
        ways.resize(size_t(value));
    FChains.resize(size_t(value));
    FResponseDB.resize(size_t(value), std::vector<float>(size_t(points), 0.0f));
    FResponsePhase.resize(size_t(value), std::vector<float>(size_t(points), 0.0f));
    // Dropped ways give their places back.
    SyncPool(PlacesNeeded());
    Notify(MsgXOverWaysChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

TVia TXOver::getVias(int channel, int index) const
{
    // The channel is 0 or 1; anything out of range gives a default TVia.
    if (channel < 0 || channel > 1 || index < 0 || index >= GetNVias())
        return {};
    return FVias[channel][size_t(index)];
}

bool TXOver::setVias(int channel, int index, const TVia& wayIn)
{
    if (channel < 0 || channel > 1 || index < 0 || index >= GetNVias())
        return false;
    const TVia& stored = FVias[channel][size_t(index)];
    // Normalizes a copy: each order is clamped to 0..XOverMaxOrder, a bypassed cut gets order 0,
    // and a non-finite frequency becomes 0.
    TVia way = wayIn;
    for (TXOverCorte* c : {&way.LowPass, &way.HighPass}) {
        c->FN = std::clamp(c->FN, int32_t(0), XOverMaxOrder);
        if (c->FTipo == XBypass)
            c->FN = 0;
        if (!std::isfinite(c->FFc))
            c->FFc = 0;
    }
    // If the normalized way equals the stored one there is nothing to do, and true is returned as
    // if it had been applied.
    if (way == stored)
        return true;
    const TXOverCorte* old[2] = {&stored.LowPass, &stored.HighPass};
    TXOverCorte* cuts[2] = {&way.LowPass, &way.HighPass};
    // On an active cut, order 0 or frequency 0 means keep the stored value. Example: stored
    // low-pass order 4 at 1000 Hz plus a new type with order 0 and frequency 0 gives the new type
    // at order 4, 1000 Hz. The equality check is repeated after this merge.
    for (int i = 0; i < 2; ++i) {
        if (cuts[i]->FTipo == XBypass)
            continue;
        if (cuts[i]->FN == 0)
            cuts[i]->FN = old[i]->FN;
        if (cuts[i]->FFc == 0)
            cuts[i]->FFc = old[i]->FFc;
    }
    if (way == stored)
        return true;
    if (channel == 0) {
        // The ways share indices: what this crossover needs is its largest way.
        int needAfter = XOverWaySections(way);
        for (int i = 0; i < GetNVias(); ++i)
            if (i != index)
                needAfter = std::max(needAfter, XOverWaySections(FVias[0][size_t(i)]));
        const int held = PlacesNeeded();
        // Refuses when the pool could not supply the extra places: free plus held minus needed
        // must stay non-negative. Example: 1 free, 4 held and a need of 6 gives -1, so the way is
        // not stored and MsgXOverMaxFiltersReached is sent.
        if (FSOSPool && FSOSPool->GetFreeSOS() + held - needAfter < 0) {
            Notify(MsgXOverMaxFiltersReached, {Ref<TKanduObject>(RootObject())});
            return false;
        }
        // The way is stored first, then the pool's hold is resized and the way redesigned.
        // RebuildWay reads the stored way and writes the orders it used back into it.
        FVias[0][size_t(index)] = way;
        SyncPool(needAfter);
        RebuildWay(index);
    } else {
        // Channel 1 is only stored: it gets no design, no pool use and no response.
        FVias[1][size_t(index)] = way;
    }
    Ref<TKanduObject> self(RootObject());
    // The payload is the root object, the channel and the way index. The response notice follows
    // even for channel 1.
    Notify(MsgXOverWayChanged, {self, int64_t(channel), int64_t(index)});
    Notify(MsgResponseChanged, {self, int64_t(channel)});
    Modified();
    return true;
}

void TXOver::RebuildWay(int index)
{
    TVia& way = FVias[0][size_t(index)];
    TXOverChain chain = BuildXOverChain(way, FixedFSample);
    // The order the design used (Linkwitz-Riley raises odd orders).
    if (way.LowPass.FTipo != XBypass)
        way.LowPass.FN = chain.lowOrder;
    if (way.HighPass.FTipo != XBypass)
        way.HighPass.FN = chain.highOrder;
    // The responses are reset, then filled from every section of the new chain. With no handler or
    // an empty chain they stay at 0.
    std::vector<float>& db = FResponseDB[size_t(index)];
    std::vector<float>& phase = FResponsePhase[size_t(index)];
    std::fill(db.begin(), db.end(), 0.0f);
    std::fill(phase.begin(), phase.end(), 0.0f);
    if (FFreqHandler && !chain.sections.empty()) {
        std::vector<TResponseJob> jobs;
        jobs.reserve(chain.sections.size());
        for (const Ref<ISOS>& s : chain.sections)
            jobs.push_back({s->Coefficients(), false, phase.data(), db.data()});
        AggregateResponses(*FFreqHandler, jobs);
    }
    // The new chain replaces the way's previous sections, and getViaChain hands out copies of this
    // list.
    FChains[size_t(index)] = std::move(chain.sections);
}

std::vector<Ref<ISOS>> TXOver::getViaChain(int index) const
{
    if (index < 0 || index >= int(FChains.size()))
        return {};
    return FChains[size_t(index)];
}

// ---------------------------------------------------------------------------------------------
// XML

void TXOver::SaveToXML(const Ref<IXMLNode>& node)
{
    // Only channel 0's ways are written, each as Via<i> with LPF and HPF children.
    node->AddAttribute(QStringLiteral("NVias"))->SetAsInt(GetNVias());
    node->AddAttribute(QStringLiteral("NFiltrosVia"))->SetAsInt(FNFiltrosVia);
    Ref<IXMLNode> vias = node->AddChild(QStringLiteral("Vias"));
    for (int i = 0; i < GetNVias(); ++i) {
        Ref<IXMLNode> via = vias->AddChild(QStringLiteral("Via") + QString::number(i));
        saveCut(via->AddChild(QStringLiteral("LPF")), FVias[0][size_t(i)].LowPass);
        saveCut(via->AddChild(QStringLiteral("HPF")), FVias[0][size_t(i)].HighPass);
    }
}

void TXOver::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    if (!node)
        return;
    // Counts are applied first, so the loop covers the loaded way count. Each way starts from its
    // current value, so missing attributes keep it. Each then goes through setVias, so
    // normalization and the pool limit apply, and a refused way stays as it was.
    const bool old = VersionIsLower(version, kXOverNewLayout);
    Ref<IXMLNode> list;
    QString prefix;
    if (old) {
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("NumWays")))
            SetNVias(a->AsInt());
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("NumFiltersPerWay")))
            SetNFiltrosVia(a->AsInt());
        if (Ref<IXMLNode> channels = node->Child(QStringLiteral("Channels")))
            list = channels->Child(QStringLiteral("channel0"));
        prefix = QStringLiteral("way");
    } else {
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("NVias")))
            SetNVias(a->AsInt());
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("NFiltrosVia")))
            SetNFiltrosVia(a->AsInt());
        list = node->Child(QStringLiteral("Vias"));
        prefix = QStringLiteral("Via");
    }
    if (!list)
        return;
    for (int i = 0; i < GetNVias(); ++i) {
        Ref<IXMLNode> via = list->Child(prefix + QString::number(i));
        if (!via)
            continue;
        TVia way = FVias[0][size_t(i)];
        loadCut(via->Child(QStringLiteral("LPF")), way.LowPass, old);
        loadCut(via->Child(QStringLiteral("HPF")), way.HighPass, old);
        setVias(0, i, way);
    }
}

// ---------------------------------------------------------------------------------------------
// Keys

namespace {

struct TWayKey {
    int way = -1; // from 0
    bool low = false;
    QString field;
};

// Parses Way<n>.LPF|HPF.Type|Order|Frec; for example, Way2.LPF.Order gives way 1, low true, field
// Order. The way number is not range-checked here; callers compare it with GetNVias.
std::optional<TWayKey> splitWayKey(const QString& key)
{
    QString prefix, rest;
    int n = 0;
    if (!keys::SplitItem(key, prefix, n, rest) || prefix != QLatin1String("Way"))
        return std::nullopt;
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QString side = rest.left(dot);
    TWayKey k;
    k.way = n - 1;
    k.field = rest.mid(dot + 1);
    if (side == QLatin1String("LPF"))
        k.low = true;
    else if (side != QLatin1String("HPF"))
        return std::nullopt;
    if (k.field != QLatin1String("Type") && k.field != QLatin1String("Order") && k.field != QLatin1String("Frec"))
        return std::nullopt;
    return k;
}

} // namespace

QStringList TXOver::KeyList() const
{
    QStringList list;
    for (int i = 0; i < GetNVias(); ++i)
        for (const char* side : {"LPF", "HPF"})
            for (const char* field : {"Type", "Order", "Frec"})
                list << QStringLiteral("Way%1.%2.%3").arg(i + 1).arg(QLatin1String(side), QLatin1String(field));
    return list;
}

QStringList TXOver::KeyItemKeys(const QString& item) const
{
    // Appends .Type so the same parser checks an item such as Way2.HPF, then lists that cut's
    // three keys.
    const auto k = splitWayKey(item + QStringLiteral(".Type"));
    if (!k || k->way < 0 || k->way >= GetNVias())
        return {};
    return {item + QStringLiteral(".Type"), item + QStringLiteral(".Order"), item + QStringLiteral(".Frec")};
}

std::optional<TKeyKind> TXOver::KeyKind(const QString& key) const
{
    const auto k = splitWayKey(key);
    if (!k || k->way < 0 || k->way >= GetNVias())
        return std::nullopt;
    // Frequency is a float key; type and order are integers.
    return k->field == QLatin1String("Frec") ? kkFloat : kkInt;
}

std::optional<TKeyValue> TXOver::KeyRead(const QString& key) const
{
    if (!KeyKind(key))
        return std::nullopt;
    // A successful KeyKind means the key parses and names an existing way.
    const auto k = splitWayKey(key);
    const TVia& v = FVias[0][size_t(k->way)];
    const TXOverCorte& c = k->low ? v.LowPass : v.HighPass;
    if (k->field == QLatin1String("Type"))
        return TKeyValue(double(c.FTipo));
    if (k->field == QLatin1String("Order"))
        return TKeyValue(double(c.FN));
    return TKeyValue(double(c.FFc));
}

QString TXOver::KeyCheck(const QString& key, const TKeyValue& value) const
{
    if (!KeyKind(key))
        return QStringLiteral("unknown key");
    const auto k = splitWayKey(key);
    double d;
    if (!keys::AsNumber(value, d) || !std::isfinite(d))
        return QStringLiteral("number expected");
    if (k->field == QLatin1String("Frec"))
        return d >= 20 && d <= 20000 ? QString() : QStringLiteral("frequency outside 20..20000 Hz");
    if (d != std::floor(d))
        return QStringLiteral("whole number expected");
    if (k->field == QLatin1String("Order"))
        return d >= 0 ? QString() : QStringLiteral("order below 0");
    // The slot decides the side: low-pass cuts take the L families, high-pass cuts the H ones.
    const bool ok = d == XBypass || (d >= 0 && d < XBypass && (int(d) % 2 == 0) == k->low);
    return ok ? QString() : (k->low ? QStringLiteral("low-pass types are 0, 2, 4, 6, 8")
                                    : QStringLiteral("high-pass types are 1, 3, 5, 7, 8"));
}

void TXOver::KeyWrite(const TKeyPairs& pairs)
{
    // Cleared first, so the refusal text reflects only this call.
    FKeyRefusal.clear();
    std::vector<int> order;
    std::vector<TVia> ways;
    // Within a cut the family comes first, so that an order given with it is not dropped by a
    // bypass that is being left.
    for (const char* pass : {"Type", "Order", "Frec"}) {
        // Each pass picks only its own field, so pairs may arrive in any order. Invalid keys, ways
        // out of range, and non-numeric or non-finite values are skipped silently.
        for (const auto& [key, value] : pairs) {
            const auto k = splitWayKey(key);
            double d;
            if (!k || k->field != QLatin1String(pass) || k->way < 0 || k->way >= GetNVias() ||
                !keys::AsNumber(value, d) || !std::isfinite(d))
                continue;
            // The first key of a way copies its stored value, and later keys for that way edit the
            // same copy. order records which ways were touched, first-touched first.
            auto it = std::find(order.begin(), order.end(), k->way);
            if (it == order.end()) {
                order.push_back(k->way);
                ways.push_back(FVias[0][size_t(k->way)]);
                it = order.end() - 1;
            }
            TVia& v = ways[size_t(it - order.begin())];
            TXOverCorte& c = k->low ? v.LowPass : v.HighPass;
            // Values are clamped before conversion, so huge doubles stay within int32 range.
            if (k->field == QLatin1String("Type"))
                c.SetTipo(int32_t(std::clamp(d, -1e9, 1e9)));
            else if (k->field == QLatin1String("Order"))
                c.SetN(int32_t(std::clamp(d, 0.0, 1e9)));
            else
                c.FFc = float(d);
        }
    }
    // Each touched way is applied through setVias in first-touch order. A pool refusal sets the
    // message, but later ways are still tried.
    for (size_t i = 0; i < order.size(); ++i)
        if (!setVias(0, order[i], ways[i]))
            FKeyRefusal = QStringLiteral("Maximum filters reached!");
}

Ref<IXOver> _CreateXOver(const TCreateRec& ANHCreators, const Ref<IFrequencyGenerator>& AFrequencyGen)
{
    // Returns the crossover through its IXOver interface.
    return Supports<IXOver>(Ref<TKanduObject>(New<TXOver>(ANHCreators, AFrequencyGen)));
}

static TXMLConstructorRegistration registerXOver(QStringLiteral("TXOver"), [](const Ref<IXMLNode>&) {
    // Created by class name, with default creators and the frequency generator from
    // _GetFrequencyGen.
    return Ref<TKanduObject>(New<TXOver>(DefaultCreateRec(), _GetFrequencyGen()));
});

// ---------------------------------------------------------------------------------------------
// OSC

Ref<IOSCMethod> BuildXOver(const IXOver& xover, int index)
{
    // Reads the first way of channel 0; index only fills the address wildcard, numbered from 1.
    const TVia v = xover.getVias(0, 0);
    Ref<IOSCMethod> m = BuildBlockMethod(OSCXOver::OutSent, {QString::number(index + 1)});
    // Parameter order: live flag, then types, orders and frequencies, with high-pass before
    // low-pass in each pair.
    m->OSCParameters(0)->SetAsBool(true);
    m->OSCParameters(1)->SetAsInt(v.HighPass.FTipo);
    m->OSCParameters(2)->SetAsInt(v.LowPass.FTipo);
    m->OSCParameters(3)->SetAsInt(v.HighPass.FN);
    m->OSCParameters(4)->SetAsInt(v.LowPass.FN);
    m->OSCParameters(5)->SetAsFloat(v.HighPass.FFc);
    m->OSCParameters(6)->SetAsFloat(v.LowPass.FFc);
    return m;
}

void ReceiveXOver(const TXOverOfOutput& blocks, int count, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    // The received form has no live flag: parameters 0..5 are high and low type, high and low
    // order, then high and low frequency.
    if (!method || method->OSCParameterCount() < 6)
        return;
    const float hf = method->OSCParameters(4)->AsFloat();
    const float lf = method->OSCParameters(5)->AsFloat();
    // Non-finite frequencies reject the whole message before any block is touched.
    if (!std::isfinite(hf) || !std::isfinite(lf))
        return;
    TTxOff off(server);
    // Wildcard channels, counted from 1, map to blocks through blocks(k - 1). Missing blocks and
    // blocks without ways are skipped, and only way 0 is changed.
    for (int k : ReceivedChannels(method->getNameParametersRx(OSCXOver::Out, 0), count, false)) {
        IXOver* x = blocks(k - 1);
        if (!x || x->GetNVias() < 1)
            continue;
        TVia v = x->getVias(0, 0);
        v.HighPass.SetTipo(method->OSCParameters(0)->AsInt());
        v.LowPass.SetTipo(method->OSCParameters(1)->AsInt());
        v.HighPass.SetN(method->OSCParameters(2)->AsInt());
        v.LowPass.SetN(method->OSCParameters(3)->AsInt());
        v.HighPass.FFc = hf;
        v.LowPass.FFc = lf;
        // Goes through setVias, so the merge, clamping and pool limit apply. A refusal leaves that
        // block unchanged and is not reported here.
        x->setVias(0, 0, v);
    }
}

void AddXOverReceiver(IOSCMethodReceiver& receiver, TXOverOfOutput blocks, std::function<int()> count)
{
    // count is called for each message, so the wildcard range follows the current count.
    receiver.AddOSCMethod(OSCXOver::Out, [blocks, count](IOSCServer* s, const Ref<IOSCMethod>& m) {
        ReceiveXOver(blocks, count(), s, m);
    });
}
