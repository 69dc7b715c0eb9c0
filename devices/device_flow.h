#pragma once
// Stop-and-wait reliability for bundles sent to a unit: numbering, resends, acknowledgements and
// the give-up rule. Pure logic: the bundle goes out through an injected transmit function and
// time comes from an injected clock, so the layer runs the same under tests and on a socket.

#include "devices/device_timing.h"
#include "osc/intf_osc.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// How a reliable send ended. Only rsAcknowledged means the unit has the messages.
enum TReliableStatus {
    rsAcknowledged,
    rsNotSent, // transmission blocked or impossible: nothing left the program
    rsGivenUp, // the unit did not acknowledge within the allowed transmissions
    rsDropped  // the waiting list was emptied (restart, renegotiation, device gone)
};

using TOSCMethods = std::vector<Ref<IOSCMethod>>;
using TReliableMethodEvent = std::function<void(const TOSCMethods& AMethods, TReliableStatus AStatus)>;

struct TReliableMethods {
    int64_t Time = 0; // ms of the clock at the last transmission
    int32_t NTrials = 0;
    int32_t NPacket = 0;
    TOSCMethods Methods;
    TReliableMethodEvent OnMethodsSent;
    bool Delivered = false; // at least one transmission really left the program
};

class TReliableFlow {
public:
    // Sends the entry as a bundle headed by its flow message; true when the bytes went out.
    using TTransmit = std::function<bool(const TReliableMethods& AEntry, int32_t AExpectedPacket)>;
    using TClock = std::function<int64_t()>;

    TReliableFlow(TTransmit ATransmit, TClock AClock);

    // Packet numbering: after a renegotiation the next bundle is number 1.
    void ResetNumbering(int32_t ANextPacket);
    int32_t TxPacket() const { return FTxPacket; }
    int32_t ExpectedPacket() const { return FExpectedPacket; }

    // Appends a bundle and runs the queue step. The caller has checked the transmit gate.
    void Enqueue(TOSCMethods AMethods, TReliableMethodEvent AOnMethodsSent);
    // The periodic examination of the oldest bundle (resend or give up).
    void QueueStep();
    // An acknowledgement from the unit with the packet number it expects next. False when it was
    // ignored: it names a bundle that never left the program (stale, foreign or from an earlier
    // session).
    bool Acknowledge(int32_t AExpectedNext);
    // Empties the list; every callback learns the status.
    void Clear(TReliableStatus AStatus);

    bool Busy() const { return !FWaiting.empty(); }
    size_t WaitingCount() const { return FWaiting.size(); }
    const TReliableMethods* Oldest() const { return FWaiting.empty() ? nullptr : FWaiting.front().get(); }
    int32_t HighestDelivered() const { return FHighestDelivered; }

    // Called after a give-up emptied the list (the device then disconnects, deferred).
    std::function<void()> OnGiveUp;
    // The tick timer should run (true) or stop (false).
    std::function<void(bool)> OnTickWanted;

    TDeviceTiming Timing() const { return DeviceTiming(); }

private:
    void transmit(TReliableMethods& AEntry);
    void tickWanted(bool on)
    {
        if (OnTickWanted)
            OnTickWanted(on);
    }

    TTransmit FTransmit;
    TClock FClock;
    int32_t FTxPacket = 1;
    int32_t FExpectedPacket = 0;
    int32_t FHighestDelivered = 0;
    std::deque<std::unique_ptr<TReliableMethods>> FWaiting;
    // Guards against a callback that runs the queue again from inside QueueStep.
    bool FInStep = false;
};
