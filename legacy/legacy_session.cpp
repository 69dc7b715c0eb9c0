/*
 * Runs one stop-and-wait session over a queue of serialized packets. Send numbers and queues a
 * packet. SendStep transmits an ACK once, drops acknowledged packets from the head, then sends or
 * resends the head. ReceiveStep checks ACKs, delivers in-order datagrams and answers each with an
 * ACK, and Tick raises the idle ping and the silence loss. All contact with the outside goes
 * through the Now, Transmit, Post and OnQueued callbacks, and notes carry FGeneration so that each
 * Restart marks earlier notes as stale.
 */
#include "legacy/legacy_session.h"

namespace {

// The uint8_t casts keep a negative char from sign-extending into the high bits.
inline uint16_t be16(const char* p)
{
    return uint16_t((uint8_t(p[0]) << 8) | uint8_t(p[1]));
}
inline uint32_t be32(const char* p)
{
    return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) | (uint32_t(uint8_t(p[2])) << 8)
        | uint32_t(uint8_t(p[3]));
}

} // namespace

void TLegacySessionCore::Restart()
{
    // cInFlight starts at NoPacket so no ACK is accepted until a packet has gone; the generation
    // bump lets the main thread drop notes the earlier session posted.
    FCounters[cExpected] = 0;
    FCounters[cNext] = 0;
    FCounters[cAcked] = 0;
    FCounters[cInFlight] = NoPacket;
    FQueue.clear();
    ++FGeneration;
    FLostPosted = false;
    FNumRetransmisiones = 0;
    // Both clocks restart so Tick does not count the time before the restart as silence or
    // idleness.
    FLastActivity = FLastHeard = now();
}

void TLegacySessionCore::Open()
{
    FOpen = true;
    // Resetting the clocks keeps Tick from declaring silence or pinging at once after a long
    // closed period.
    FLastActivity = FLastHeard = now();
}

void TLegacySessionCore::Close()
{
    FOpen = false;
    // Counters stay as they are; Connect calls Restart before the next Open.
    FQueue.clear();
}

bool TLegacySessionCore::Send(pkt_postCabecera& st, uint16_t orden, uint16_t vProt, const QByteArray& data)
{
    if (!FOpen)
        return false;
    st.prot = LegacyProtocolMagic;
    st.vProt = vProt;
    st.orden = orden;
    // Version 9 and above put 16 in the header-size field; older versions carry the full length
    // less 16.
    st.cabeceraSize = vProt > 8 ? 16 : uint16_t(st.Layout().Size + data.size() - 16);
    // An ACK carries the next number expected from the unit and consumes no sequence number; every
    // other packet takes cNext.
    if (orden == lcAck)
        st.numPacket = FCounters[cExpected];
    else
        st.numPacket = FCounters[cNext]++;
    st.options = 0;
    QByteArray bytes;
    bytes.reserve(st.Layout().Size + data.size());
    if (!st.SaveToStream(bytes, enBigEndian))
        return false;
    bytes.append(data);
    FQueue.push_back({std::move(bytes), orden, st.numPacket});
    FLastActivity = now();
    if (OnQueued)
        OnQueued();
    return true;
}

void TLegacySessionCore::PostNote(TLegacyNoteKind kind, QByteArray bytes)
{
    if (Post)
        Post(TLegacyNote{kind, FGeneration, std::move(bytes)});
}

void TLegacySessionCore::PostLost()
{
    // Once per session: the main thread closes it on the first.
    if (FLostPosted)
        return;
    FLostPosted = true;
    PostNote(lnLost);
}

bool TLegacySessionCore::DoTransmit(const QByteArray& bytes)
{
    ++FTransmissions;
    FLastActivity = now();
    // Every attempt counts, failed or not; with no Transmit set the result is false and the caller
    // posts the session as lost.
    return Transmit && Transmit(bytes);
}

void TLegacySessionCore::SendStep()
{
    if (FQueue.empty())
        return;
    // Acknowledgements go first and only once.
    for (auto it = FQueue.begin(); it != FQueue.end(); ++it) {
        if (it->Code == lcAck) {
            // The bytes are moved out before erase invalidates the iterator; an ACK is never
            // resent or tracked as in flight.
            const QByteArray bytes = std::move(it->Bytes);
            FQueue.erase(it);
            if (!DoTransmit(bytes))
                PostLost();
            return;
        }
    }
    // An ACK numbered N confirms every packet below N, so each released packet goes to the main
    // thread as a sent note.
    while (!FQueue.empty() && FQueue.front().Num < FCounters[cAcked]) {
        PostNote(lnSent, std::move(FQueue.front().Bytes));
        FQueue.pop_front();
    }
    if (FQueue.empty())
        return;
    TLegacyQueued& head = FQueue.front();
    if (head.Code == lcDisconnect || head.Code == lcReset) {
        // Not acknowledged by the unit: sent once, and nothing queued behind it survives.
        const QByteArray bytes = std::move(head.Bytes);
        // The queue is left empty, which lets the client's AfterStep finish the close or reset.
        FQueue.clear();
        if (!DoTransmit(bytes))
            PostLost();
        return;
    }
    const int64_t t = now();
    // With ResendAfterMs 1000 and MaxTransmissions 10, a head sent at t0 is resent at t0+1000
    // through t0+9000; at t0+10000 the count reaches 10 and the session is lost after 10
    // transmissions.
    if (FCounters[cInFlight] == head.Num) {
        if (t - FTimeOnPacketSent < FTiming.ResendAfterMs)
            return;
        FTimeOnPacketSent = t;
        ++FNumRetransmisiones;
        if (FNumRetransmisiones >= FTiming.MaxTransmissions) {
            PostLost();
            return;
        }
    } else {
        // A new head packet starts with a fresh resend count.
        FNumRetransmisiones = 0;
        FCounters[cInFlight] = head.Num;
        FTimeOnPacketSent = t;
    }
    if (!DoTransmit(head.Bytes))
        PostLost();
}

void TLegacySessionCore::ReceiveStep(const QByteArray& datagram)
{
    // The header reads reach byte 11, so anything shorter is dropped.
    if (datagram.size() < 16)
        return;
    const char* d = datagram.constData();
    // Only big-endian packets belong to the session; discovery replies are not its business.
    if (be16(d) != LegacyProtocolMagic || !FOpen)
        return;
    // The command code sits at byte 4 and the packet number at byte 8.
    const uint16_t orden = be16(d + 4);
    if (orden == lcReplyDiscover)
        return;
    FLastHeard = now();
    const uint32_t num = be32(d + 8);
    if (orden == lcAck) {
        // An acknowledgement counts only when it neither goes back nor reaches past the packet
        // in flight: a stale one (earlier session) or a forged one would release packets the
        // unit never received.
        const uint32_t inFlight = FCounters[cInFlight];
        // With packet 3 in flight and cAcked 3, an ACK of 3 or 4 is taken, and 4 then releases
        // packet 3 in SendStep; 2 or 5 is rejected. The 64-bit sum cannot wrap.
        if (inFlight != NoPacket && num >= FCounters[cAcked] && uint64_t(num) <= uint64_t(inFlight) + 1)
            FCounters[cAcked] = num;
        else
            ++FRejectedAcks;
        return;
    }
    if (num == FCounters[cExpected]) {
        ++FCounters[cExpected];
        PostNote(lnReceived, datagram);
    } else {
        // Repeated or out-of-order packets are counted and not delivered, but they are still
        // acknowledged below with the number expected.
        ++FDuplicates;
    }
    pkt_ack ack;
    // The ACK carries cExpected, and SendStep sends it ahead of anything queued.
    Send(ack, lcAck, 9);
}

void TLegacySessionCore::Tick()
{
    if (!FOpen)
        return;
    const int64_t t = now();
    if (t - FLastHeard >= FTiming.SilenceLostMs) {
        PostLost();
        return;
    }
    // A ping is sent only when nothing waits; queueing it updates FLastActivity, so the next ping
    // comes another IdlePingMs later.
    if (FQueue.empty() && t - FLastActivity >= FTiming.IdlePingMs) {
        pkt_postCabecera ping;
        Send(ping, lcPing, 9);
    }
}
