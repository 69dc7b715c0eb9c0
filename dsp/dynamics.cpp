/*
 * Implements the dynamics block as a thin layer over TDynamicsModel. Each setter passes the
 * model's changed flag to Changed, which notifies MsgDynamicsChanged on the root object and marks
 * the block modified. One table of field ids and names drives both the XML attributes and the
 * keys; floatField and boolField give pointers into a copy of TDynamicsValues, so save, load and
 * key code can loop over fields. The whole-set paths (XML load, KeyLoad, OSC receive) fill one
 * copy and hand it to the model in a single load, while KeyWrite goes through the setters one by
 * one.
 */
#include "dsp/dynamics.h"

#include "core/versioning.h"
#include "dsp/gains_osc.h"

#include <array>
#include <cmath>

namespace {

// Files saved by a version below this one hold three knee points under a Points child instead of
// one attribute per field.
const TVersion kDynamicsNewLayout = {2, 0, 0, 1};

// The key names are the XML attribute names.
enum TDynField {
    // The order here must match kFieldNames and is the order of saved attributes and of KeyList;
    // dfCount sizes the name array.
    dfTAttack,
    dfTRelease,
    dfGateNoiseRatio,
    dfGateNoiseEnable,
    dfLinealThreshold,
    dfLinealEnable,
    dfCompressorRatio,
    dfCompressorThreshold,
    dfCompressorEnable,
    dfLimiterThreshold,
    dfLimiterEnable,
    dfGain,
    dfCount
};
const std::array<const char*, dfCount> kFieldNames = {
    "TAttack",          "TRelease",         "GateNoiseRatio",      "GateNoiseEnable",
    "LinealThreshold",  "LinealEnable",     "CompressorRatio",     "CompressorThreshold",
    "CompressorEnable", "LimiterThreshold", "LimiterEnable",       "Gain",
};

// The four switches; every other field is a float, matching the split between floatField and
// boolField.
bool isBoolField(int f)
{
    return f == dfGateNoiseEnable || f == dfLinealEnable || f == dfCompressorEnable || f == dfLimiterEnable;
}

// The two fields hidden from keys while LinealAllow is false.
bool isLinealField(int f)
{
    return f == dfLinealThreshold || f == dfLinealEnable;
}

// Exact, case-sensitive match against kFieldNames; -1 for any unknown name.
int fieldOf(const QString& key)
{
    for (int f = 0; f < dfCount; ++f)
        if (key == QLatin1String(kFieldNames[size_t(f)]))
            return f;
    return -1;
}

// Returns a pointer into the caller's copy, or nullptr for switches and out-of-range ids; callers
// that then dereference boolField must pass a valid field id.
float* floatField(TDynamicsValues& v, int f)
{
    switch (f) {
    case dfTAttack: return &v.TAttack;
    case dfTRelease: return &v.TRelease;
    case dfGateNoiseRatio: return &v.GateNoiseRatio;
    case dfLinealThreshold: return &v.LinealThreshold;
    case dfCompressorRatio: return &v.CompRatio;
    case dfCompressorThreshold: return &v.CompThreshold;
    case dfLimiterThreshold: return &v.LimThreshold;
    case dfGain: return &v.Gain;
    default: return nullptr;
    }
}

bool* boolField(TDynamicsValues& v, int f)
{
    switch (f) {
    case dfGateNoiseEnable: return &v.GateNoiseEnabled;
    case dfLinealEnable: return &v.LinealEnabled;
    case dfCompressorEnable: return &v.CompressorEnabled;
    case dfLimiterEnable: return &v.LimiterEnabled;
    default: return nullptr;
    }
}

} // namespace

TFormClass& LimiterCompressorFormClass()
{
    static TFormClass formClass{QStringLiteral("TFormLimiterCompressor"), {}};
    return formClass;
}

// allowLineal goes to the model at construction; the block always has one input and one output.
TDynamic::TDynamic(bool allowLineal, const TCreateRec& creators)
    : TBlockBase(creators, LimiterCompressorFormClass()), FModel(allowLineal)
{
    FInstance->SetInstanceTypeName(QStringLiteral("Limiter / Compressor"));
    FInstance->SetInstanceDescription(QStringLiteral("Dynamics processor"));
    FBlock->SetNInputs(1);
    FBlock->SetNOutputs(1);
}

TClipboardFormat TDynamic::RenewClipboardFormat(const QString& name)
{
    FClipboardFormat = name;
    return FClipboardFormat;
}

// The flag is the model's answer for a setter or load; when false, nothing is notified or marked
// modified.
void TDynamic::Changed(bool changed)
{
    if (!changed)
        return;
    Notify(MsgDynamicsChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TDynamic::SetTAttack(float value) { Changed(FModel.SetTAttack(value)); }
void TDynamic::SetTRelease(float value) { Changed(FModel.SetTRelease(value)); }
void TDynamic::SetGain(float value) { Changed(FModel.SetGain(value)); }
void TDynamic::SetLim_Threshold(float value) { Changed(FModel.SetLim_Threshold(value)); }
void TDynamic::SetComp_Ratio(float value) { Changed(FModel.SetComp_Ratio(value)); }
void TDynamic::SetComp_Threshold(float value) { Changed(FModel.SetComp_Threshold(value)); }
void TDynamic::SetGateNoise_Enabled(bool value) { Changed(FModel.SetGateNoise_Enabled(value)); }
void TDynamic::SetLimiter_Enabled(bool value) { Changed(FModel.SetLimiter_Enabled(value)); }
void TDynamic::SetComp_Enabled(bool value) { Changed(FModel.SetComp_Enabled(value)); }
void TDynamic::SetGateNoise_Ratio(float value) { Changed(FModel.SetGateNoise_Ratio(value)); }
void TDynamic::SetLineal_Enabled(bool value) { Changed(FModel.SetLineal_Enabled(value)); }
void TDynamic::SetLineal_Threshold(float value) { Changed(FModel.SetLineal_Threshold(value)); }

TPointF TDynamic::getNextThreshold(int k) const
{
    const TKneePoint p = FModel.getNextThreshold(k);
    return {p.x, p.y};
}

void TDynamic::LoadValues(const TDynamicsValues& values)
{
    Changed(FModel.Load(values));
}

// Does nothing while the gate is off; otherwise the model turns input x into a ratio, which is set
// through the normal setter so Changed applies.
void TDynamic::DragGate(float x)
{
    if (FModel.Values().GateNoiseEnabled)
        SetGateNoise_Ratio(FModel.GateDragRatio(x));
}

// Works on a copy of the values; LinealAllow is not in the field table, so it is written just
// after LinealEnable, and the constructor registration reads it back.
void TDynamic::SaveToXML(const Ref<IXMLNode>& node)
{
    TDynamicsValues v = FModel.Values();
    for (int f = 0; f < dfCount; ++f) {
        const QString name = QLatin1String(kFieldNames[size_t(f)]);
        if (float* x = floatField(v, f))
            node->AddAttribute(name)->SetAsFloat(double(*x));
        else
            node->AddAttribute(name)->SetAsBool(*boolField(v, f));
        if (f == dfLinealEnable)
            node->AddAttribute(QStringLiteral("LinealAllow"))->SetAsBool(v.LinealAllow);
    }
}

void TDynamic::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    // A null node changes nothing and sends no notice.
    if (!node)
        return;
    // The base for both layouts; in the new one, an absent attribute keeps the current field.
    TDynamicsValues v = FModel.Values();
    if (VersionIsLower(version, kDynamicsNewLayout)) {
        auto number = [&](const Ref<IXMLNode>& e, const char* name, float current) {
            if (e)
                if (Ref<IXMLAttribute> a = e->Attribute(QLatin1String(name)))
                    return float(a->AsFloatDirect());
            return current;
        };
        // A missing Points child, or any of Point0 to Point2, ends the load with no change and no
        // notice; a missing XdB or YdB is passed on as NaN.
        Ref<IXMLNode> points = node->Child(QStringLiteral("Points"));
        if (!points)
            return;
        std::array<TKneePoint, 3> p;
        for (int i = 0; i < 3; ++i) {
            Ref<IXMLNode> e = points->Child(QStringLiteral("Point") + QString::number(i));
            if (!e)
                return;
            p[size_t(i)] = {number(e, "XdB", NAN), number(e, "YdB", NAN)};
        }
        // Attack and release come from the node's own attributes, keeping the current times when
        // absent.
        v = DynamicsFromOldPoints(v, p[0], p[1], p[2], number(node, "TAttack", v.TAttack),
                                  number(node, "TRelease", v.TRelease));
    } else {
        for (int f = 0; f < dfCount; ++f) {
            Ref<IXMLAttribute> a = node->Attribute(QLatin1String(kFieldNames[size_t(f)]));
            if (!a)
                continue;
            if (float* x = floatField(v, f))
                *x = float(a->AsFloat());
            else
                *boolField(v, f) = a->AsBool();
        }
        // The linear switch is read only where the file says the region exists.
        Ref<IXMLAttribute> allow = node->Attribute(QStringLiteral("LinealAllow"));
        if (!allow || !allow->AsBool())
            v.LinealEnabled = false;
    }
    // Loads always tell the editors once, also when nothing differs.
    FModel.Load(v);
    // Unlike LoadValues, the model's change flag is not checked and Modified is not called.
    Notify(MsgDynamicsChanged, {Ref<TKanduObject>(RootObject())});
}

// ---------------------------------------------------------------------------------------------
// Keys

QStringList TDynamic::KeyList() const
{
    // LinealAllow itself is never a key; with it false, the list has the ten other names.
    QStringList list;
    for (int f = 0; f < dfCount; ++f)
        if (!isLinealField(f) || FModel.Values().LinealAllow)
            list << QLatin1String(kFieldNames[size_t(f)]);
    return list;
}

std::optional<TKeyKind> TDynamic::KeyKind(const QString& key) const
{
    const int f = fieldOf(key);
    if (f < 0 || (isLinealField(f) && !FModel.Values().LinealAllow))
        return std::nullopt;
    // The four switches report kkBool, the other eight kkFloat.
    return isBoolField(f) ? kkBool : kkFloat;
}

std::optional<TKeyValue> TDynamic::KeyRead(const QString& key) const
{
    // KeyKind has already rejected unknown and hidden keys, so f below is a valid id and boolField
    // can't return nullptr.
    if (!KeyKind(key))
        return std::nullopt;
    TDynamicsValues v = FModel.Values();
    const int f = fieldOf(key);
    if (float* x = floatField(v, f))
        return TKeyValue(double(*x));
    return TKeyValue(*boolField(v, f));
}

// An empty string means the value is acceptable; numbers must also be finite, so NaN or infinity
// fails with "number expected".
QString TDynamic::KeyCheck(const QString& key, const TKeyValue& value) const
{
    const std::optional<TKeyKind> kind = KeyKind(key);
    if (!kind)
        return QStringLiteral("unknown key");
    if (*kind == kkBool) {
        bool b;
        return keys::AsBool(value, b) ? QString() : QStringLiteral("true or false expected");
    }
    double d;
    if (!keys::AsNumber(value, d) || !std::isfinite(d))
        return QStringLiteral("number expected");
    return QString();
}

void TDynamic::KeyWrite(const TKeyPairs& pairs)
{
    // Each pair is applied on its own through a setter, so order matters when one setting moves
    // others; unknown keys and values of the wrong type are skipped silently.
    for (const auto& [key, value] : pairs) {
        const int f = fieldOf(key);
        double d = 0;
        bool b = false;
        const bool isNumber = keys::AsNumber(value, d) && std::isfinite(d);
        const bool isBool = keys::AsBool(value, b);
        switch (f) {
        case dfTAttack: if (isNumber) SetTAttack(float(d)); break;
        case dfTRelease: if (isNumber) SetTRelease(float(d)); break;
        case dfGateNoiseRatio: if (isNumber) SetGateNoise_Ratio(float(d)); break;
        case dfGateNoiseEnable: if (isBool) SetGateNoise_Enabled(b); break;
        // Besides a finite number, the threshold needs LinealAllow.
        case dfLinealThreshold: if (isNumber && GetLineal_Allow()) SetLineal_Threshold(float(d)); break;
        case dfLinealEnable: if (isBool) SetLineal_Enabled(b); break;
        case dfCompressorRatio: if (isNumber) SetComp_Ratio(float(d)); break;
        case dfCompressorThreshold: if (isNumber) SetComp_Threshold(float(d)); break;
        case dfCompressorEnable: if (isBool) SetComp_Enabled(b); break;
        case dfLimiterThreshold: if (isNumber) SetLim_Threshold(float(d)); break;
        case dfLimiterEnable: if (isBool) SetLimiter_Enabled(b); break;
        case dfGain: if (isNumber) SetGain(float(d)); break;
        default: break;
        }
    }
}

void TDynamic::KeyLoad(const TKeyPairs& pairs)
{
    // All pairs fill one copy and one LoadValues applies them, so at most one MsgDynamicsChanged
    // is sent.
    TDynamicsValues v = FModel.Values();
    for (const auto& [key, value] : pairs) {
        const int f = fieldOf(key);
        // Unknown keys, and the two linear fields when LinealAllow is false, are skipped, matching
        // KeyKind.
        if (f < 0 || (isLinealField(f) && !v.LinealAllow))
            continue;
        double d = 0;
        if (float* x = floatField(v, f)) {
            if (keys::AsNumber(value, d))
                *x = float(d);
        } else {
            keys::AsBool(value, *boolField(v, f));
        }
    }
    LoadValues(v);
}

Ref<ILimiterCompressor> _CreateLimiterCompressor(bool AAllowLineal, const TCreateRec& ANHCreators)
{
    return Supports<ILimiterCompressor>(Ref<TKanduObject>(New<TDynamic>(AAllowLineal, ANHCreators)));
}

// LinealAllow is a constructor argument of the model, so it is read from the node before
// construction; it defaults to false when the node or attribute is missing.
static TXMLConstructorRegistration registerDynamic(QStringLiteral("TDynamic"), [](const Ref<IXMLNode>& node) {
    bool allow = false;
    if (node)
        if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("LinealAllow")))
            allow = a->AsBool();
    return Ref<TKanduObject>(New<TDynamic>(allow, DefaultCreateRec()));
});

// ---------------------------------------------------------------------------------------------
// OSC

Ref<IOSCMethod> BuildDynamics(const ILimiterCompressor& block, int index)
{
    // index counts from 0 and the name parameter from 1, so output index 0 is sent as "1".
    Ref<IOSCMethod> m = BuildBlockMethod(OSCDynamics::OutSent, {QString::number(index + 1)});
    const TDynamicsValues v = block.GetValues();
    // Slots 1 to 8 carry the block's values; slots 9 to 12, named Box Impedance, Box Power,
    // Amplifier Power and Amplifier Gain in the footprint, always get these fixed numbers.
    const std::array<float, 12> values = {v.TAttack,      v.TRelease,     v.Gain,         v.GateNoiseRatio,
                                          v.LinealThreshold, v.CompRatio, v.CompThreshold, v.LimThreshold,
                                          4.0f,           100.0f,         150.0f,         10.0f};
    // Parameter 0 is the leading T of the footprint, the live flag, always true here; the four
    // switches follow the twelve floats at 13 to 16.
    m->OSCParameters(0)->SetAsBool(true);
    for (size_t i = 0; i < values.size(); ++i)
        m->OSCParameters(int(i) + 1)->SetAsFloat(values[i]);
    m->OSCParameters(13)->SetAsBool(v.GateNoiseEnabled);
    m->OSCParameters(14)->SetAsBool(v.LinealEnabled);
    m->OSCParameters(15)->SetAsBool(v.CompressorEnabled);
    m->OSCParameters(16)->SetAsBool(v.LimiterEnabled);
    return m;
}

void ReceiveDynamics(const TDynamicsOfOutput& blocks, int count, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    // The received footprint lacks the live flag, so positions are one lower than when sent:
    // floats at 0 to 11 and switches at 12 to 15, hence at least 16 parameters.
    if (!method || method->OSCParameterCount() < 16)
        return;
    std::array<float, 8> f;
    // Only the first eight floats are read and checked; a non-finite one drops the whole message
    // for every output before any change.
    for (size_t i = 0; i < f.size(); ++i) {
        f[i] = method->OSCParameters(int(i))->AsFloat();
        if (!std::isfinite(f[i]))
            return;
    }
    // Held until return, so it spans every block updated below.
    TTxOff off(server);
    // ReceivedChannels yields channel numbers from 1 within count, so channel k uses blocks(k -
    // 1); for example, channel 3 is output index 2.
    for (int k : ReceivedChannels(method->getNameParametersRx(OSCDynamics::Out, 0), count, false)) {
        ILimiterCompressor* block = blocks(k - 1);
        // An output with no block is skipped; the others still apply.
        if (!block)
            continue;
        // The whole set as the unit runs it: the switches and thresholds arrive together, so
        // the cross rules (which depend on the old switches) must not bend them.
        TDynamicsValues v = block->GetValues();
        // Starting from the block's values keeps fields the message does not carry, such as
        // LinealAllow.
        v.TAttack = f[0];
        v.TRelease = f[1];
        v.Gain = f[2];
        v.GateNoiseRatio = f[3];
        v.LinealThreshold = f[4];
        v.CompRatio = f[5];
        v.CompThreshold = f[6];
        v.LimThreshold = f[7];
        v.GateNoiseEnabled = method->OSCParameters(12)->AsBool();
        v.LinealEnabled = method->OSCParameters(13)->AsBool();
        v.CompressorEnabled = method->OSCParameters(14)->AsBool();
        v.LimiterEnabled = method->OSCParameters(15)->AsBool();
        block->LoadValues(v);
    }
}

void AddDynamicsReceiver(IOSCMethodReceiver& receiver, TDynamicsOfOutput blocks, std::function<int()> count)
{
    // blocks and count are copied into the handler, and count is called on each message, so the
    // number of outputs is read when a message arrives.
    receiver.AddOSCMethod(OSCDynamics::Out, [blocks, count](IOSCServer* s, const Ref<IOSCMethod>& m) {
        ReceiveDynamics(blocks, count(), s, m);
    });
}
