#pragma once
// The one way every long exchange waits: a local event loop that ends when a condition holds, at
// a deadline, or when the wait is cancelled. Sockets, timers and OSC delivery keep running while
// it waits, so whoever waits must hold a reference to what it works on and re-check it afterwards.

#include <QEventLoop>

#include <functional>
#include <memory>

// A cancel flag shared between the one who waits and the one who cancels (progress window,
// signal handler, a device that is being destroyed).
class TCancelToken {
public:
    void Cancel() { *FFlag = true; }
    bool Cancelled() const { return *FFlag; }
    void Reset() { *FFlag = false; }

private:
    std::shared_ptr<bool> FFlag = std::make_shared<bool>(false);
};

enum TWaitResult { wrDone, wrTimeout, wrCancelled };

struct TWaitOptions {
    // Negative: no deadline (only the condition or the cancel flag end the wait).
    int TimeoutMs = -1;
    const TCancelToken* Cancel = nullptr;
    // How often the condition is re-checked when nobody calls WakeWaiters.
    int PollMs = 20;
    QEventLoop::ProcessEventsFlags Flags = QEventLoop::AllEvents;
};

// Waits until pred() is true (checked first, then after every wake or poll). A null pred waits
// for the deadline or the cancel flag alone (a pause).
TWaitResult WaitUntil(const std::function<bool()>& pred, const TWaitOptions& options);
inline TWaitResult WaitUntil(const std::function<bool()>& pred, int timeoutMs, const TCancelToken* cancel = nullptr)
{
    TWaitOptions o;
    o.TimeoutMs = timeoutMs;
    o.Cancel = cancel;
    return WaitUntil(pred, o);
}

// Waits ms milliseconds while sockets and timers keep running; user input is held back.
void PauseProcessingEvents(int ms);

// Makes every running wait re-check its condition at once (called when an answer arrived).
void WakeWaiters();

// Number of waits running now (nested loops count each).
int ActiveWaits();

// Marks a message handler or OSC callback while it runs. A wait started inside one would run
// other handlers and deliveries nested in it (and the answer it waits for may come through the
// very delivery that is running), so WaitUntil refuses: it returns wrCancelled at once and logs.
// Continue from a zero-delay timer or a completion callback instead.
class TNoWaitScope {
public:
    TNoWaitScope();
    ~TNoWaitScope();
    TNoWaitScope(const TNoWaitScope&) = delete;
    TNoWaitScope& operator=(const TNoWaitScope&) = delete;
};
bool InNoWaitScope();
