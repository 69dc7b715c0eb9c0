// The worker pool that evaluates responses in runs, and the program-wide pool.
#include "dsp/equ_sos.h"
#include "dsp/equ_sos_kernel.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

// A pause hint for the spin loop in Dispatch; on other architectures it does nothing.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

// One counter per worker plus a last slot for runs that the calling thread computes; a negative
// worker count is treated as 0.
TResponseWorkers::TResponseWorkers(int workers) : FRunCounts(size_t(std::max(workers, 0)) + 1)
{
    workers = std::max(workers, 0);
    // Waking more workers than there are other cores only adds context switches: any idle worker
    // (or the caller) takes whichever run is left.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // Example: 8 cores with 16 workers wakes 7; a single core still wakes 1 whenever there are
    // workers; with no workers it wakes none.
    FWake = std::clamp(cores - 1, workers > 0 ? 1 : 0, workers);
    FThreads.reserve(size_t(workers));
    for (int i = 0; i < workers; ++i)
        FThreads.emplace_back([this, i] { WorkerLoop(i); });
}

// Setting FStop and bumping the generation under the mutex makes every waiting worker's predicate
// true before the notify_all.
TResponseWorkers::~TResponseWorkers()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
        ++FGeneration;
    }
    FStartCv.notify_all();
    for (auto& t : FThreads)
        t.join();
}

std::vector<int> TResponseWorkers::RunsPerThread() const
{
    std::vector<int> r;
    for (const auto& c : FRunCounts)
        r.push_back(c.load());
    return r;
}

void TResponseWorkers::Run(const TTrigPoint* trig, int n, std::span<const TResponseJob> jobs)
{
    if (n <= 0 || jobs.empty() || !trig)
        return;
    Task task;
    task.trig = trig;
    task.jobs = jobs;
    task.runs = ResponseRuns(n);
    Dispatch(task);
}

void TResponseWorkers::Run(const float* Hw, int n, std::span<const TResponseJob> jobs)
{
    if (n <= 0 || jobs.empty() || !Hw)
        return;
    Task task;
    task.hw = Hw;
    task.jobs = jobs;
    task.runs = ResponseRuns(n);
    Dispatch(task);
}

void TResponseWorkers::Dispatch(const Task& task)
{
    // Calls come from one thread; one made while another runs (or without workers) is computed
    // on its own thread rather than sharing the workers' state.
    if (FThreads.empty() || FBusy.exchange(true, std::memory_order_acquire)) {
        // Run inline, with every run credited to the caller's slot, FRunCounts[FThreads.size()].
        for (int k = 0; k < ResponseRunCount; ++k)
            if (ComputeRun(task, k))
                FRunCounts[FThreads.size()].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // FTask and the counters are written before the generation bump under the mutex; a worker
    // reads them only after locking and seeing the new generation.
    FTask = task;
    FRemaining.store(ResponseRunCount, std::memory_order_relaxed);
    FNextRun.store(0, std::memory_order_release);
    {
        std::lock_guard lock(FMutex);
        ++FGeneration;
    }
    for (int i = 0; i < FWake; ++i)
        FStartCv.notify_one();
    // The caller claims runs too, so a run left unclaimed by sleeping workers still gets done.
    ClaimRuns(WorkerCount());
    // The last runs are usually a few microseconds from done: spin briefly before sleeping.
    for (int spins = 0; spins < 4000; ++spins) {
        if (FRemaining.load(std::memory_order_acquire) == 0)
            break;
        cpuRelax();
    }
    // The predicate is rechecked under the mutex; the last claimer locks the mutex before
    // notifying, so the notification cannot land between that check and the wait.
    if (FRemaining.load(std::memory_order_acquire) != 0) {
        std::unique_lock lock(FMutex);
        FDoneCv.wait(lock, [this] { return FRemaining.load(std::memory_order_acquire) == 0; });
    }
    // Cleared only after every run has finished, so the next call may safely overwrite FTask.
    FBusy.store(false, std::memory_order_release);
}

void TResponseWorkers::ClaimRuns(int who)
{
    for (;;) {
        // fetch_add hands each run index to exactly one claimer; any value past ResponseRunCount
        // means nothing is left.
        const int k = FNextRun.fetch_add(1, std::memory_order_acq_rel);
        if (k >= ResponseRunCount)
            return;
        if (ComputeRun(FTask, k))
            FRunCounts[size_t(who)].fetch_add(1, std::memory_order_relaxed);
        // A previous value of 1 means this claimer finished the last run; the empty lock that
        // follows orders it against a caller that is about to wait.
        if (FRemaining.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            { std::lock_guard lock(FMutex); }
            FDoneCv.notify_all();
        }
    }
}

bool TResponseWorkers::ComputeRun(const Task& task, int run) noexcept
{
    const TRun r = task.runs[size_t(run)];
    // An empty run computes nothing and returns false, so it is not counted in RunsPerThread.
    if (r.count <= 0)
        return false;
    try {
        ComputeResponseRun(task.trig, task.hw, r, task.jobs);
    } catch (...) {
        // A run that cannot be computed leaves its points as they were.
    }
    return true;
}

void TResponseWorkers::WorkerLoop(int index)
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(FMutex);
            // A worker that wakes late finds FNextRun already past the end and falls straight back
            // to waiting for the next generation.
            FStartCv.wait(lock, [&] { return FStop || FGeneration != seen; });
            if (FStop)
                return;
            seen = FGeneration;
        }
        ClaimRuns(index);
    }
}

namespace {
std::unique_ptr<TResponseWorkers>& workersSlot()
{
    static std::unique_ptr<TResponseWorkers> w;
    return w;
}
std::mutex& workersSlotMutex()
{
    static std::mutex m;
    return m;
}
} // namespace

TResponseWorkers& ResponseWorkers()
{
    std::lock_guard lock(workersSlotMutex());
    auto& w = workersSlot();
    // Created on first use with ResponseRunCount workers, under the slot mutex so two callers
    // cannot each create a pool.
    if (!w)
        w = std::make_unique<TResponseWorkers>(ResponseRunCount);
    return *w;
}

void StartResponseWorkers()
{
    ResponseWorkers();
}

void StopResponseWorkers()
{
    std::unique_ptr<TResponseWorkers> w;
    {
        std::lock_guard lock(workersSlotMutex());
        // The pool is moved out under the lock and destroyed after it is released, so its threads
        // are joined without the slot mutex held.
        w = std::move(workersSlot());
    }
}

void AggregateResponses(const IFrequencyHandler& grid, std::span<const TResponseJob> jobs)
{
    const auto& trig = grid.getResponseTrigArray();
    ResponseWorkers().Run(trig.data(), int(trig.size()), jobs);
}
