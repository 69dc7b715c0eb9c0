#pragma once
// What equalizers, crossovers and dynamics of a test processor must satisfy whatever arrived:
// running sums finite and equal to a fresh evaluation of their sections, no section pool over its
// capacity, dynamics values inside their ranges and a finite transfer curve.

#include "dsp/dynamics.h"
#include "dsp/equ_parametric.h"
#include "dsp/xover.h"
#include "models/processor/processor.h"

#include <cmath>
#include <cstdlib>
#include <vector>

inline void CheckSumsAgainstSections(const IFreqResponse& block, int channel, const std::vector<TSOSCoefficients>& secs)
{
    const Ref<IFrequencyHandler> grid = block.GetFrequencyHandler();
    if (!grid)
        std::abort();
    for (int k = 0; k < grid->getResponsePointCount(); ++k) {
        const float db = block.getResponseDB(channel, k);
        const float ph = block.getResponsePhase(channel, k);
        if (!std::isfinite(db) || !std::isfinite(ph))
            std::abort();
        double fresh = 0;
        for (const TSOSCoefficients& c : secs)
            fresh += EvaluateSection(c, grid->getResponseTrigArray()[size_t(k)]).level;
        // Adding and taking out sections of up to ±1000 dB leaves float rounding behind, more so
        // over a long run on one processor: compared where the level is an ordinary one.
        if (std::fabs(fresh) < 100 && std::fabs(fresh - db) > 0.5)
            std::abort();
    }
}

inline void CheckFilterBlockInvariants(TProcessor& p)
{
    for (int i = 0; i < int(p.Table().Pools.size()); ++i)
        if (p.Pool(i)->GetUsedSOS() > p.Pool(i)->GetNSOS())
            std::abort();
    for (int b = 0; b < p.BlockCount(); ++b) {
        TKanduObject* o = p.BlockObject(b);
        if (Ref<IEqualizer> eq = o->Query<IEqualizer>()) {
            for (int c = 0; c < (eq->GetStereoMode() == smDual ? 2 : 1); ++c) {
                std::vector<TSOSCoefficients> secs;
                for (int k = 0; k < eq->GetNBands(); ++k)
                    if (ISOS* s = eq->getSOS(c, k); s && s->GetTipoFiltro() != FBypass)
                        secs.push_back(s->Coefficients());
                CheckSumsAgainstSections(*eq, c, secs);
            }
        }
        if (Ref<IXOver> x = o->Query<IXOver>()) {
            for (int w = 0; w < x->GetNVias(); ++w) {
                std::vector<TSOSCoefficients> secs;
                for (const Ref<ISOS>& s : x->getViaChain(w))
                    secs.push_back(s->Coefficients());
                CheckSumsAgainstSections(*x, w, secs);
                const TVia v = x->getVias(0, w);
                if (v.LowPass.FN < 0 || v.LowPass.FN > XOverMaxOrder || v.HighPass.FN < 0 || v.HighPass.FN > XOverMaxOrder)
                    std::abort();
            }
        }
        if (Ref<ILimiterCompressor> d = o->Query<ILimiterCompressor>()) {
            const TDynamicsValues v = d->GetValues();
            for (float f : {v.TAttack, v.TRelease, v.Gain, v.LimThreshold, v.CompRatio, v.CompThreshold,
                            v.GateNoiseRatio, v.LinealThreshold})
                if (!std::isfinite(f))
                    std::abort();
            if (v.CompRatio < 1 || v.CompRatio > 10 || v.GateNoiseRatio < 1 || v.GateNoiseRatio > 10 ||
                v.TAttack < 2 || v.TRelease < 1 || (v.LinealEnabled && !v.LinealAllow))
                std::abort();
            for (int k : {0, 1, 2, 4, 8}) {
                const TPointF pt = d->getNextThreshold(k);
                if (!std::isfinite(pt.X) || !std::isfinite(pt.Y))
                    std::abort();
            }
        }
    }
}
