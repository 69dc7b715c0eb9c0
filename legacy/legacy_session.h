#pragma once
// The mechanism of one acknowledged session with an older unit, as pure steps over a queue and
// four counters: numbering, stop-and-wait sending with resends, acknowledging and
// de-duplicating what arrives, the idle ping and the silence limit. The clock, the datagram
// transmitter and the notification sink come from outside, so tests drive it on a fake clock
// and the client drives it from main-thread timers.

#include "legacy/legacy_packets.h"
#include "legacy/legacy_timing.h"

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>

enum TLegacyNoteKind : uint8_t { lnLost, lnSent, lnReceived };

// What the steps hand to the main thread: the session generation tells notes of an earlier
// session apart from the current one's.
struct TLegacyNote {
    TLegacyNoteKind Kind;
    uint32_t Generation;
    QByteArray Bytes; // sent: the packet; received: the datagram
};

struct TLegacyQueued {
    QByteArray Bytes;
    uint16_t Code;
    uint32_t Num;
};

class TLegacySessionCore {
public:
    enum : int { cExpected = 0, cNext = 1, cAcked = 2, cInFlight = 3 };
    static constexpr uint32_t NoPacket = 0xFFFFFFFFu;

    explicit TLegacySessionCore(const TLegacyTiming& timing = TLegacyTiming()) : FTiming(timing) {}

    std::function<int64_t()> Now; // monotonic milliseconds
    std::function<bool(const QByteArray&)> Transmit; // false: the datagram could not be sent
    std::function<void(TLegacyNote&&)> Post;
    std::function<void()> OnQueued; // something was queued (the driver wakes its send timer)

    void SetTiming(const TLegacyTiming& t) { FTiming = t; }
    const TLegacyTiming& Timing() const { return FTiming; }

    // Counters to their start values, queue emptied, a new generation.
    void Restart();
    void Open();
    void Close(); // marks closed and empties the queue
    bool IsOpen() const { return FOpen; }
    uint32_t Generation() const { return FGeneration; }
    uint32_t Counter(int index) const { return FCounters[index]; }

    // The common send path: fills the header (magic, version, code, header size, number,
    // options 0), serializes big-endian, appends data and queues. False (nothing queued)
    // when the session is closed.
    bool Send(pkt_postCabecera& st, uint16_t orden, uint16_t vProt, const QByteArray& data = QByteArray());

    // One send step: an ACK first, then release what the unit acknowledged, then send, resend
    // or give up on the head packet.
    void SendStep();
    // One datagram from the unit.
    void ReceiveStep(const QByteArray& datagram);
    // The idle ping and the silence limit; called periodically.
    void Tick();

    int QueueCount() const { return int(FQueue.size()); }
    const std::deque<TLegacyQueued>& Queue() const { return FQueue; }
    void ClearQueue() { FQueue.clear(); }

    // Figures for tools and tests.
    uint64_t Transmissions() const { return FTransmissions; }
    uint64_t RejectedAcks() const { return FRejectedAcks; }
    uint64_t Duplicates() const { return FDuplicates; }

private:
    void PostNote(TLegacyNoteKind kind, QByteArray bytes = QByteArray());
    void PostLost();
    bool DoTransmit(const QByteArray& bytes);
    int64_t now() const { return Now ? Now() : 0; }

    TLegacyTiming FTiming;
    std::deque<TLegacyQueued> FQueue;
    uint32_t FCounters[4] = {0, 0, 0, NoPacket};
    uint32_t FGeneration = 0;
    bool FOpen = false;
    bool FLostPosted = false;
    int FNumRetransmisiones = 0;
    int64_t FTimeOnPacketSent = 0;
    int64_t FLastActivity = 0; // last queue or transmission (idle ping)
    int64_t FLastHeard = 0; // last datagram from the unit (silence)
    uint64_t FTransmissions = 0;
    uint64_t FRejectedAcks = 0;
    uint64_t FDuplicates = 0;
};
