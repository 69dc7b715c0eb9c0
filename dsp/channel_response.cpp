/*
 * Adds up the frequency response of one channel. The channel's blocks are first reduced to their
 * root objects, each paired with the index it answers for. The gains of all gain blocks form one
 * dB offset, and the first shaping block with a grid picks the frequency grid; otherwise the
 * fallback is used. The dB and phase of every shaping block on that same grid are then summed
 * point by point, and non-finite sums are mapped to values that can be plotted.
 */
#include "dsp/channel_response.h"

#include <cmath>
#include <limits>

namespace {
// A level that is no number (an infinite gain against an infinite cut) reads 0; infinities
// read +-1000 dB, which every plot and table can hold.
float finiteDB(double v)
{
    if (std::isnan(v))
        return 0;
    if (std::isinf(v))
        return v > 0 ? 1000.0f : -1000.0f;
    return float(v);
}
} // namespace

TChannelResponse ChannelResponse(const IChannel& channel, const Ref<IFrequencyHandler>& fallbackGrid)
{
    TChannelResponse r;
    // A block's root object paired with the channel index to ask it for.
    struct TPart {
        TKanduObject* Object;
        int Index;
    };
    std::vector<TPart> parts;
    for (int b = 0; b < channel.GetChannelBlocksCount(); ++b) {
        // Blocks that are not TKanduObject instances add nothing.
        auto* obj = dynamic_cast<TKanduObject*>(channel.getChannelBlocks(b));
        if (!obj)
            continue;
        TKanduObject* root = obj->RootObject();
        const int index = root->Query<IChanneledInstance>() ? channel.GetChIndex() : 0;
        parts.push_back({root, index});
    }

    float offset = 0;
    for (const TPart& p : parts)
        if (Ref<IFreqChanger> c = p.Object->Query<IFreqChanger>())
            offset += c->GetGainDB(p.Index);
    // Shaping blocks without a grid handler are passed over, and the search stops at the first one
    // that has a grid.
    for (const TPart& p : parts)
        if (Ref<IFreqResponse> f = p.Object->Query<IFreqResponse>())
            if ((r.Grid = f->GetFrequencyHandler()))
                break;
    if (!r.Grid)
        r.Grid = fallbackGrid;
    if (!r.Grid)
        return r;

    const int n = r.Grid->getResponsePointCount();
    r.Freq = r.Grid->getResponseFrecArray();
    // Trims the copied array, or pads it with zeros, so it has exactly as many entries as the grid
    // has points.
    r.Freq.resize(size_t(n));
    // Every point starts at the summed gain, so the offset counts once whatever the number of
    // shaping blocks.
    std::vector<double> db(static_cast<size_t>(n), static_cast<double>(offset));
    std::vector<double> phase(static_cast<size_t>(n), 0.0);
    for (const TPart& p : parts) {
        Ref<IFreqResponse> f = p.Object->Query<IFreqResponse>();
        // Grids are compared by object identity, so a separate but equal grid object is left out
        // as well.
        if (!f || f->GetFrequencyHandler().get() != r.Grid.get())
            continue;
        for (int k = 0; k < n; ++k) {
            const float d = f->getResponseDB(p.Index, k);
            const float ph = f->getResponsePhase(p.Index, k);
            // A NaN point of one block adds nothing, while an infinite one is kept and later read
            // as plus or minus 1000 dB by finiteDB.
            db[size_t(k)] += std::isnan(d) ? 0.0 : double(d);
            phase[size_t(k)] += std::isfinite(ph) ? double(ph) : 0.0;
        }
    }
    r.DB.resize(size_t(n));
    r.Phase.resize(size_t(n));
    // A silent gain on the channel silences every point, whatever a block adds.
    const bool silent = offset == -std::numeric_limits<float>::infinity();
    for (int k = 0; k < n; ++k) {
        // With gain -inf and a block giving +inf at a point, the sum is NaN and would read 0; the
        // silent case makes it -1000 instead.
        r.DB[size_t(k)] = silent ? -1000.0f : finiteDB(db[size_t(k)]);
        r.Phase[size_t(k)] = float(phase[size_t(k)]);
    }
    return r;
}
