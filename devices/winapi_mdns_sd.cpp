#include "devices/winapi_mdns_sd.h"

#include "core/system_intfclasses.h"
#include "devices/winapi_mdns_sd_bonjour.h"
#include "devices/winapi_mdns_sd_custom.h"

#include <QElapsedTimer>

bool TDNSSDClient::DefaultLibraryProbe()
{
    // PLANDEK_DNSSD_LIBRARY=0 acts as if the library were missing (tests of the unicast path).
    if (qEnvironmentVariable("PLANDEK_DNSSD_LIBRARY") == QLatin1String("0"))
        return false;
    return TDNSSDLibrary::Available();
}

std::unique_ptr<TDNSSDClient> TDNSSDClient::Create(TDNSServices& list, int params, LibraryProbe probe)
{
    auto client = std::make_unique<TDNSSDClient>(list, list.Timing());
    const bool library = probe && probe();
    if (library && (params & TDNSServices::cpBonjour)) {
        auto bonjour = std::make_unique<TDNSSDClientBonjour>(*client);
        if (bonjour->Start()) {
            client->SetBackend(std::move(bonjour));
            return client;
        }
    }
    // The library's mere presence means another mDNS stack probably holds port 5353 and may
    // take the unicast answers, so multicast answers are asked for then.
    const bool mcast = (params & TDNSServices::cpForceMCast) || library;
    auto own = std::make_unique<TDNSSDClientIndy>(*client, mcast);
    QString error;
    // PLANDEK_NO_NETWORK=1: decode what is handed in, open no socket.
    if (qEnvironmentVariable("PLANDEK_NO_NETWORK") != QLatin1String("1") && !own->Start(&error))
        qWarning("mDNS client: %s", qPrintable(error));
    client->SetBackend(std::move(own));
    return client;
}

TDNSSDClient::TDNSSDClient(TDNSServices& list, const TDiscoveryTiming& timing) : FList(list)
{
    FCheckTickMs = timing.CheckTickMs;
    FCheckBudgetMs = timing.CheckBudgetMs;
    FCheckTimer.setInterval(timing.CheckTickMs);
    QObject::connect(&FCheckTimer, &QTimer::timeout, &FCheckTimer,
                     [this] { guarded("discovery check", [this] { CheckEvents(FCheckBudgetMs); }); });
    FCheckTimer.start();
}

TDNSSDClient::~TDNSSDClient()
{
    FCheckTimer.stop();
    FBackend.reset();
}

void TDNSSDClient::SetBackend(std::unique_ptr<TDNSSDBackend> backend)
{
    FBackend = std::move(backend);
}

void TDNSSDClient::FindService(const QString& serviceType, const QString& domain)
{
    if (FBackend)
        FBackend->FindService(serviceType, domain);
}

void TDNSSDClient::RefreshService(const TDNSServicePtr& service, bool refreshing)
{
    if (FBackend)
        FBackend->RefreshService(service, refreshing);
}

void TDNSSDClient::DoServiceFound(const TDNSServicePtr& service)
{
    if (!service || service->FServiceType.isEmpty() || !FList.getSearchingForService(service->FServiceType))
        return;
    std::lock_guard lock(FLock);
    if (FThreadedEvents.size() >= MaxPendingEvents) {
        ++FDroppedEvents;
        return;
    }
    FThreadedEvents.push_back({saAdded, service});
}

int64_t TDNSSDClient::DroppedEvents() const
{
    std::lock_guard lock(FLock);
    return FDroppedEvents;
}

void TDNSSDClient::DoServiceDeleted(const TDNSServicePtr& service)
{
    if (!service)
        return;
    // Removals travel through the same queue as additions, so notices keep their order and
    // always reach the list on the main thread.
    std::lock_guard lock(FLock);
    FThreadedEvents.push_back({saRemoved, service});
}

int TDNSSDClient::PendingEvents() const
{
    std::lock_guard lock(FLock);
    return int(FThreadedEvents.size());
}

void TDNSSDClient::CheckEvents(int budgetMs)
{
    FCheckTimer.stop();
    QElapsedTimer spent;
    spent.start();
    bool more = false;
    for (;;) {
        if (budgetMs > 0 && spent.elapsed() >= budgetMs) {
            more = true;
            break;
        }
        TDNSEvent e;
        {
            std::lock_guard lock(FLock);
            if (FThreadedEvents.empty())
                break;
            e = std::move(FThreadedEvents.front());
            FThreadedEvents.pop_front();
        }
        if (FOnServiceChanged)
            guarded("discovery notice", [&] { FOnServiceChanged(e.Action, e.Service); });
    }
    // Under a flood the rest comes on the next turn, after timers and input had theirs.
    FCheckTimer.start(more ? 0 : FCheckTickMs);
}
