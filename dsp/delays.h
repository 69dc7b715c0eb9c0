/*
 * Declares the delay block behind the IDelay interface, which reads and writes each channel's
 * delay in four units and reports the limits, channel count and sample rate. TDelay implements it.
 * Each unit getter forwards to GetDelayIn and each unit setter to SetDelayIn with the matching
 * TDelayUnit, so conversion, clamping and rounding happen in one place on the integer samples held
 * per channel. The same values are reached as keys through IKeyTable and as OSC messages built
 * from, and applied to, any IDelay.
 */
#pragma once
// The delay block: one delay per channel, kept as whole samples at the block's rate within the
// unit's limits, shown in milliseconds, samples, metres or feet; and its OSC commands.

#include "dsp/gains_osc.h"

// The numeric values are indexes into DelayUnitLabels, so the two must keep the same order.
enum TDelayUnit { duMs = 0, duSamples = 1, duMeters = 2, duFeet = 3 };
inline constexpr const char* DelayUnitLabels[] = {"ms", "spl", "m", "ft"};

inline constexpr QUuid MsgDelayChanged = guid("{00000006-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgDelayChannelsChanged = guid("{00000006-0000-0002-0000-000000000000}");

// At this speed one metre of travel takes about 2.914 ms, which is about 139.9 samples at 48000
// Hz.
inline constexpr double SpeedOfSound = 343.2;   // m/s
// Ten feet is 10 / 3.2808399, about 3.048 m.
inline constexpr double FeetPerMeter = 3.2808399;

struct IDelay {
    static constexpr QUuid IID = guid("{E4C2A9F1-7B36-4D05-8E91-3F6D2B7A5C80}");
    virtual int GetChannels() const = 0;
    virtual int getDelaysSamples(int index) const = 0;
    virtual int GetMax() const = 0;
    virtual int GetMin() const = 0;
    virtual float getDelaysMs(int index) const = 0;
    virtual float getDelaysMeters(int index) const = 0;
    virtual float getDelaysFeet(int index) const = 0;
    virtual float GetFSample() const = 0;
    virtual void SetChannels(int value) = 0;
    virtual void setDelaysSamples(int index, double samples) = 0;
    virtual void setDelaysMs(int index, double ms) = 0;
    virtual void setDelaysMeters(int index, double meters) = 0;
    virtual void setDelaysFeet(int index, double feet) = 0;
    // Non-positive or non-finite rates are ignored.
    virtual void SetFSample(float value) = 0;
    virtual float GetDelayIn(TDelayUnit unit, int index) const = 0;
    // NaN is ignored; everything else is clamped to the limits, then rounded half to even.
    virtual void SetDelayIn(TDelayUnit unit, int index, double value) = 0;

protected:
    // Protected and non-virtual, so an object can't be deleted through an IDelay pointer.
    ~IDelay() = default;
};

// Samples for a value in a unit at a rate, before clamping (NaN when not computable).
double DelayToSamples(TDelayUnit unit, double value, double fs);

class TDelay : public TBlockBase, public IXMLPersist, public IChanneledInstance, public IDelay, public IKeyTable {
    KANDU_OBJECT("TDelay")

    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;

    void SaveChannelToXML(const Ref<IXMLNode>& node, int index, TChannelType type) override;
    void LoadChannelFromXML(const Ref<IXMLNode>& node, int index, const TVersion& version, TChannelType type) override;

    // The channel count is the size of FDelays, so it can't disagree with the stored delays.
    int GetChannels() const override { return int(FDelays.size()); }
    int getDelaysSamples(int index) const override;
    int GetMax() const override { return FMax; }
    int GetMin() const override { return FMin; }
    float getDelaysMs(int index) const override { return GetDelayIn(duMs, index); }
    float getDelaysMeters(int index) const override { return GetDelayIn(duMeters, index); }
    float getDelaysFeet(int index) const override { return GetDelayIn(duFeet, index); }
    float GetFSample() const override { return FFSample; }
    void SetChannels(int value) override;
    // All four unit setters pass their unit to SetDelayIn, so each value is clamped and rounded
    // the same way.
    void setDelaysSamples(int index, double samples) override { SetDelayIn(duSamples, index, samples); }
    void setDelaysMs(int index, double ms) override { SetDelayIn(duMs, index, ms); }
    void setDelaysMeters(int index, double meters) override { SetDelayIn(duMeters, index, meters); }
    void setDelaysFeet(int index, double feet) override { SetDelayIn(duFeet, index, feet); }
    void SetFSample(float value) override;
    float GetDelayIn(TDelayUnit unit, int index) const override;
    void SetDelayIn(TDelayUnit unit, int index, double value) override;

    // IKeyTable: Delay<k>.Samples listed; .Ms, .Meters, .Feet answered too.
    QStringList KeyList() const override;
    std::optional<TKeyKind> KeyKind(const QString& key) const override;
    std::optional<TKeyValue> KeyRead(const QString& key) const override;
    QString KeyCheck(const QString& key, const TKeyValue& value) const override;
    void KeyWrite(const TKeyPairs& pairs) override;

protected:
    // Protected, so instances come from CreateDelay; max comes before min.
    TDelay(const TCreateRec& creators, int max, int min);

private:
    void StoreSamples(int index, int samples);
    bool KeyTarget(const QString& key, int& index, TDelayUnit& unit) const;

    // The limits returned by GetMin and GetMax, kept as integers like FDelays.
    int FMin = 0;
    int FMax = 0;
    // Sample rate returned by GetFSample; 48000 until SetFSample accepts another.
    float FFSample = 48000;
    // One entry per channel in whole samples, indexed by the index argument of the getters and
    // setters.
    std::vector<int> FDelays;
};

TFormClass& DelayFormClass();
// Returns the new block through its IDelay interface; as with the constructor, max precedes min.
Ref<IDelay> CreateDelay(const TCreateRec& creators, int max, int min);

namespace OSCDelays {
// clang-format off
inline constexpr TOSCMethodFootprint InSent{"/in*/delay", "Tf", "Delays In", "Set delay value", "Live;Delay", "Live or Edit;Delay (in ms)", "", "Input", "Input Channel"};
// The Sent forms lead with a boolean (Live or Edit) before the delay float, while In and Out carry
// the float alone, so parameter positions differ by one between them.
inline constexpr TOSCMethodFootprint OutSent{"/out*/delay", "Tf", "Delays Out", "Set delay value", "Live;Delay", "Live or Edit;Delay (in ms)", "oh;m", "Output", "Output Channel"};
inline constexpr TOSCMethodFootprint In{"/in*/delay", "f", "Delays In", "Set delay value", "Delay", "Delay (in ms)", "", "Input", "Input Channel"};
inline constexpr TOSCMethodFootprint Out{"/out*/delay", "f", "Delays Out", "Set delay value", "Delay", "Delay (in ms)", "", "Output", "Output Channel"};
// clang-format on
} // namespace OSCDelays

Ref<IOSCMethod> BuildInputDelay(const IDelay& delay, int index);
Ref<IOSCMethod> BuildOutputDelay(const IDelay& delay, int index);
void ReceiveInputDelay(IDelay& delay, IOSCServer* server, const Ref<IOSCMethod>& method);
void ReceiveOutputDelay(IDelay& delay, IOSCServer* server, const Ref<IOSCMethod>& method);
