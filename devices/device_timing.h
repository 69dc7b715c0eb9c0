#pragma once
// Every time constant of the unit protocol and the preset store in one place. The program uses
// these values; tests scale them down instead of sleeping.

struct TDeviceTiming {
    int PlainSendPacingMs = 1;      // at most one plain send per period
    int ReliableTickMs = 100;       // how often the waiting bundle is examined
    int ResendAfterMs = 1000;       // a bundle is sent again this long after its last transmission
    int MaxTransmissions = 5;       // then the unit is given up
    int RenegotiateTries = 6;
    int RenegotiateWaitMs = 1000;   // per try
    int RestartWaitMs = 2000;       // after "/osc/restart" before the unit is looked for again
    int RebootWaitMaxMs = 120000;   // a unit that is not back by then failed its update
    int RebootProbeMs = 1000;       // how often a rebooting unit is asked whether it is back
    int ModeChangeSleepMs = 50;     // after a change of live mode or edited preset
    int ModeChangeAckMaxMs = 6000;  // the next preset step waits at most this for the unit's acknowledgement
    int ExecuteSleepMs = 100;       // after executing a preset, before going live
    int ExecuteLiveSleepMs = 1;
    int RetrieveMinMs = 250;        // a preset retrieve always listens at least this long
    int RetrieveQuietMs = 50;       // then until the unit is silent this long
    int RetrieveMaxMs = 1000;       // but never longer than this in all
    int RetrieveAllLiveMs = 250;    // extra listening for the live preset of a full retrieve

    // How long a wait for the reliable flow goes without progress before it ends: twice the time
    // the flow needs to give a bundle up, so a late timer does not end it early.
    int ReliableGiveUpMs() const { return 2 * (ResendAfterMs * MaxTransmissions + 2 * ReliableTickMs); }

    // Every duration multiplied by f (at least 1 ms where it was positive); counts unchanged.
    TDeviceTiming Scaled(double f) const
    {
        auto s = [f](int ms) { return ms <= 0 ? ms : (int(ms * f) < 1 ? 1 : int(ms * f)); };
        TDeviceTiming t = *this;
        t.PlainSendPacingMs = s(PlainSendPacingMs);
        t.ReliableTickMs = s(ReliableTickMs);
        t.ResendAfterMs = s(ResendAfterMs);
        t.RenegotiateWaitMs = s(RenegotiateWaitMs);
        t.RestartWaitMs = s(RestartWaitMs);
        t.RebootWaitMaxMs = s(RebootWaitMaxMs);
        t.RebootProbeMs = s(RebootProbeMs);
        t.ModeChangeSleepMs = s(ModeChangeSleepMs);
        t.ModeChangeAckMaxMs = s(ModeChangeAckMaxMs);
        t.ExecuteSleepMs = s(ExecuteSleepMs);
        t.ExecuteLiveSleepMs = s(ExecuteLiveSleepMs);
        t.RetrieveMinMs = s(RetrieveMinMs);
        t.RetrieveQuietMs = s(RetrieveQuietMs);
        t.RetrieveMaxMs = s(RetrieveMaxMs);
        t.RetrieveAllLiveMs = s(RetrieveAllLiveMs);
        return t;
    }
};

// The timing the devices use; tests assign a scaled copy.
inline TDeviceTiming& DeviceTiming()
{
    static TDeviceTiming timing;
    return timing;
}
