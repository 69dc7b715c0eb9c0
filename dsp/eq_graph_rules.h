#pragma once
// What the equalizer editors do with a band: default band frequencies, the ranges the boxes and
// the graph accept, and the graph's drag rules. Model functions, so that the graph, the boxes and
// the command line behave alike.

#include "dsp/equ_sos.h"

#include <optional>

// Ranges a user may enter or drag to.
struct TEqBandLimits {
    static constexpr float MinFrec = 20;
    static constexpr float MaxFrec = 20000;
    static constexpr float MinGdB = -40;
    static constexpr float MaxGdB = 20;
    static constexpr float MinQ = 0.01f;
    static constexpr float MaxQ = 10;
    static constexpr int MaxType = FPasoAlto6dB;
};

// Frequency of band k (from 0) of n: 20 Hz · 750^((k+1)/n) rounded to a whole number, halves to
// even, so the top band sits at 15 kHz.
float EqDefaultBandFrequency(int k, int n);

// Whether a typed band value is within what the editors accept.
bool EqFrecAccepted(double f);
bool EqGdBAccepted(double g);
bool EqQAccepted(double q);
bool EqTypeAccepted(double type);

// The Q a Q handle dragged to frequency f gives a band at f0: f0/(2(f − f0)), 10 when negative,
// within 0.01..10; nothing when f equals f0.
std::optional<float> EqHandleQ(float f, float f0);

// A band still bypassed whose gain a drag made non-zero becomes audible: a low shelf (Q 0.707)
// as the first band, a high shelf (Q 0.707) as the last, otherwise a peak of Q 2.
struct TEqPromotion {
    TFilterType type;
    float q;
};
std::optional<TEqPromotion> EqPromotionAfterDrag(TFilterType type, float gdB, int band, int nBands);

// One drag step of a band's frequency handle to (f, gdB), or of its Q handle to f, as one change
// of the section; the promotion rule follows either.
void EqDragFrequencyHandle(ISOS& sos, int band, int nBands, float f, float gdB);
void EqDragQHandle(ISOS& sos, int band, int nBands, float f);
