// The section block object: its parameters, change bracket and XML form.
#include "dsp/equ_sos.h"

#include "core/versioning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

Ref<ISOS> NewSOS()
{
    return Make<TSOS>();
}

void TSOS::BeforeChange()
{
    // Fires only outside an update bracket; inside one, BeginUpdate has already sent the single
    // OnBeforeChange.
    if (FUpdating == 0 && FOnBeforeChange)
        FOnBeforeChange(*this);
}

void TSOS::Changed()
{
    // Inside a BeginUpdate/EndUpdate bracket the recompute and OnChange wait until EndUpdate
    // brings the depth back to 0.
    if (FUpdating != 0)
        return;
    Recompute();
    if (FOnChange)
        FOnChange(*this);
}

void TSOS::Recompute()
{
    // Bypass leaves the intermediate values as they were; e.g. 1000 Hz at 48000 gives omega =
    // 2π·1000/48000 ≈ 0.1309.
    if (FTipoFiltro != FBypass) {
        omega = float(2.0 * std::numbers::pi * double(FFrec) / double(FFSample));
        sinW = float(std::sin(double(omega)));
        cosW = float(std::cos(double(omega)));
        alpha = float(double(sinW) / (2.0 * double(FQ)));
        G = float(std::pow(10.0, double(FGdB) / 20.0));
        A = float(std::pow(10.0, double(FGdB) / 40.0));
    }
    // The coefficients come from DesignSOS alone, not from the intermediate values above.
    const TSOSDesign d = DesignSOS(FTipoFiltro, FFrec, FGdB, FQ, FFSample);
    // A design that fails keeps every coefficient as it was.
    if (!d.valid)
        return;
    FCoef = d.coef;
    // Reached only after a valid design: the 6 dB types force the gain to 0 and take the design's
    // Q when it gives one.
    if (FTipoFiltro == FPasoBajo6dB || FTipoFiltro == FPasoAlto6dB) {
        FGdB = 0;
        if (d.setsQ)
            FQ = d.derivedQ;
    }
}

// Equal or non-finite values return before OnBeforeChange, so a rejected set sends no
// notifications at all.
#define SOS_SETTER(Field, value, extraIgnore)                               \
    if (value == Field || !std::isfinite(double(value)) || (extraIgnore)) \
        return;                                                           \
    BeforeChange();                                                       \
    Field = value;                                                        \
    Changed()

void TSOS::SetFSample(float value)
{
    SOS_SETTER(FFSample, value, false);
}

void TSOS::SetTipoFiltro(TFilterType value)
{
    // The type has no finiteness test, so only an equal value is skipped.
    if (value == FTipoFiltro)
        return;
    BeforeChange();
    FTipoFiltro = value;
    Changed();
}

void TSOS::SetGdB(float value)
{
    SOS_SETTER(FGdB, value, false);
}

void TSOS::SetQ(float value)
{
    // A Q of 0 is ignored; alpha divides by 2·Q.
    SOS_SETTER(FQ, value, value == 0);
}

void TSOS::SetFrec(float value)
{
    // A frequency of 0 is ignored like a non-finite one.
    SOS_SETTER(FFrec, value, value == 0);
}

#undef SOS_SETTER

void TSOS::BeginUpdate()
{
    // Only the outermost BeginUpdate notifies; nested ones just deepen the count.
    if (FUpdating == 0)
        BeforeChange();
    ++FUpdating;
}

void TSOS::EndUpdate()
{
    // An unmatched EndUpdate must not leave the section unable to recompute.
    if (FUpdating <= 0)
        return;
    if (--FUpdating == 0)
        Changed();
}

void TSOS::Assign(ISOS& other)
{
    // The values are read before the bracket opens, so they are what other held when Assign was
    // called.
    const TFilterType type = other.GetTipoFiltro();
    const float gdB = other.GetGdB(), q = other.GetQ(), frec = other.GetFrec();
    BeginUpdate();
    // Fields are written directly, bypassing the setters' checks, and everything is recomputed
    // once at EndUpdate.
    FTipoFiltro = type;
    FGdB = gdB;
    FQ = q;
    FFrec = frec;
    EndUpdate();
}

void TSOS::LoadValues(TFilterType type, float frec, float gdB, float q)
{
    BeforeChange();
    FTipoFiltro = type;
    FFrec = frec;
    FGdB = gdB;
    FQ = q;
    Changed();
}

void TSOS::SaveToXML(const Ref<IXMLNode>& node)
{
    node->AddAttribute(QStringLiteral("Type"))->SetAsInt(int(FTipoFiltro));
    node->AddAttribute(QStringLiteral("F"))->SetAsFloat(double(FFrec));
    node->AddAttribute(QStringLiteral("GdB"))->SetAsFloat(double(FGdB));
    node->AddAttribute(QStringLiteral("Q"))->SetAsFloat(double(FQ));
}

void TSOS::LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version)
{
    // Older files are read with AsFloatDirect, newer ones with AsFloat.
    const bool decimal = VersionIsLowerThan(version, QStringLiteral("2.0.0.1"));
    auto read = [&](const char* name, float current) {
        Ref<IXMLAttribute> a = node->Attribute(QString::fromLatin1(name));
        if (!a)
            return current;
        const float v = float(decimal ? a->AsFloatDirect() : a->AsFloat());
        return std::isfinite(v) ? v : current;
    };
    TFilterType type = FTipoFiltro;
    if (Ref<IXMLAttribute> a = node->Attribute(QStringLiteral("Type")))
        type = TFilterType(uint8_t(a->AsInt())); // one byte, as the units take it
    const float frec = read("F", FFrec), gdB = read("GdB", FGdB), q = read("Q", FQ);
    LoadValues(type, frec, gdB, q);
}

void TSOS::AggregateResponse(std::span<const float> Hw, bool DeleteResponse, std::span<float> phase,
                             std::span<float> dB)
{
    // Only the points that all three spans hold are evaluated.
    const size_t n = std::min({Hw.size(), phase.size(), dB.size()});
    const TResponseJob job{FCoef, DeleteResponse, phase.data(), dB.data()};
    // One job in one hand-off; the calling thread blocks until every run is done.
    ResponseWorkers().Run(Hw.data(), int(n), {&job, 1});
}

void TSOS::AggregateResponse(const IFrequencyHandler& grid, bool DeleteResponse, std::span<float> phase,
                             std::span<float> dB)
{
    // The grid's own trigonometric table stands in for the bare angular frequencies.
    const auto& trig = grid.getResponseTrigArray();
    const size_t n = std::min({trig.size(), phase.size(), dB.size()});
    const TResponseJob job{FCoef, DeleteResponse, phase.data(), dB.data()};
    ResponseWorkers().Run(trig.data(), int(n), {&job, 1});
}
