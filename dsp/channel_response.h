#pragma once
// The summed response of one channel: the level offsets of its gain blocks plus the responses
// of its shaping blocks, point by point on one frequency grid.

#include "dsp/equ_frecuencygen.h"
#include "instances/nh_intf.h"

#include <vector>

struct TChannelResponse {
    Ref<IFrequencyHandler> Grid; // none when the channel has no grid and none was given
    std::vector<float> Freq;
    std::vector<float> DB;    // infinite sums read +-1000, undefined ones 0
    std::vector<float> Phase; // radians, summed; non-finite parts count 0
};

// Multi-channel blocks (answering IChanneledInstance) are asked for the channel's own index,
// per-channel blocks for 0. The grid is the first shaping block's; blocks on another grid are
// left out. With no shaping block the fallback grid is used (may be none: nothing is summed).
TChannelResponse ChannelResponse(const IChannel& channel, const Ref<IFrequencyHandler>& fallbackGrid = {});
