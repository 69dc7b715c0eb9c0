/*
 * Every wait runs as a nested QEventLoop whose waiter record sits in a global list, so WakeWaiters
 * can quit each running loop and make it re-check its condition. WaitUntil first checks the
 * condition and the cancel flag, and refuses while any TNoWaitScope is open. Otherwise it repeats
 * a cycle: check, arm a poll timer and a deadline timer, then run the loop until a wake, a poll
 * tick or the deadline quits it. PauseProcessingEvents is WaitUntil with no condition and only a
 * deadline. The waiter list and the scope depth are plain globals shared by all calls, and nested
 * waits each add their own record.
 */
#include "core/wait_helper.h"

#include "core/system_intfclasses.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

// Woken makes WakeWaiters quit a given loop only once until WaitUntil clears the flag before the
// next exec.
struct TWaiter {
    QEventLoop* Loop;
    bool Woken = false;
};
std::vector<TWaiter*> gWaiters;
int gNoWaitDepth = 0;

} // namespace

TNoWaitScope::TNoWaitScope()
{
    ++gNoWaitDepth;
}

TNoWaitScope::~TNoWaitScope()
{
    --gNoWaitDepth;
}

bool InNoWaitScope()
{
    return gNoWaitDepth > 0;
}

int ActiveWaits()
{
    return int(gWaiters.size());
}

void WakeWaiters()
{
    for (TWaiter* w : gWaiters) {
        if (!w->Woken) {
            w->Woken = true;
            w->Loop->quit();
        }
    }
}

TWaitResult WaitUntil(const std::function<bool()>& pred, const TWaitOptions& options)
{
    QDeadlineTimer deadline = options.TimeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                    : QDeadlineTimer(options.TimeoutMs, Qt::PreciseTimer);
    auto cancelled = [&] { return options.Cancel && options.Cancel->Cancelled(); };
    if (pred && pred())
        return wrDone;
    if (cancelled())
        return wrCancelled;
    if (gNoWaitDepth > 0) {
        qWarning("a wait was refused inside a message handler or OSC callback");
        return wrCancelled;
    }
    if (!QCoreApplication::instance()) {
        // No event loop to run (early start-up): nothing can change the condition.
        return wrTimeout;
    }
    QEventLoop loop;
    TWaiter self{&loop};
    gWaiters.push_back(&self);
    // The destructor removes the record on every return path, including an exception thrown by
    // pred, so WakeWaiters never reaches a loop that is gone.
    struct Unregister {
        TWaiter* w;
        ~Unregister() { gWaiters.erase(std::remove(gWaiters.begin(), gWaiters.end(), w), gWaiters.end()); }
    } unregister{&self};

    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer end;
    end.setSingleShot(true);
    end.setTimerType(Qt::PreciseTimer);
    QObject::connect(&end, &QTimer::timeout, &loop, &QEventLoop::quit);

    for (;;) {
        if (pred && pred())
            return wrDone;
        if (cancelled())
            return wrCancelled;
        if (deadline.hasExpired())
            return wrTimeout;
        // The cancel flag has no signal of its own: poll for it as for the condition.
        const bool needPoll = pred || options.Cancel;
        if (needPoll && !poll.isActive())
            poll.start(std::max(1, options.PollMs));
        // The one-shot timer is re-armed each pass with the time left: a 500 ms wait after a 320
        // ms pass gets 180 ms, and when it fires the next pass sees hasExpired and returns
        // wrTimeout.
        if (!deadline.isForever())
            end.start(int(std::max<qint64>(0, deadline.remainingTime())));
        self.Woken = false;
        loop.exec(options.Flags);
    }
}

void PauseProcessingEvents(int ms)
{
    if (ms <= 0)
        return;
    TWaitOptions o;
    o.TimeoutMs = ms;
    o.Flags = QEventLoop::ExcludeUserInputEvents;
    WaitUntil(nullptr, o);
}
