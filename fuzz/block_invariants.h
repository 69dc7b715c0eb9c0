/*
 * Walks every block, checking gains in any IGains or IMixer and each delay channel against that
 * block's own min and max. It then resolves every device key through the key tables and reads it,
 * and ends with the filter checks. Failures abort, so the fuzzer records a crash.
 */
#pragma once
// What every test-processor state must satisfy, whatever arrived: gains finite or a silent -inf,
// delays inside their limits, every listed key readable. A violation stops the fuzzer.

#include "filter_invariants.h"
#include "dsp/delays.h"
#include "dsp/gains.h"
#include "dsp/mixer.h"
#include "models/processor/processor.h"

#include <cmath>
#include <cstdlib>

inline void CheckProcessorInvariants(TProcessor& p)
{
    auto gainOk = [](const IGain* g) {
        const float db = g->GetValueDB();
        // A dB value of −inf is allowed, but NaN and +inf are not; the linear value must be finite
        // and non-negative.
        if (std::isnan(db) || db == INFINITY || !std::isfinite(g->GetValue()) || g->GetValue() < 0)
            std::abort();
    };
    for (int b = 0; b < p.BlockCount(); ++b) {
        TKanduObject* o = p.BlockObject(b);
        if (Ref<IGains> g = o->Query<IGains>()) {
            gainOk(g->GetMaster());
            for (int i = 0; i < g->GetNChannels(); ++i)
                gainOk(g->getChannels(i));
        }
        if (Ref<IMixer> m = o->Query<IMixer>())
            for (int out = 0; out < m->GetNOutputs(); ++out)
                for (int in = 0; in < m->GetNInputs(); ++in)
                    gainOk(m->getOutputChannels(out, in));
        if (Ref<IDelay> d = o->Query<IDelay>()) {
            // The negated comparison also rejects NaN.
            if (!(d->GetFSample() > 0) || !std::isfinite(d->GetFSample()))
                std::abort();
            for (int i = 0; i < d->GetChannels(); ++i)
                if (d->getDelaysSamples(i) < d->GetMin() || d->getDelaysSamples(i) > d->GetMax())
                    std::abort();
        }
    }
    const auto tables = DeviceKeyTables(&p);
    for (const QString& k : DeviceKeyList(&p)) {
        int t;
        QString key;
        // The key must resolve to a table, and that table's KeyRead must return a value.
        if (!ResolveDeviceKey(tables, k, t, key) || !tables[size_t(t)].Table->KeyRead(key))
            std::abort();
    }
    CheckFilterBlockInvariants(p);
}
