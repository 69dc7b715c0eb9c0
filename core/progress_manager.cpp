/*
 * Tracks nested progress tickets as a stack, the newest one innermost, and tells a presenter what
 * to show. Each ticket divides its parent's current step into its own steps, and ExactPercent adds
 * the shares up. redraw reports only when the rounded percentage rises above the highest one shown
 * or the caption changes. Removing a ticket also removes every ticket opened after it. The
 * presenter gets Shown for the first ticket and Hidden when none are left; TConsoleProgressBar
 * draws one line that it rewrites in place.
 */
#include "core/progress_manager.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>

TTicketId TProgressManager::getTicket(int ANumSteps, const QString& ATitle)
{
    // The check always refuses, so RequestClose returns false while this ticket is open.
    return getTicket(ANumSteps, [](bool& can) { can = false; }, ATitle, nullptr);
}

TTicketId TProgressManager::getTicket(int ANumSteps, TInterruptEvent AOnInterrupt, const QString& ATitle)
{
    return getTicket(ANumSteps, nullptr, ATitle, std::move(AOnInterrupt));
}

TTicketId TProgressManager::getTicket(int ANumSteps, TCanInterruptEvent AOnCanInterrupt, const QString& ATitle,
                                      TInterruptEvent AOnInterrupt)
{
    // No ticket opens for zero or negative steps; NoTicket then makes every later call on it do
    // nothing, because indexOf returns -1 for it.
    if (ANumSteps <= 0)
        return NoTicket;
    const bool first = FTickets.empty();
    TTicket t{FNextId++, ANumSteps, 0, ATitle, std::move(AOnInterrupt), std::move(AOnCanInterrupt)};
    FTickets.push_back(std::move(t));
    // The highest shown value is reset whenever any ticket opens, so the bar may step back to the
    // value computed with the new ticket.
    FMaxPercent = 0;
    if (first && FPresenter)
        FPresenter->Shown(Caption());
    // Clearing the shown caption makes the redraw below report even when the value and caption are
    // unchanged.
    FShownCaption.clear();
    redraw();
    return FTickets.back().Id;
}

int TProgressManager::indexOf(TTicketId ATicket) const
{
    if (ATicket == NoTicket)
        return -1;
    for (size_t i = 0; i < FTickets.size(); ++i)
        if (FTickets[i].Id == ATicket)
            return int(i);
    return -1;
}

QString TProgressManager::Caption() const
{
    for (auto it = FTickets.rbegin(); it != FTickets.rend(); ++it)
        if (!it->Title.isEmpty())
            return it->Title;
    return QString();
}

void TProgressManager::removeFrom(int AIndex)
{
    if (AIndex < 0 || AIndex >= int(FTickets.size()))
        return;
    // Every ticket after AIndex is nested in it, so it goes with it.
    FTickets.erase(FTickets.begin() + AIndex, FTickets.end());
    if (FTickets.empty()) {
        FMaxPercent = 0;
        FShownCaption.clear();
        if (FPresenter)
            FPresenter->Hidden();
    }
}

void TProgressManager::incTicket(TTicketId ATicket, int ANumStepsToIncrease)
{
    const int i = indexOf(ATicket);
    if (i < 0)
        return;
    TTicket& t = FTickets[size_t(i)];
    t.Position += ANumStepsToIncrease;
    if (t.Position >= t.Steps) {
        // A completed ticket shows as done until it goes: the outer one advances by its release.
        removeFrom(i);
    }
    redraw();
}

void TProgressManager::setTicket(TTicketId ATicket, int APosition)
{
    const int i = indexOf(ATicket);
    if (i < 0)
        return;
    TTicket& t = FTickets[size_t(i)];
    // The clamp keeps a set position below Steps, so setTicket never completes a ticket: with 10
    // steps, 15 becomes 9 and -3 becomes 0.
    t.Position = std::clamp(APosition, 0, t.Steps - 1);
    redraw();
}

void TProgressManager::releaseTicket(TTicketId ATicket)
{
    const int i = indexOf(ATicket);
    if (i < 0)
        return;
    removeFrom(i);
    redraw();
}

void TProgressManager::releaseAndIncTicket(TTicketId ATicket, int ANumStepsToIncrease)
{
    const int i = indexOf(ATicket);
    if (i < 0)
        return;
    removeFrom(i);
    // After removal, index i - 1 is the parent; advancing it may complete and remove the parent
    // too.
    if (i > 0)
        incTicket(FTickets[size_t(i - 1)].Id, ANumStepsToIncrease);
    else
        redraw();
}

double TProgressManager::ExactPercent() const
{
    // Outer ticket 4 steps at 1, inner 10 steps at 5: the share becomes 25, value 25; then 2.5,
    // value 37.5; redraw shows 38.
    double share = BarMaximum, value = 0;
    for (const TTicket& t : FTickets) {
        share /= t.Steps;
        value += t.Position * share;
    }
    return value;
}

void TProgressManager::redraw()
{
    if (FTickets.empty())
        return;
    // Taking the maximum keeps the shown value from falling when an inner ticket goes without
    // advancing its parent.
    const int value = std::max(FMaxPercent, int(std::lround(ExactPercent())));
    const QString caption = Caption();
    if (value != FMaxPercent || caption != FShownCaption) {
        FMaxPercent = value;
        FShownCaption = caption;
        if (FPresenter)
            FPresenter->Changed(value, caption);
    }
}

bool TProgressManager::RequestClose()
{
    // Asked innermost first; the first refusal returns false and leaves every ticket as it was.
    for (auto it = FTickets.rbegin(); it != FTickets.rend(); ++it) {
        if (!it->OnCanInterrupt)
            continue;
        bool can = true;
        it->OnCanInterrupt(can);
        if (!can)
            return false;
    }
    // The events may release tickets themselves: take them out first.
    std::vector<TTicket> tickets = std::move(FTickets);
    FTickets.clear();
    for (auto it = tickets.rbegin(); it != tickets.rend(); ++it)
        if (it->OnInterrupt)
            it->OnInterrupt();
    // An interrupt event may open a new ticket; then the presenter stays visible.
    if (FTickets.empty()) {
        FMaxPercent = 0;
        FShownCaption.clear();
        if (FPresenter)
            FPresenter->Hidden();
    }
    return true;
}

TProgressManager& ProgressManager()
{
    // A function-local static, created on the first call and shared by every caller.
    static TProgressManager manager;
    return manager;
}

bool ProgressInProgress()
{
    return ProgressManager().InProgress();
}

// ---------------------------------------------------------------------------------------------

void TConsoleProgressBar::Shown(const QString& ACaption)
{
    FVisible = true;
    // Clears the remembered value, so a new ticket series starts from scratch.
    FLast = -1;
    Changed(0, ACaption);
}

void TConsoleProgressBar::Changed(int APercent, const QString& ACaption)
{
    if (!FVisible || !FStream)
        return;
    FLast = APercent;
    // Only the bar length is clamped to 0–100, while the printed number is not: width 30 at 50 %
    // gives 15 '#' and 15 '.'.
    const int filled = std::clamp(APercent, 0, 100) * FWidth / 100;
    const QByteArray bar = QByteArray(filled, '#') + QByteArray(FWidth - filled, '.');
    // The carriage return rewrites the same terminal line on each change; the caption is padded
    // left-aligned to 12 characters.
    std::fprintf(FStream, "\r%-12s [%s] %3d %%", ACaption.toUtf8().constData(), bar.constData(), APercent);
    std::fflush(FStream);
}

void TConsoleProgressBar::Hidden()
{
    // The newline leaves the last bar on screen and is written only when the bar was shown.
    if (FVisible && FStream) {
        std::fputc('\n', FStream);
        std::fflush(FStream);
    }
    FVisible = false;
}
