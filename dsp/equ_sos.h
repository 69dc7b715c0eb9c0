#pragma once
// Second-order sections: the filter types, their coefficient designs, the change protocol and the
// evaluation of a section's response on a frequency grid by the response workers.

#include "core/system_intfclasses.h"
#include "core/xml_intf.h"
#include "dsp/equ_frecuencygen.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

// The numeric values travel to devices.
enum TFilterType : uint8_t {
    FBypass = 0,
    FPeak = 1,
    FLowPass = 2,
    FHighPass = 3,
    FLowShelving = 4,
    FHighShelving = 5,
    FBandPass = 6,
    FNotch = 7,
    FAllPass = 8,
    FLowPass1stOrder = 9,
    FHighPass1stOrder = 10,
    FLowShelving1stOrder = 11,
    FHighShelving1stOrder = 12,
    FAllPass1stOrder = 13,
    FPeakAddapt = 14,
    FZolderPeak = 15,
    FPasoBajoQ = 16,
    FPasoAltoQ = 17,
    FPasoBajo6dB = 18,
    FPasoAlto6dB = 19,
};

// The five stored coefficients: y = b0·x + b1·x1 + b2·x2 + a1·y1 + a2·y2, so a1 and a2 are the
// negated normalised denominator (1 − a1·z⁻¹ − a2·z⁻²). Pass-through is (1, 0, 0, 0, 0).
struct TSOSCoefficients {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    friend bool operator==(const TSOSCoefficients&, const TSOSCoefficients&) = default;
};

struct ISOS;
using TSOSNotifyEvent = std::function<void(ISOS& sos)>;

struct ISOS {
    static constexpr QUuid IID = guid("{8B0C5E61-2F4A-4E7B-9C3D-5A6E1F2B7C48}");
    virtual float GetFSample() const = 0;
    virtual void SetFSample(float value) = 0;
    virtual TFilterType GetTipoFiltro() const = 0;
    virtual void SetTipoFiltro(TFilterType value) = 0;
    virtual float GetGdB() const = 0;
    virtual void SetGdB(float value) = 0;
    virtual float GetQ() const = 0;
    virtual void SetQ(float value) = 0;
    virtual float GetFrec() const = 0;
    virtual void SetFrec(float value) = 0;
    virtual float Getb0() const = 0;
    virtual float Getb1() const = 0;
    virtual float Getb2() const = 0;
    virtual float Geta1() const = 0;
    virtual float Geta2() const = 0;
    virtual TSOSNotifyEvent GetOnChange() const = 0;
    virtual void SetOnChange(TSOSNotifyEvent event) = 0;
    virtual TSOSNotifyEvent GetOnBeforeChange() const = 0;
    virtual void SetOnBeforeChange(TSOSNotifyEvent event) = 0;
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // Copies type, gain, Q and frequency (not the sample rate) as one change.
    virtual void Assign(ISOS& other) = 0;
    // Adds this section's level (dB) and phase (rad) to the arrays, or subtracts them. The arrays
    // are used up to the shortest of the three lengths.
    virtual void AggregateResponse(std::span<const float> Hw, bool DeleteResponse, std::span<float> phase,
                                   std::span<float> dB) = 0;
    // The same on a grid, using its trigonometric table.
    virtual void AggregateResponse(const IFrequencyHandler& grid, bool DeleteResponse, std::span<float> phase,
                                   std::span<float> dB) = 0;
    // "Type", "F", "GdB", "Q"; the sample rate and the coefficients are not stored.
    virtual void SaveToXML(const Ref<IXMLNode>& node) = 0;
    // One OnBeforeChange, the values stored as read, then "changed". Files before 2.0.0.1 hold
    // decimal text. A missing or non-finite value keeps the current one.
    virtual void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) = 0;
    virtual TSOSCoefficients Coefficients() const = 0;
    // What a file load does: one OnBeforeChange, the four values stored unchecked, then "changed".
    virtual void LoadValues(TFilterType type, float frec, float gdB, float q) = 0;

protected:
    ~ISOS() = default;
};

class TSOS : public TKanduObject, public ISOS, public IXMLPersist {
    KANDU_OBJECT("TSOS")
public:
    float GetFSample() const override { return FFSample; }
    void SetFSample(float value) override;
    TFilterType GetTipoFiltro() const override { return FTipoFiltro; }
    void SetTipoFiltro(TFilterType value) override;
    float GetGdB() const override { return FGdB; }
    void SetGdB(float value) override;
    float GetQ() const override { return FQ; }
    void SetQ(float value) override;
    float GetFrec() const override { return FFrec; }
    void SetFrec(float value) override;
    float Getb0() const override { return FCoef.b0; }
    float Getb1() const override { return FCoef.b1; }
    float Getb2() const override { return FCoef.b2; }
    float Geta1() const override { return FCoef.a1; }
    float Geta2() const override { return FCoef.a2; }
    TSOSNotifyEvent GetOnChange() const override { return FOnChange; }
    void SetOnChange(TSOSNotifyEvent event) override { FOnChange = std::move(event); }
    TSOSNotifyEvent GetOnBeforeChange() const override { return FOnBeforeChange; }
    void SetOnBeforeChange(TSOSNotifyEvent event) override { FOnBeforeChange = std::move(event); }
    void BeginUpdate() override;
    void EndUpdate() override;
    void Assign(ISOS& other) override;
    void AggregateResponse(std::span<const float> Hw, bool DeleteResponse, std::span<float> phase,
                           std::span<float> dB) override;
    void AggregateResponse(const IFrequencyHandler& grid, bool DeleteResponse, std::span<float> phase,
                           std::span<float> dB) override;
    void SaveToXML(const Ref<IXMLNode>& node) override;
    void LoadFromXML(const Ref<IXMLNode>& node, const TVersion& version) override;
    TSOSCoefficients Coefficients() const override { return FCoef; }
    void LoadValues(TFilterType type, float frec, float gdB, float q) override;

    int UpdateDepth() const { return FUpdating; }

protected:
    TSOS() = default;

private:
    void BeforeChange();
    void Changed();
    void Recompute();

    // Intermediate design values, single precision as the devices compute them.
    float omega = 0, sinW = 0, cosW = 0, alpha = 0, G = 1, A = 1;
    float FFSample = 48000;
    TFilterType FTipoFiltro = FBypass;
    float FGdB = 0;
    float FQ = 0.707f;
    float FFrec = 1000;
    TSOSCoefficients FCoef;
    TSOSNotifyEvent FOnChange;
    TSOSNotifyEvent FOnBeforeChange;
    int32_t FUpdating = 0;
};

// The creator of sections.
Ref<ISOS> NewSOS();

// The coefficient design alone: the stored coefficients for the parameters, or nothing when the
// design does not give five finite values. derivedQ receives the replacement Q of types 18 and 19
// when it is finite.
struct TSOSDesign {
    TSOSCoefficients coef;
    bool valid = false;
    bool setsQ = false;
    float derivedQ = 0;
};
TSOSDesign DesignSOS(TFilterType type, float frec, float gdB, float q, float fsample);

// ---------------------------------------------------------------------------------------------
// Response evaluation.

// One section's contribution to one pair of sums; phase and dB hold at least the grid's points.
struct TResponseJob {
    TSOSCoefficients coef;
    bool DeleteResponse = false;
    float* phase = nullptr;
    float* dB = nullptr;
};

// Level in dB and phase in rad of one section at one point. |H|² = 0 reads −1000 dB; a pole on
// the point reads +1000 dB with phase 0; the result is always finite and depends only on the
// coefficients and the point, so subtracting cancels adding.
struct TPointResponse {
    double level;
    double phase;
};
TPointResponse EvaluateSection(const TSOSCoefficients& c, const TTrigPoint& t);

// The eight contiguous runs of n points: the first n mod 8 hold n div 8 + 1 points.
struct TRun {
    int start;
    int count;
};
constexpr int ResponseRunCount = 8;
std::array<TRun, ResponseRunCount> ResponseRuns(int n);

// Worker threads that live for the whole program and evaluate the eight runs of a call. The
// calling thread blocks for the call and computes runs too; idle workers take the rest, so a call
// costs one hand-off whatever the number of sections in it.
class TResponseWorkers {
public:
    explicit TResponseWorkers(int workers = ResponseRunCount);
    ~TResponseWorkers();
    TResponseWorkers(const TResponseWorkers&) = delete;
    TResponseWorkers& operator=(const TResponseWorkers&) = delete;

    // Applies every job on points [0, n) of the table.
    void Run(const TTrigPoint* trig, int n, std::span<const TResponseJob> jobs);
    // Same on bare angular frequencies (the table is made point by point inside the runs).
    void Run(const float* Hw, int n, std::span<const TResponseJob> jobs);

    int WorkerCount() const { return int(FThreads.size()); }
    // Runs computed by each worker so far (index WorkerCount() is the caller); for tests.
    std::vector<int> RunsPerThread() const;

private:
    struct Task {
        const TTrigPoint* trig = nullptr;
        const float* hw = nullptr;
        std::span<const TResponseJob> jobs;
        std::array<TRun, ResponseRunCount> runs{};
    };
    void Dispatch(const Task& task);
    void ClaimRuns(int who);
    // False for an empty run.
    bool ComputeRun(const Task& task, int run) noexcept;
    void WorkerLoop(int index);

    std::vector<std::thread> FThreads;
    Task FTask;
    // Sleeping and waking go through a mutex and condition variables; the claims are atomics.
    std::mutex FMutex;
    std::condition_variable FStartCv;
    std::condition_variable FDoneCv;
    uint64_t FGeneration = 0;
    std::atomic<int> FNextRun{ResponseRunCount};
    std::atomic<int> FRemaining{0};
    bool FStop = false;
    std::atomic<bool> FBusy{false};
    std::vector<std::atomic<int>> FRunCounts;
    int FWake = 1;
};

// The program's workers, started on first use (or by StartResponseWorkers at start-up).
TResponseWorkers& ResponseWorkers();
void StartResponseWorkers();
void StopResponseWorkers();

// Applies every job on the grid's points through the program's workers, in one hand-off.
void AggregateResponses(const IFrequencyHandler& grid, std::span<const TResponseJob> jobs);
