/*
 * Sends bundles to a unit one at a time and in order. Enqueue numbers a bundle and runs QueueStep,
 * which transmits the oldest bundle and resends it each time ResendAfterMs passes without an
 * acknowledgement. After MaxTransmissions it empties the list with rsGivenUp. Acknowledge removes
 * the delivered bundles below the number the unit expects and moves on to the next. The tick timer
 * is requested only while bundles are waiting.
 */
#include "devices/device_flow.h"

TReliableFlow::TReliableFlow(TTransmit ATransmit, TClock AClock)
    : FTransmit(std::move(ATransmit)), FClock(std::move(AClock))
{
}

void TReliableFlow::ResetNumbering(int32_t ANextPacket)
{
    FTxPacket = ANextPacket;
    FExpectedPacket = 0;
    // Nothing under the new numbering has been delivered yet, so an acknowledgement expecting
    // ANextPacket is the highest one accepted, and it removes nothing.
    FHighestDelivered = ANextPacket - 1;
}

void TReliableFlow::Enqueue(TOSCMethods AMethods, TReliableMethodEvent AOnMethodsSent)
{
    auto e = std::make_unique<TReliableMethods>();
    e->Time = FClock();
    e->NPacket = FTxPacket++;
    e->Methods = std::move(AMethods);
    e->OnMethodsSent = std::move(AOnMethodsSent);
    FWaiting.push_back(std::move(e));
    QueueStep();
}

void TReliableFlow::transmit(TReliableMethods& AEntry)
{
    // Without a transmit function the attempt still counts as a trial, but it does not mark the
    // bundle delivered.
    const bool sent = FTransmit && FTransmit(AEntry, FExpectedPacket);
    ++AEntry.NTrials;
    AEntry.Time = FClock();
    if (sent) {
        AEntry.Delivered = true;
        if (AEntry.NPacket > FHighestDelivered)
            FHighestDelivered = AEntry.NPacket;
    }
}

void TReliableFlow::QueueStep()
{
    if (FInStep)
        return;
    FInStep = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{FInStep};
    tickWanted(false);
    if (FWaiting.empty())
        return;
    const TDeviceTiming t = Timing();
    TReliableMethods& e = *FWaiting.front();
    const int64_t now = FClock();
    // Only the front bundle is ever transmitted. With the defaults, a bundle sent at 0 ms is
    // resent at the first tick at or after 1000 ms.
    if (e.NTrials > 0 && now - e.Time < t.ResendAfterMs) {
        // in flight: wait for the acknowledgement
    } else if (e.NTrials < t.MaxTransmissions) {
        transmit(e);
    } else {
        // FInStep is cleared before Clear, so the callbacks and OnGiveUp may enqueue and run the
        // queue again.
        FInStep = false;
        Clear(rsGivenUp);
        if (OnGiveUp)
            OnGiveUp();
        return;
    }
    if (!FWaiting.empty())
        tickWanted(true);
}

bool TReliableFlow::Acknowledge(int32_t AExpectedNext)
{
    // A unit can only expect the bundle after one it really received.
    if (AExpectedNext > FHighestDelivered + 1 || AExpectedNext > FTxPacket)
        return false;
    // Stops at the first bundle that was never delivered, so an acknowledgement cannot remove a
    // bundle that never left the program.
    while (!FWaiting.empty() && FWaiting.front()->NPacket < AExpectedNext && FWaiting.front()->Delivered) {
        std::unique_ptr<TReliableMethods> e = std::move(FWaiting.front());
        FWaiting.pop_front();
        if (e->OnMethodsSent)
            e->OnMethodsSent(e->Methods, rsAcknowledged);
    }
    if (!FWaiting.empty())
        QueueStep();
    else
        tickWanted(false);
    return true;
}

void TReliableFlow::Clear(TReliableStatus AStatus)
{
    std::deque<std::unique_ptr<TReliableMethods>> old;
    // Swapping first means bundles that callbacks enqueue land in the fresh list and are not
    // reported with this status.
    old.swap(FWaiting);
    tickWanted(false);
    for (auto& e : old)
        if (e->OnMethodsSent)
            e->OnMethodsSent(e->Methods, AStatus);
}
