#pragma once
// The Tarvo: a loudspeaker processor of 2 inputs and 6 outputs with 14 presets, described as a
// processor model (blocks, push order, receive gates, lock flags, meters).

#include "models/processor/processor.h"

struct IEqualizer;
struct IXOver;
struct ILimiterCompressor;
struct IGains;
struct IMixer;
struct IDelay;

inline constexpr int TarvoType = 4;
inline constexpr int TarvoPresets = 14;

namespace OSCTarvo {
inline constexpr TOSCMethodFootprint GetLevels{"/Tarvo/getLevels", ""};
inline constexpr TOSCMethodFootprint SetLevels{"/Tarvo/setLevels", "ffffffffi"};
} // namespace OSCTarvo

// The blocks a preset captures, by role.
struct ITarvoPreset {
    static constexpr QUuid IID = guid("{6C0C9A47-5D1E-4E43-9B0E-2E4A7D1F7001}");
    virtual IGains* OutputGains() const = 0;
    virtual IGains* InputGains() const = 0;
    virtual IDelay* InputDelays() const = 0;
    virtual IDelay* OutputDelays() const = 0;
    virtual IMixer* Mixer() const = 0;
    virtual IEqualizer* OutputEQ(int index) const = 0;
    virtual IEqualizer* InputEQ(int index) const = 0;
    virtual IXOver* XOver(int index) const = 0;
    virtual ILimiterCompressor* Limiter(int index) const = 0;

protected:
    ~ITarvoPreset() = default;
};

// The constructors a Tarvo builds its parts with.
using TTarvo_ModulesCreator = TProcessorCreators;

// What a Tarvo's presets capture: its blocks, by role.
class TTarvoPreset : public TProcessorPreset, public ITarvoPreset {
    KANDU_OBJECT("TTarvoPreset")
public:
    IGains* OutputGains() const override;
    IGains* InputGains() const override;
    IDelay* InputDelays() const override;
    IDelay* OutputDelays() const override;
    IMixer* Mixer() const override;
    IEqualizer* OutputEQ(int index) const override;
    IEqualizer* InputEQ(int index) const override;
    IXOver* XOver(int index) const override;
    ILimiterCompressor* Limiter(int index) const override;

protected:
    using TProcessorPreset::TProcessorPreset;
};

class TTarvo : public TProcessor, public ITarvoPreset {
    KANDU_OBJECT("TTarvo")
public:
    // The preset content (its blocks by role).
    ITarvoPreset* Preset() const;

    IGains* OutputGains() const override;
    IGains* InputGains() const override;
    IDelay* InputDelays() const override;
    IDelay* OutputDelays() const override;
    IMixer* Mixer() const override;
    IEqualizer* OutputEQ(int index) const override;
    IEqualizer* InputEQ(int index) const override;
    IXOver* XOver(int index) const override;
    ILimiterCompressor* Limiter(int index) const override;

protected:
    explicit TTarvo(const TTarvo_ModulesCreator& creators);
};

const TProcessorModel& TarvoModel();
// The editor of a Tarvo (filled by the application).
TFormClass& TarvoFormClass();
TDevInfo TarvoInfo();
// A new Tarvo model, by default with the program's own constructors.
Ref<TKanduObject> CreateTarvo(const TTarvo_ModulesCreator& creators = DefaultProcessorCreators());
// The type record, a constructor for files (the known unit of that serial, else a new model)
// and the class name.
void RegisterTarvoType();
