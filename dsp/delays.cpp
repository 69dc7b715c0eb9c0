/*
 * A delay block that stores one whole number of samples per channel, kept between FMin and FMax.
 * It converts to and from milliseconds, meters and feet through the sample rate FFSample and the
 * speed of sound. Runtime changes pass through StoreSamples or SetChannels, which notify with the
 * root object and mark the block modified. Beyond that, the block saves to and loads from XML in
 * two layouts chosen by file version, and exposes keys named DelayN with one of four unit
 * suffixes. OSC messages carry the delay in milliseconds.
 */
#include "dsp/delays.h"

#include "core/versioning.h"

#include <algorithm>
#include <cmath>

namespace {
// Files of a version lower than this keep each delay as an attribute DelayN on the Delays node,
// and newer files as a child node DelayN with a Delay attribute.
const TVersion kDelaysNewLayout = {2, 0, 0, 20};
} // namespace

// Example: 10 ms at 48000 Hz gives 10 * 48000 / 1000 = 480 samples. An unknown unit yields NaN,
// which SetDelayIn rejects.
double DelayToSamples(TDelayUnit unit, double value, double fs)
{
    switch (unit) {
    case duMs:
        return value * fs / 1000.0;
    case duSamples:
        return value;
    case duMeters:
        return value * fs / SpeedOfSound;
    case duFeet:
        // Feet are turned into meters first by dividing by FeetPerMeter.
        return value / FeetPerMeter * fs / SpeedOfSound;
    }
    return std::nan("");
}

TFormClass& DelayFormClass()
{
    // A function-local static, built on the first call and shared by every TDelay afterwards.
    static TFormClass formClass{QStringLiteral("TFormDelay"), {}};
    return formClass;
}

// Note the argument order: the maximum comes before the minimum.
TDelay::TDelay(const TCreateRec& creators, int max, int min) : TBlockBase(creators, DelayFormClass()), FMin(min), FMax(max)
{
    // Limits the wrong way round would turn the clamp inside out.
    if (FMin > FMax)
        std::swap(FMin, FMax);
}

int TDelay::getDelaysSamples(int index) const
{
    // An index out of range reads 0 rather than failing; GetDelayIn and KeyRead rely on this.
    if (index < 0 || index >= int(FDelays.size()))
        return 0;
    return FDelays[size_t(index)];
}

float TDelay::GetDelayIn(TDelayUnit unit, int index) const
{
    // Example: 480 samples at 48000 Hz read 480 / 48000 * 1000 = 10 ms.
    const float s = float(getDelaysSamples(index));
    switch (unit) {
    case duMs:
        return s / FFSample * 1000.0f;
    case duSamples:
        return s;
    case duMeters:
        return s / FFSample * float(SpeedOfSound);
    case duFeet:
        return s / FFSample * float(SpeedOfSound) * float(FeetPerMeter);
    }
    return 0;
}

void TDelay::SetChannels(int value)
{
    // Negative counts, counts above MaxBlockChannels and unchanged counts are ignored, so no
    // notice goes out. Added channels start at FMin, and shrinking drops channels from the end.
    if (value < 0 || value > MaxBlockChannels || value == int(FDelays.size()))
        return;
    FDelays.resize(size_t(value), FMin);
    Notify(MsgDelayChannelsChanged, {Ref<TKanduObject>(RootObject())});
    Modified();
}

void TDelay::SetFSample(float value)
{
    // NaN, infinite, zero and negative rates are ignored, so the previous rate stays.
    if (std::isfinite(value) && value > 0)
        FFSample = value;
}

void TDelay::StoreSamples(int index, int samples)
{
    // An unchanged value returns before any notice or Modified call. No clamping happens here, so
    // every caller clamps first.
    if (index < 0 || index >= int(FDelays.size()) || FDelays[size_t(index)] == samples)
        return;
    FDelays[size_t(index)] = samples;
    Notify(MsgDelayChanged, {Ref<TKanduObject>(RootObject()), int64_t(index)});
    Modified();
}

void TDelay::SetDelayIn(TDelayUnit unit, int index, double value)
{
    if (index < 0 || index >= int(FDelays.size()))
        return;
    // Non-finite input is rejected before conversion, and the NaN check after it catches unknown
    // units.
    if (!std::isfinite(value))
        return;
    const double s = DelayToSamples(unit, value, FFSample);
    if (std::isnan(s))
        return;
    // Clamped in double first: rounding a huge value would be undefined.
    const double clamped = std::clamp(s, double(FMin), double(FMax));
    // Example with limits 0..1000: 30 ms at 48000 Hz gives 1440 samples, stored as 1000. nearbyint
    // rounds by the current rounding mode, which by default sends halves to the even neighbour.
    StoreSamples(index, int(std::nearbyint(clamped)));
}

void TDelay::SaveToXML(const Ref<IXMLNode>& node)
{
    node->AddAttribute(QStringLiteral("DelayMin"))->SetAsInt(FMin);
    node->AddAttribute(QStringLiteral("DelayMax"))->SetAsInt(FMax);
    node->AddAttribute(QStringLiteral("FSample"))->SetAsFloat(double(FFSample));
    Ref<IXMLNode> delays = node->AddChild(QStringLiteral("Delays"));
    // Always written in the newer child-node layout. The child names here count from 0, while key
    // names count from 1.
    delays->AddAttribute(QStringLiteral("Count"))->SetAsInt(int(FDelays.size()));
    for (size_t i = 0; i < FDelays.size(); ++i)
        delays->AddChild(QStringLiteral("Delay") + QString::number(i))->AddAttribute(QStringLiteral("Delay"))->SetAsInt(FDelays[i]);
}

void TDelay::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    // A null node leaves the block unchanged.
    if (!node)
        return;
    // Limits from a file apply only the right way round.
    Ref<IXMLAttribute> amin = node->Attribute(QStringLiteral("DelayMin"));
    Ref<IXMLAttribute> amax = node->Attribute(QStringLiteral("DelayMax"));
    const int newMin = amin ? amin->AsInt() : FMin;
    const int newMax = amax ? amax->AsInt() : FMax;
    // A missing limit falls back to the current one before the comparison. Example: current limits
    // 0..1000 and a file giving only DelayMin 2000 makes 2000 > 1000, so neither limit changes.
    if (newMin <= newMax) {
        FMin = newMin;
        FMax = newMax;
    }
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("FSample")))
        SetFSample(float(a->AsFloat()));
    Ref<IXMLNode> delays = node->Child(QStringLiteral("Delays"));
    if (!delays)
        return;
    // A Count that SetChannels refuses leaves the channel count as it was. The loop then walks
    // however many channels exist and skips entries that are missing.
    if (Ref<IXMLAttribute> a = delays->Attribute(QStringLiteral("Count")))
        SetChannels(a->AsInt());
    const bool old = VersionIsLower(version, kDelaysNewLayout);
    for (size_t i = 0; i < FDelays.size(); ++i) {
        Ref<IXMLAttribute> a;
        if (old) {
            a = delays->Attribute(QStringLiteral("Delay") + QString::number(i));
        } else if (Ref<IXMLNode> e = delays->Child(QStringLiteral("Delay") + QString::number(i))) {
            a = e->Attribute(QStringLiteral("Delay"));
        }
        if (!a)
            continue;
        // Stored values are kept inside the limits too.
        const int s = std::clamp(a->AsInt(), FMin, FMax);
        // The old layout writes the vector directly, without notice or Modified, while the new
        // layout goes through StoreSamples.
        if (old)
            FDelays[i] = s;
        else
            StoreSamples(int(i), s);
    }
}

void TDelay::SaveChannelToXML(const Ref<IXMLNode>& node, int index, TChannelType)
{
    // An index out of range writes no attribute.
    if (index >= 0 && index < int(FDelays.size()))
        node->AddAttribute(QStringLiteral("Delay"))->SetAsInt(FDelays[size_t(index)]);
}

void TDelay::LoadChannelFromXML(const Ref<IXMLNode>& node, int index, const TVersion&, TChannelType)
{
    if (!node)
        return;
    // StoreSamples ignores an index out of range, so no check is needed here.
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Delay")))
        StoreSamples(index, std::clamp(a->AsInt(), FMin, FMax));
}

Ref<IDelay> CreateDelay(const TCreateRec& creators, int max, int min)
{
    return Supports<IDelay>(Ref<TKanduObject>(New<TDelay>(creators, max, min)));
}

static TXMLConstructorRegistration registerDelay(QStringLiteral("TDelay"), [](const Ref<IXMLNode>& node) {
    // Missing limits read 0, and the constructor swaps a reversed pair into order.
    Ref<IXMLAttribute> amin = node ? node->Attribute(QStringLiteral("DelayMin")) : Ref<IXMLAttribute>();
    Ref<IXMLAttribute> amax = node ? node->Attribute(QStringLiteral("DelayMax")) : Ref<IXMLAttribute>();
    return Ref<TKanduObject>(New<TDelay>(DefaultCreateRec(), amax ? amax->AsInt() : 0, amin ? amin->AsInt() : 0));
});

// ---------------------------------------------------------------------------------------------
// Keys

bool TDelay::KeyTarget(const QString& key, int& index, TDelayUnit& unit) const
{
    QString prefix, rest;
    int n = 0;
    if (!keys::SplitItem(key, prefix, n, rest) || prefix != QLatin1String("Delay") || n > int(FDelays.size()))
        return false;
    // Item numbers in keys count from 1, so key number n addresses channel n - 1.
    index = n - 1;
    if (rest == QLatin1String("Samples"))
        unit = duSamples;
    else if (rest == QLatin1String("Ms"))
        unit = duMs;
    else if (rest == QLatin1String("Meters"))
        unit = duMeters;
    else if (rest == QLatin1String("Feet"))
        unit = duFeet;
    else
        return false;
    return true;
}

QStringList TDelay::KeyList() const
{
    // Only Samples keys are listed, although KeyTarget also accepts Ms, Meters and Feet. Two
    // channels give Delay1.Samples and Delay2.Samples.
    QStringList list;
    for (size_t i = 0; i < FDelays.size(); ++i)
        list << QStringLiteral("Delay%1.Samples").arg(i + 1);
    return list;
}

std::optional<TKeyKind> TDelay::KeyKind(const QString& key) const
{
    int index;
    TDelayUnit unit;
    if (!KeyTarget(key, index, unit))
        return std::nullopt;
    // Sample keys hold whole numbers, and the converted units hold fractions.
    return unit == duSamples ? kkInt : kkFloat;
}

std::optional<TKeyValue> TDelay::KeyRead(const QString& key) const
{
    int index;
    TDelayUnit unit;
    if (!KeyTarget(key, index, unit))
        return std::nullopt;
    if (unit == duSamples)
        return TKeyValue(double(getDelaysSamples(index)));
    return TKeyValue(double(GetDelayIn(unit, index)));
}

QString TDelay::KeyCheck(const QString& key, const TKeyValue& value) const
{
    int index;
    TDelayUnit unit;
    if (!KeyTarget(key, index, unit))
        return QStringLiteral("unknown key");
    double d;
    // The range is not checked here, because SetDelayIn clamps any finite value into the limits.
    if (!keys::AsNumber(value, d) || !std::isfinite(d))
        return QStringLiteral("finite number expected");
    return QString();
}

void TDelay::KeyWrite(const TKeyPairs& pairs)
{
    for (const auto& [key, value] : pairs) {
        int index;
        TDelayUnit unit;
        double d;
        // Pairs that fail the same tests as KeyCheck are skipped without notice, and the rest are
        // applied in order.
        if (KeyTarget(key, index, unit) && keys::AsNumber(value, d) && std::isfinite(d))
            SetDelayIn(unit, index, d);
    }
}

// ---------------------------------------------------------------------------------------------
// OSC

namespace {
Ref<IOSCMethod> buildDelay(const TOSCMethodFootprint& f, const IDelay& delay, int index)
{
    // A channel out of range yields an empty Ref, and no method is built.
    if (index < 0 || index >= delay.GetChannels())
        return {};
    // The name parameter carries the channel number counted from 1.
    Ref<IOSCMethod> m = BuildBlockMethod(f, {QString::number(index + 1)});
    m->OSCParameters(0)->SetAsBool(true);
    m->OSCParameters(1)->SetAsFloat(delay.getDelaysMs(index));
    return m;
}

void receiveDelay(const TOSCMethodFootprint& f, IDelay& delay, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    if (!method || method->OSCParameterCount() < 1)
        return;
    const float ms = method->OSCParameters(0)->AsFloat();
    if (!std::isfinite(ms))
        return;
    TTxOff off(server);
    // Channel numbers arrive counted from 1, hence k - 1. Every listed channel gets the same
    // millisecond value.
    for (int k : ReceivedChannels(method->getNameParametersRx(f, 0), delay.GetChannels(), false))
        delay.setDelaysMs(k - 1, ms);
}
} // namespace

// The input and output variants differ only in the footprint they pass.
Ref<IOSCMethod> BuildInputDelay(const IDelay& delay, int index)
{
    return buildDelay(OSCDelays::InSent, delay, index);
}

Ref<IOSCMethod> BuildOutputDelay(const IDelay& delay, int index)
{
    return buildDelay(OSCDelays::OutSent, delay, index);
}

void ReceiveInputDelay(IDelay& delay, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    receiveDelay(OSCDelays::In, delay, server, method);
}

void ReceiveOutputDelay(IDelay& delay, IOSCServer* server, const Ref<IOSCMethod>& method)
{
    receiveDelay(OSCDelays::Out, delay, server, method);
}
