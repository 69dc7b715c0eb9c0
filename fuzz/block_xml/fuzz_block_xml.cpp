// Pastes arbitrary bytes as a channel of a test processor (the first byte picks the channel).
// Bad data must change nothing or load soundly, never crash.
#include "../block_invariants.h"
#include "instances/nh_channels.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static Ref<TKanduObject> root = CreateTestProcessor();
    auto* p = dynamic_cast<TProcessor*>(root.get());
    IHasChannels* ch = p->Channels();
    const int pick = data[0] % (ch->GetNInputs() + ch->GetNOutputs());
    Ref<IChannel> c = pick < ch->GetNInputs() ? ch->getInputs(pick) : ch->getOutputs(pick - ch->GetNInputs());
    try {
        PasteChannelFromBytes(*c, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    } catch (const Exception&) {
    }
    CheckProcessorInvariants(*p);
    return 0;
}
