#pragma once
// Every time constant of the DMX transports in one place; tests scale them down.

struct TDMXTiming {
    int RefreshMs = 1500;  // an Art-Net sender repeats its frame this often without changes
    int CueReaskMs = 1000; // a memory request without an answer after this long is asked again

    TDMXTiming Scaled(double f) const
    {
        auto s = [f](int ms) { return ms <= 0 ? ms : (int(ms * f) < 1 ? 1 : int(ms * f)); };
        TDMXTiming t = *this;
        t.RefreshMs = s(RefreshMs);
        t.CueReaskMs = s(CueReaskMs);
        return t;
    }
};

// The timing the transports use; tests assign a scaled copy.
inline TDMXTiming& DMXTiming()
{
    static TDMXTiming timing;
    return timing;
}
