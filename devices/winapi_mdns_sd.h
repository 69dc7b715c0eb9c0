#pragma once
// The DNS-SD client: chooses the back end (own multicast DNS client or the system's DNS-SD
// library) and hands their results to the service list on the main thread.

#include "devices/system_mdnssd.h"

#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

struct TDNSEvent {
    TServiceAction Action;
    TDNSServicePtr Service;
};

class TDNSSDClient;

// What a back end offers the client.
class TDNSSDBackend {
public:
    virtual ~TDNSSDBackend() = default;
    virtual void FindService(const QString& serviceType, const QString& domain) = 0;
    virtual void RefreshService(const TDNSServicePtr& service, bool refreshing) {}
    virtual const char* BackendName() const = 0;
};

class TDNSSDClient {
public:
    // Whether the system DNS-SD library can be loaded; replaceable in tests.
    using LibraryProbe = std::function<bool()>;
    static bool DefaultLibraryProbe();

    // Builds the client for CreateClass's bits, with the own client unless the library is
    // wanted (bit 0) and loads. Nothing is sent until the first FindService.
    static std::unique_ptr<TDNSSDClient> Create(TDNSServices& list, int params, LibraryProbe probe = DefaultLibraryProbe);

    TDNSSDClient(TDNSServices& list, const TDiscoveryTiming& timing);
    ~TDNSSDClient();

    void SetBackend(std::unique_ptr<TDNSSDBackend> backend);
    TDNSSDBackend* Backend() const { return FBackend.get(); }
    TDNSServices& List() const { return FList; }

    void FindService(const QString& serviceType, const QString& domain);
    void RefreshService(const TDNSServicePtr& service, bool refreshing);

    // Called by the back ends. Found services of a type not searched for are dropped.
    void DoServiceFound(const TDNSServicePtr& service);
    void DoServiceDeleted(const TDNSServicePtr& service);

    // The 100 ms check tick: hands the queued events to the list, oldest first, for at most
    // budgetMs (0: all of them); what is left goes on the next turn of the event loop.
    void CheckEvents(int budgetMs = 0);
    int PendingEvents() const;
    // Announcements not queued because MaxPendingEvents were waiting (a flood; the services are
    // announced again). Removals are always queued.
    int64_t DroppedEvents() const;
    static constexpr size_t MaxPendingEvents = 16384;

    TOnServiceChanged FOnServiceChanged;

private:
    TDNSServices& FList;
    std::unique_ptr<TDNSSDBackend> FBackend;
    mutable std::mutex FLock;
    std::deque<TDNSEvent> FThreadedEvents;
    int64_t FDroppedEvents = 0;
    int FCheckBudgetMs = 0;
    int FCheckTickMs = 100;
    QTimer FCheckTimer;
};
