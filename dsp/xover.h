#pragma once
// The crossover block: ways of a low-pass and a high-pass cut each, the section chains that
// stand for them (dsp/xover_design.h), each way's response on the 48 kHz grid, the section pool
// places the chains take, the XML forms, the clipboard format and the OSC message per output.

#include "dsp/equ_sospool.h"
#include "dsp/gains.h"
#include "dsp/xover_design.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

#include <functional>
#include <vector>

// The crossover, channel, way index.
inline constexpr QUuid MsgXOverWayChanged = guid("{00000004-0000-0001-0000-000000000000}");
inline constexpr QUuid MsgXOverWaysChanged = guid("{00000004-0000-0002-0000-000000000000}");
inline constexpr QUuid MsgXOverMaxFiltersReached = guid("{00000004-0000-0003-0000-000000000000}");

struct IXOver : IFreqResponse {
    static constexpr QUuid IID = guid("{E4B17C29-8A5D-4F03-9C6E-1B2D7A8F3E95}");
    virtual TStereoMode GetStereoMode() const = 0;
    virtual void SetStereoMode(TStereoMode value) = 0;
    virtual int GetNVias() const = 0;
    // Counts outside 0..256 change nothing.
    virtual void SetNVias(int value) = 0;
    virtual int GetNFiltrosVia() const = 0;
    virtual void SetNFiltrosVia(int value) = 0;
    // The default way outside the range.
    virtual TVia getVias(int channel, int index) const = 0;
    // The rules of a way change: orders above 8 become 8 (below 0, 0); on a cut that is not
    // bypassed an order or frequency of 0 keeps the stored one; refused with
    // MsgXOverMaxFiltersReached when the pool lacks places. False when refused or out of range.
    virtual bool setVias(int channel, int index, const TVia& way) = 0;
    // The designed chain of a way of channel 0 (coefficients for device models).
    virtual std::vector<Ref<ISOS>> getViaChain(int index) const = 0;

protected:
    ~IXOver() = default;
};

class TXOver : public TBlockBase, public IXMLEdit, public ISOSContainer, public IXOver, public IKeyTable {
    KANDU_OBJECT("TXOver")

public:
    static constexpr float FixedFSample = 48000;

    // IXMLPersist
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;
    // IXMLEdit
    TClipboardFormat getClipBoardFormat() const override { return FClipBoardFormat; }
    TClipboardFormat RenewClipboardFormat(const QString& name) override;
    // ISOSContainer
    Ref<ISOSPool> GetSOSPool() const override { return FSOSPool; }
    void SetSOSPool(const Ref<ISOSPool>& pool) override;

    // IFreqResponse: the channel index is the way
    float GetGainDB(int) const override { return 0; }
    Ref<IFrequencyHandler> GetFrequencyHandler() const override { return FFreqHandler; }
    float getResponseDB(int way, int point) const override;
    float getResponsePhase(int way, int point) const override;

    // IXOver
    TStereoMode GetStereoMode() const override { return FStereoMode; }
    void SetStereoMode(TStereoMode value) override;
    int GetNVias() const override { return int(FVias[0].size()); }
    void SetNVias(int value) override;
    int GetNFiltrosVia() const override { return FNFiltrosVia; }
    void SetNFiltrosVia(int value) override;
    TVia getVias(int channel, int index) const override;
    bool setVias(int channel, int index, const TVia& way) override;
    std::vector<Ref<ISOS>> getViaChain(int index) const override;

    // IKeyTable: Way<w>.LPF.Type|Order|Frec, Way<w>.HPF.Type|Order|Frec; one setVias per way.
    QStringList KeyList() const override;
    std::optional<TKeyKind> KeyKind(const QString& key) const override;
    std::optional<TKeyValue> KeyRead(const QString& key) const override;
    QString KeyCheck(const QString& key, const TKeyValue& value) const override;
    void KeyWrite(const TKeyPairs& pairs) override;
    QString KeyRefusal() const override { return FKeyRefusal; }
    QStringList KeyItemKeys(const QString& item) const override;

    // Places this crossover holds in its pool: the sections of its largest way (all ways share
    // the indices).
    int PlacesNeeded() const;

protected:
    TXOver(const TCreateRec& creators, const Ref<IFrequencyGenerator>& freqGen);
    void BeforeDestruction() override;

private:
    void RebuildWay(int index);
    void SyncPool(int need);

    Ref<IFrequencyGenerator> FFreqGen;
    Ref<IFrequencyHandler> FFreqHandler;
    Ref<ISOSPool> FSOSPool;
    int FNFiltrosVia = 0;
    TStereoMode FStereoMode = smMono;
    std::vector<TVia> FVias[2];
    std::vector<std::vector<Ref<ISOS>>> FChains;
    std::vector<std::vector<float>> FResponseDB;
    std::vector<std::vector<float>> FResponsePhase;
    TClipboardFormat FClipBoardFormat = QStringLiteral("CF_XOver");
    QString FKeyRefusal;
};

TFormClass& XOverFormClass();
Ref<IXOver> _CreateXOver(const TCreateRec& ANHCreators, const Ref<IFrequencyGenerator>& AFrequencyGen);

namespace OSCXOver {
// clang-format off
inline constexpr TOSCMethodFootprint OutSent{"/out*/xover", "Tiiiiff", "CrossOver", "Set CrossOver values", "Live;HType;LType;HOrder;LOrder;HFrec;LFrec", "Live or Edit;High pass type; Low pass type; High pass order; Low pass order; High pass cut frecuency; Low pass cut frecuency", "oh;m;m;m;m;m;m", "Output", "Output Channel"};
inline constexpr TOSCMethodFootprint Out{"/out*/xover", "iiiiff", "CrossOver", "Set CrossOver values", "HType;LType;HOrder;LOrder;HFrec;LFrec", "High pass type; Low pass type; High pass order; Low pass order; High pass cut frecuency; Low pass cut frecuency", "", "Output", "Output Channel"};
// clang-format on
} // namespace OSCXOver

using TXOverOfOutput = std::function<IXOver*(int index)>;
// The sent message of an output (index from 0): way 0 of channel 0, live flag true.
Ref<IOSCMethod> BuildXOver(const IXOver& xover, int index);
// Applies a received message to way 0 of every output named within 1..count; messages with a
// non-finite frequency are ignored.
void ReceiveXOver(const TXOverOfOutput& blocks, int count, IOSCServer* server, const Ref<IOSCMethod>& method);
void AddXOverReceiver(IOSCMethodReceiver& receiver, TXOverOfOutput blocks, std::function<int()> count);
