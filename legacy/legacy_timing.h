#pragma once
// Every time constant of the older units' session in one place. The program uses these values;
// tests scale them down instead of sleeping.

struct TLegacyTiming {
    int SendStepMs = 5;          // send step period while packets wait
    int MessageTickMs = 10;      // one notification delivered per tick
    int ResendAfterMs = 1000;    // the packet in flight is sent again this long after its last send
    int MaxTransmissions = 10;   // then the session is lost
    int IdlePingMs = 10000;      // a Ping after this long without anything to send
    int SilenceLostMs = 20000;   // the session is lost after this long without a datagram
    int DiscoverWaitMs = 1000;   // per Discover try

    // Every duration multiplied by f (at least 1 ms where it was positive); counts unchanged.
    TLegacyTiming Scaled(double f) const
    {
        auto s = [f](int ms) { return ms <= 0 ? ms : (int(ms * f) < 1 ? 1 : int(ms * f)); };
        TLegacyTiming t = *this;
        t.SendStepMs = s(SendStepMs);
        t.MessageTickMs = s(MessageTickMs);
        t.ResendAfterMs = s(ResendAfterMs);
        t.IdlePingMs = s(IdlePingMs);
        t.SilenceLostMs = s(SilenceLostMs);
        t.DiscoverWaitMs = s(DiscoverWaitMs);
        return t;
    }
};
