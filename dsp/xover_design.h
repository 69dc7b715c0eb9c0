#pragma once
// Crossover cuts and the section chains that stand for them: a device receives family, order and
// cut frequency and designs its own filter; the program designs an equivalent chain of sections
// to draw the way and to count the sections the device spends.

#include "dsp/equ_sos.h"

#include <cstdint>
#include <vector>

// The numbers travel to devices. L values describe low-pass cuts, H values high-pass cuts; the
// slot a cut sits in (low or high) decides its side, the number only its family.
enum TTipoXover : int32_t {
    XButtL = 0,
    XButtH = 1,
    XLRL = 2,
    XLRH = 3,
    XBesselL = 4,
    XBesselH = 5,
    XCustomL = 6,
    XCustomH = 7,
    XBypass = 8,
};

enum class TXOverFamily { Butterworth, LinkwitzRiley, Bessel, Custom, Bypass, Unknown };
TXOverFamily XOverFamily(int32_t tipo);

// Highest order a cut may have.
constexpr int32_t XOverMaxOrder = 8;
// Every designed section stays at or below this fraction of the sample rate: higher sections
// would put poles outside the unit circle.
constexpr double XOverMaxSectionFraction = 0.4654;

// One cut. Setting the family to XBypass forces the order to 0; an order set while bypassed is
// ignored. The fields are public for loaders that store values as read.
struct TXOverCorte {
    int32_t FN = 0;
    float FFc = 0;
    int32_t FTipo = XBypass;

    void SetTipo(int32_t tipo);
    void SetN(int32_t order);
    friend bool operator==(const TXOverCorte&, const TXOverCorte&) = default;
};

// One way: a low-pass and a high-pass cut.
struct TVia {
    TXOverCorte LowPass{0, 10000, XBypass};
    TXOverCorte HighPass{0, 100, XBypass};
    friend bool operator==(const TVia&, const TVia&) = default;
};

// Sections a cut needs: ceil(order/2), none for order 0 or below.
int XOverCutSections(const TXOverCorte& cut);
int XOverWaySections(const TVia& way);

// One designed section's parameters.
struct TXOverSection {
    TFilterType type = FBypass;
    float frec = 1000;
    float gdB = 0;
    float q = 0.707f;
};

// The sections of one cut and the order the design used (Linkwitz-Riley raises odd orders). An
// arithmetic failure part way keeps the sections designed so far; families that design nothing
// (custom, bypass, unknown numbers) give none.
struct TXOverCutDesign {
    int32_t order = 0;
    std::vector<TXOverSection> sections;
};
TXOverCutDesign DesignXOverCut(const TXOverCorte& cut, bool lowPass, float fsample);

// The chain of a way: XOverWaySections(way) fresh sections at fsample, the low-pass cut designed
// into the first ceil(LP order/2), the high-pass cut into the following ones; sections left
// undesigned pass through. lowOrder/highOrder receive the orders the designs used.
struct TXOverChain {
    std::vector<Ref<ISOS>> sections;
    int32_t lowOrder = 0;
    int32_t highOrder = 0;
};
TXOverChain BuildXOverChain(const TVia& way, float fsample);
