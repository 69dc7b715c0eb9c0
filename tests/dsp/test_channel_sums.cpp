// Channel sums over fake blocks: gain offsets, the grid of the first shaping block, blocks on
// another grid left out, per-channel blocks asked for their own index only, silent gains.
#include "dsp/channel_response.h"
#include "dsp/gains.h"
#include "instances/nh_channels.h"
#include "instances/nh_instance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A shaping block: one array per channel it holds, on a given grid; reads outside its arrays
// are reported, as they would be out of bounds in a real block.
class TFakeShaper : public TKanduObject, public IFreqResponse {
    KANDU_OBJECT("TFakeShaper")
public:
    Ref<IFrequencyHandler> Grid;
    std::vector<std::vector<float>> DB; // per channel
    float Phase = 0.1f;
    mutable int BadReads = 0;

    float GetGainDB(int) const override { return 0; }
    Ref<IFrequencyHandler> GetFrequencyHandler() const override { return Grid; }
    float getResponseDB(int channel, int point) const override
    {
        if (channel < 0 || channel >= int(DB.size()) || point < 0 || point >= int(DB[size_t(channel)].size())) {
            ++BadReads;
            return 0;
        }
        return DB[size_t(channel)][size_t(point)];
    }
    float getResponsePhase(int channel, int point) const override
    {
        return channel >= 0 && channel < int(DB.size()) ? Phase : 0;
    }
    IInstance* Instance() const { return FInstance; }

protected:
    TFakeShaper()
    {
        FServer = NewMsgServer();
        FInstance = DefaultCreateRec().CreateInstance(this, FServer).get();
    }

private:
    Ref<IMsgServer> FServer;
    IInstance* FInstance = nullptr;
};

IInstance* InstanceOf(const Ref<IGains>& g)
{
    return dynamic_cast<TBlockBase*>(g.object())->Instance();
}

} // namespace

TEST(ChannelSums, OffsetsGridsAndBounds)
{
    Ref<IFrequencyHandler> grid48 = NewFrequencyHandler(48000, 20);
    Ref<IFrequencyHandler> grid96 = NewFrequencyHandler(96000, 30);
    Ref<IInstance> owner = CreateInstance(nullptr, NewMsgServer());
    Ref<TKanduObject> root(owner.object());

    // A six-output device: a multi-channel gain stage, a per-channel equalizer holding one array.
    Ref<IGains> gains = CreateGains(DefaultCreateRec());
    gains->SetNChannels(6);
    gains->getChannels(5)->SetValueDB(-6);
    Ref<TFakeShaper> eq = Make<TFakeShaper>();
    eq->Grid = grid48;
    eq->DB = {std::vector<float>(20, 3.0f)};
    eq->DB[0][4] = std::numeric_limits<float>::infinity();
    eq->DB[0][5] = std::nanf("");
    Ref<TFakeShaper> other = Make<TFakeShaper>(); // on another grid: left out
    other->Grid = grid96;
    other->DB = {std::vector<float>(30, 100.0f)};

    Ref<IHasChannels> holder = CreateHasChannels(nullptr, owner.get(), 0, 6);
    Ref<IChannel> ch = holder->CreateChannel(gains->getChannels(5), 5, ctOutput, false);
    ch->AddBlock(InstanceOf(gains));
    ch->AddBlock(eq->Instance());
    ch->AddBlock(other->Instance());

    TChannelResponse r = ChannelResponse(*ch, NewFrequencyHandler(44100, 100));
    ASSERT_EQ(r.Grid.get(), grid48.get()) << "the first shaping block's grid";
    ASSERT_EQ(r.DB.size(), 20u);
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(r.Freq[size_t(k)], grid48->getResponseFrec(k));
        if (k == 4)
            EXPECT_EQ(r.DB[size_t(k)], 1000.0f);
        else if (k == 5)
            EXPECT_NEAR(r.DB[size_t(k)], -6.0, 1e-5);
        else
            EXPECT_NEAR(r.DB[size_t(k)], -3.0, 1e-5);
        EXPECT_FLOAT_EQ(r.Phase[size_t(k)], 0.1f);
    }
    EXPECT_EQ(eq->BadReads, 0) << "the per-channel block is asked for its own array";
    EXPECT_EQ(other->BadReads, 0);

    // A silent gain: -1000, never -inf or NaN.
    gains->getChannels(5)->SetValue(0);
    r = ChannelResponse(*ch);
    for (float v : r.DB)
        EXPECT_EQ(v, -1000.0f);

    // No shaping block and no grid given: nothing; with a grid given: the offset alone.
    Ref<IChannel> plain = holder->CreateChannel(gains->getChannels(1), 1, ctOutput, false);
    plain->AddBlock(InstanceOf(gains));
    gains->getChannels(1)->SetValueDB(2);
    EXPECT_FALSE(ChannelResponse(*plain).Grid);
    EXPECT_TRUE(ChannelResponse(*plain).DB.empty());
    r = ChannelResponse(*plain, grid96);
    ASSERT_EQ(r.DB.size(), 30u);
    for (float v : r.DB)
        EXPECT_NEAR(v, 2.0, 1e-5);
}
