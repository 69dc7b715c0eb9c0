#pragma once
// The parametric equalizer: N bands (sections) per channel, one channel or two in dual mode, with
// each channel's summed response kept on the grid of its sample rate and updated band by band
// (a band change takes one section out of the sums and puts it back), places drawn from the
// device's section pool, two gains, its XML form, clipboard format and OSC messages.

#include "dsp/equ_sos.h"
#include "dsp/equ_sospool.h"
#include "dsp/gains.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

#include <functional>
#include <vector>

inline constexpr QUuid MsgEQHasGainsChanged = guid("{00000003-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgEQStereoModeChanged = guid("{00000003-0000-0002-0000-000000000000}");
// The equalizer, the gain, the channel (0, 1 or -1).
inline constexpr QUuid MsgEQGainChanged = guid("{00000003-0000-0004-0000-000000000000}");
// The equalizer, the section, the channel, the band index.
inline constexpr QUuid MsgEQBandChanged = guid("{00000003-0000-0005-0000-000000000000}");
inline constexpr QUuid MsgEQBandsChanged = guid("{00000003-0000-0006-0000-000000000000}");
inline constexpr QUuid MsgEQMaxFiltersReached = guid("{00000003-0000-0007-0000-000000000000}");

// Band counts an equalizer accepts; others change nothing.
inline constexpr int MaxEQBands = 256;

struct IEqualizer : IFreqResponse {
    static constexpr QUuid IID = guid("{B83D2E41-5C6A-4F17-9E08-7A1C3D5B9F26}");
    virtual int GetNBands() const = 0;
    virtual void SetNBands(int value) = 0;
    virtual TStereoMode GetStereoMode() const = 0;
    virtual void SetStereoMode(TStereoMode value) = 0;
    // Channel 0 or 1, else none.
    virtual IGain* getGain(int channel) const = 0;
    virtual bool GetBypass() const = 0;
    virtual void SetBypass(bool value) = 0;
    virtual bool GetHasGains() const = 0;
    virtual void SetHasGains(bool value) = 0;
    // None outside the channel's bands.
    virtual ISOS* getSOS(int channel, int index) const = 0;
    virtual float GetFSample() const = 0;
    // Rates that cannot make a grid (not above 40 Hz) change nothing.
    virtual void SetFSample(float value) = 0;

protected:
    ~IEqualizer() = default;
};

class TEqualizer : public TBlockBase, public IXMLEdit, public ISOSContainer, public IEqualizer, public IKeyTable {
    KANDU_OBJECT("TEqualizer")

public:
    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;
    // IXMLEdit
    TClipboardFormat getClipBoardFormat() const override { return FClipBoardFormat; }
    TClipboardFormat RenewClipboardFormat(const QString& name) override;
    // ISOSContainer
    Ref<ISOSPool> GetSOSPool() const override { return FSOSPool; }
    void SetSOSPool(const Ref<ISOSPool>& pool) override;

    // IFreqResponse: the level lives in the response
    float GetGainDB(int) const override { return 0; }
    Ref<IFrequencyHandler> GetFrequencyHandler() const override { return FFreqHandler; }
    float getResponseDB(int channel, int point) const override;
    float getResponsePhase(int channel, int point) const override;

    // IEqualizer
    int GetNBands() const override { return FNBands; }
    void SetNBands(int value) override;
    TStereoMode GetStereoMode() const override { return FMode; }
    void SetStereoMode(TStereoMode value) override;
    IGain* getGain(int channel) const override;
    bool GetBypass() const override { return FIsBypass; }
    void SetBypass(bool value) override { FIsBypass = value; }
    bool GetHasGains() const override { return FHasGains; }
    void SetHasGains(bool value) override;
    ISOS* getSOS(int channel, int index) const override;
    float GetFSample() const override { return FFSample; }
    void SetFSample(float value) override;

    // IKeyTable: Band<k>.Type|F|GdB|Q of channel 0 (one change per band), and
    // Gain<c>.Value|Mute while the gains are in use.
    QStringList KeyList() const override;
    std::optional<TKeyKind> KeyKind(const QString& key) const override;
    std::optional<TKeyValue> KeyRead(const QString& key) const override;
    QString KeyCheck(const QString& key, const TKeyValue& value) const override;
    void KeyWrite(const TKeyPairs& pairs) override;
    QString KeyRefusal() const override { return FKeyRefusal; }
    QStringList KeyItemKeys(const QString& item) const override;

    // Channels with bands: 2 in dual mode, else 1.
    int ChannelCount() const { return FMode == smDual ? 2 : 1; }

protected:
    TEqualizer(const TCreateRec& creators, const TCreateGainFn& gainCreator, const Ref<IFrequencyGenerator>& freqGen,
               const TFormClass& formClass);
    void BeforeDestruction() override;

private:
    void BuildChannel(int channel);
    void DropBands(int channel, int from);
    bool Locate(const ISOS& sos, int& channel, int& index) const;
    void BandBeforeChange(ISOS& sos);
    void BandChanged(ISOS& sos);
    void GainChanged(IGain* gain);
    // Whether another channel's band at this index still needs its pool place.
    bool IndexNeededElsewhere(int channel, int index) const;
    void AddResponse(int channel, ISOS& sos, bool remove);

    bool FIsBypass = false;
    Ref<IGain> FGain[2];
    bool FHasGains = false;
    int FNBands = 0;
    std::vector<Ref<ISOS>> FBands[2];
    TStereoMode FMode = smMono;
    float FFSample = 48000;
    bool FChangingFSample = false;
    bool FRestoringFilter = false;
    TClipboardFormat FClipBoardFormat = QStringLiteral("CF_Equalizer");
    Ref<IFrequencyGenerator> FFreqGen;
    Ref<IFrequencyHandler> FFreqHandler;
    Ref<ISOSPool> FSOSPool;
    std::vector<float> FResponseDB[2];
    std::vector<float> FResponsePhase[2];
    int FRefusals = 0;
    QString FKeyRefusal;
};

class TEQParametric : public TEqualizer {
    KANDU_OBJECT("TEQParametric")

protected:
    TEQParametric(const TCreateRec& creators, const TCreateGainFn& gainCreator, const Ref<IFrequencyGenerator>& freqGen);
};

TFormClass& EQParametricFormClass();
Ref<IEqualizer> _CreateEQParametric(const TCreateRec& ANHCreators, const TCreateGainFn& AGainCreator,
                                    const Ref<IFrequencyGenerator>& AFrequencyGen);

namespace OSCEqualizer {
// clang-format off
inline constexpr TOSCMethodFootprint OutSent{"/out*/eq/*", "Tifff", "Equalizer Output", "Set output equalizers levels", "Live;Type;Frequency;Gain;Q", "Live or Edit;Filter Type (see documentation for different filter types);Filter frequency;Filter gain (in dBs);Filter quality factor", "oh;m;m;m;m", "Output;Band", "Output Channel;Band Index"};
inline constexpr TOSCMethodFootprint Out{"/out*/eq/*", "ifff", "Equalizer Output", "Set output equalizers levels", "Type;Frequency;Gain;Q", "Filter Type (see documentation for different filter types);Filter frequency;Filter gain (in dBs);Filter quality factor", "", "Output;Band", "Output Channel;Band Index"};
inline constexpr TOSCMethodFootprint InSent{"/in*/eq/*", "Tifff", "EQIn", "Set input equalizers levels", "Live;Type;Freq;Gain;Q", "Live or Edit;Filter Type (see documentation for different filter types);Filter frequency;Filter gain (in dBs);Filter quality factor", "oh;m;m;m;m", "Input;Band", "Input Channel;Band Index"};
inline constexpr TOSCMethodFootprint In{"/in*/eq/*", "ifff", "EQIn", "Set input equalizers levels", "Type;Freq;Gain;Q", "Filter Type (see documentation for different filter types);Filter frequency;Filter gain (in dBs);Filter quality factor", "", "Input;Band", "Input Channel;Band Index"};
inline constexpr TOSCMethodFootprint OutInit{"/out*/eq/init", "T", "", "", "", "", "", "", ""};
// clang-format on
} // namespace OSCEqualizer

using TEqualizerOfChannel = std::function<IEqualizer*(int index)>;
// Sent band messages of a section (band and channel from 0), live flag true.
Ref<IOSCMethod> BuildOutputEQBand(const ISOS& sos, int band, int channel);
Ref<IOSCMethod> BuildInputEQBand(const ISOS& sos, int band, int channel);
Ref<IOSCMethod> BuildOutputEQInit(int channel);
// Applies a received band message: channels within 1..count, bands within 1..NBands of that
// channel's equalizer, each band set as one change; messages with a non-finite value are ignored.
void ReceiveOutputEQBand(const TEqualizerOfChannel& eqs, int count, IOSCServer* server, const Ref<IOSCMethod>& method);
void ReceiveInputEQBand(const TEqualizerOfChannel& eqs, int count, IOSCServer* server, const Ref<IOSCMethod>& method);
void AddOutputEQReceiver(IOSCMethodReceiver& receiver, TEqualizerOfChannel eqs, std::function<int()> count);
void AddInputEQReceiver(IOSCMethodReceiver& receiver, TEqualizerOfChannel eqs, std::function<int()> count);
