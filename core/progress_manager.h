#pragma once
// The application-wide progress manager: long operations take nested tickets, advance and release
// them; the presenter (a dialog in the program, a console bar in plandek-cli) shows the combined
// percentage and may ask to interrupt. Ticket ids are opaque and never reused, so a late release
// of a finished operation can never remove someone else's ticket.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

using TTicketId = int64_t;
constexpr TTicketId NoTicket = -1;

using TInterruptEvent = std::function<void()>;
// Sets the argument to false to refuse the interruption.
using TCanInterruptEvent = std::function<void(bool& ACanInterrupt)>;

// What shows the progress: told when the first ticket opens, on every change of the shown
// percentage or caption, and when the last ticket closes.
struct IProgressPresenter {
    virtual ~IProgressPresenter() = default;
    virtual void Shown(const QString& ACaption) = 0;
    virtual void Changed(int APercent, const QString& ACaption) = 0;
    virtual void Hidden() = 0;
};

class TProgressManager {
public:
    // A ticket that cannot be cancelled from the presenter.
    TTicketId getTicket(int ANumSteps, const QString& ATitle);
    // A ticket that may be cancelled; AOnInterrupt runs on cancellation.
    TTicketId getTicket(int ANumSteps, TInterruptEvent AOnInterrupt, const QString& ATitle);
    TTicketId getTicket(int ANumSteps, TCanInterruptEvent AOnCanInterrupt, const QString& ATitle,
                        TInterruptEvent AOnInterrupt);

    void incTicket(TTicketId ATicket, int ANumStepsToIncrease = 1);
    void setTicket(TTicketId ATicket, int APosition);
    void releaseTicket(TTicketId ATicket);
    void releaseAndIncTicket(TTicketId ATicket, int ANumStepsToIncrease = 1);
    bool InProgress() const { return !FTickets.empty(); }

    // The user closes the presenter: asks every ticket (innermost first); when all agree, each
    // interrupt event runs (innermost first) and every ticket is removed. False when refused.
    bool RequestClose();

    int Percent() const { return FMaxPercent; }
    double ExactPercent() const;
    QString Caption() const;
    int TicketCount() const { return int(FTickets.size()); }
    bool HasTicket(TTicketId ATicket) const { return indexOf(ATicket) >= 0; }

    void SetPresenter(std::shared_ptr<IProgressPresenter> APresenter) { FPresenter = std::move(APresenter); }
    IProgressPresenter* Presenter() const { return FPresenter.get(); }

    static constexpr int BarMaximum = 100;

private:
    struct TTicket {
        TTicketId Id;
        int Steps;
        int Position = 0;
        QString Title;
        TInterruptEvent OnInterrupt;
        TCanInterruptEvent OnCanInterrupt;
    };
    int indexOf(TTicketId ATicket) const;
    void removeFrom(int AIndex);
    void redraw();

    std::vector<TTicket> FTickets;
    TTicketId FNextId = 1;
    int FMaxPercent = 0;
    QString FShownCaption;
    std::shared_ptr<IProgressPresenter> FPresenter;
};

// The program's manager (created on first use) and whether any ticket is open.
TProgressManager& ProgressManager();
bool ProgressInProgress();

// Releases a ticket when it leaves scope, also on an exception.
class TTicketHolder {
public:
    TTicketHolder() = default;
    explicit TTicketHolder(TTicketId ATicket) : FTicket(ATicket) {}
    TTicketHolder(const TTicketHolder&) = delete;
    TTicketHolder& operator=(const TTicketHolder&) = delete;
    ~TTicketHolder() { Release(); }
    void Reset(TTicketId ATicket)
    {
        Release();
        FTicket = ATicket;
    }
    void Release()
    {
        if (FTicket != NoTicket)
            ProgressManager().releaseTicket(FTicket);
        FTicket = NoTicket;
    }
    TTicketId Id() const { return FTicket; }
    void Inc(int ASteps = 1) { ProgressManager().incTicket(FTicket, ASteps); }

private:
    TTicketId FTicket = NoTicket;
};

// A one-line text bar on a terminal stream ("Updating [#####.....]  50 %").
class TConsoleProgressBar : public IProgressPresenter {
public:
    explicit TConsoleProgressBar(FILE* AStream, int AWidth = 30) : FStream(AStream), FWidth(AWidth) {}
    void Shown(const QString& ACaption) override;
    void Changed(int APercent, const QString& ACaption) override;
    void Hidden() override;

private:
    FILE* FStream;
    int FWidth;
    int FLast = -1;
    bool FVisible = false;
};
