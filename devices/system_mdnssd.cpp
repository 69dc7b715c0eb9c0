/*
 * Keeps the program's one list of DNS-SD services and tells registered listeners about each
 * change. The client set by SetClient reports every notice through ServiceChanged. ServiceChanged
 * matches the notice against listed services by a case-folded key of instance, domain and type,
 * turns a repeated announcement into a change or a redetection, and stamps the reply time from
 * Now. Three structures stay in step: FServicesList in the order services were found, FIndex by
 * key, and FByAge from the longest silent to the latest heard. makeRoom evicts from the old end of
 * FByAge, and notifyAll delivers each notice before a removed service leaves the structures.
 */
#include "devices/system_mdnssd.h"

#include "core/system_intfclasses.h"
#include "devices/winapi_mdns_sd.h"

#include <QSet>
#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>

// Values outside the four actions, such as a cast integer, give "?".
const char* ServiceActionName(TServiceAction a)
{
    switch (a) {
    case saAdded: return "added";
    case saRemoved: return "removed";
    case saChanged: return "changed";
    case saRedetected: return "redetected";
    }
    return "?";
}

bool SameDNSName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An index out of range gives an empty pair, so index 3 of three strings yields empty field and
// value.
TStringPair TDNSService::getStrings(int index) const
{
    if (index < 0 || index >= int(FStrings.size()))
        return {};
    return FStrings[size_t(index)];
}

// Field names match with case, unlike SameDNSName, so "Name" does not find "name".
QString TDNSService::getStringValue(const QString& field) const
{
    for (const TStringPair& p : FStrings)
        if (p.Field == field)
            return p.Value;
    return QString();
}

void TDNSService::Assign(const TDNSService& o)
{
    FInstance = o.FInstance;
    FServiceType = o.FServiceType;
    FDomain = o.FDomain;
    FHostName = o.FHostName;
    FPort = o.FPort;
    FIP = o.FIP;
    // ServiceChanged overwrites this copied time with Now() straight after.
    FLastReply = o.FLastReply;
    FStrings = o.FStrings;
}

// The reply time, tag and interface index are left out, so an announcement that differs only in
// when it came counts as a redetection, not a change.
bool TDNSService::Equal(const TDNSService& o) const
{
    return FInstance == o.FInstance && FServiceType == o.FServiceType && FDomain == o.FDomain &&
        FHostName == o.FHostName && FPort == o.FPort && FIP == o.FIP && FStrings == o.FStrings;
}

TDiscoveryTiming TDiscoveryTiming::Scaled(double f) const
{
    // Each value is rounded and kept at 1 ms or more. With factor 0.01, 3000 becomes 30, 50
    // becomes 1 (0.5 rounds up) and 15000 becomes 150. With factor 0.001, 100 gives 0.1, which
    // rounds to 0 and is raised to 1.
    auto s = [f](int v) { return std::max(1, int(std::lround(v * f))); };
    TDiscoveryTiming t;
    t.CheckTickMs = s(CheckTickMs);
    t.QuestionTickMs = s(QuestionTickMs);
    t.ExpiryMs = s(ExpiryMs);
    t.CheckBudgetMs = s(CheckBudgetMs);
    return t;
}

TDiscoveryTiming TDiscoveryTiming::Default()
{
    TDiscoveryTiming t;
    bool ok = false;
    // An unset or non-numeric variable leaves ok false. A factor of 0, a negative one or one above
    // 100 is ignored, and the production values stay.
    double f = qEnvironmentVariable("PLANDEK_DISCOVERY_TIME_SCALE").toDouble(&ok);
    if (ok && f > 0 && f <= 100)
        return t.Scaled(f);
    return t;
}

// -------------------------------------------------------------------------------------------

namespace {
// A reference to a function-local pointer, so CreateClass and DestroyClass can set it and Instance
// can read it.
TDNSServices*& singleton()
{
    static TDNSServices* s = nullptr;
    return s;
}
int64_t steadyMs()
{
    using namespace std::chrono;
    // The steady clock never jumps with wall-clock changes, so service ages stay consistent.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

// A second call returns the existing list, and its params and timing have no effect. The client is
// made after the list because it is created against *list.
TDNSServices* TDNSServices::CreateClass(int params, const TDiscoveryTiming& timing)
{
    if (singleton())
        return singleton();
    auto* list = new TDNSServices(timing);
    list->SetClient(TDNSSDClient::Create(*list, params));
    singleton() = list;
    return list;
}

TDNSServices* TDNSServices::Instance()
{
    return singleton();
}

void TDNSServices::DestroyClass()
{
    // The pointer is cleared before the delete runs, so Instance already answers null while the
    // list is being destroyed.
    delete std::exchange(singleton(), nullptr);
}

TDNSServices::TDNSServices(const TDiscoveryTiming& timing) : Now(steadyMs), FTiming(timing) {}

TDNSServices::~TDNSServices()
{
    FServicesBrowser.reset(); // stops the back end before the list goes
}

void TDNSServices::SetClient(std::unique_ptr<TDNSSDClient> client)
{
    FServicesBrowser = std::move(client);
    // The handler captures this. That holds because the list owns the client and its destructor
    // resets the client first.
    if (FServicesBrowser)
        FServicesBrowser->FOnServiceChanged = [this](TServiceAction a, const TDNSServicePtr& s) { ServiceChanged(a, s); };
}

void TDNSServices::FindService(const QString& serviceType, const QString& domain)
{
    // A type is kept once regardless of case, but the client is asked again on every call.
    if (!FSearchingServices.contains(serviceType, Qt::CaseInsensitive))
        FSearchingServices.append(serviceType);
    if (FServicesBrowser)
        FServicesBrowser->FindService(serviceType, domain);
}

void TDNSServices::StopSearch(const QString& serviceType, const QString& domain)
{
    // Drops every entry equal to the type regardless of case, so a type added as "_Foo" is removed
    // by "_foo".
    FSearchingServices.removeIf([&](const QString& s) { return SameDNSName(s, serviceType); });
}

void TDNSServices::RefreshService(const TDNSServicePtr& service, bool refreshing)
{
    if (FServicesBrowser && service)
        FServicesBrowser->RefreshService(service, refreshing);
}

void TDNSServices::AddNotifyServiceChange(const void* owner, TOnServiceChanged notify)
{
    for (const Listener& l : FNotifyEvents)
        if (l.Owner == owner)
            return;
    FNotifyEvents.push_back({owner, std::move(notify)});
}

void TDNSServices::RemoveNotifyServiceChange(const void* owner)
{
    std::erase_if(FNotifyEvents, [owner](const Listener& l) { return l.Owner == owner; });
}

int TDNSServices::getServicesCount(const QString& serviceType) const
{
    // An empty type counts every service.
    if (serviceType.isEmpty())
        return int(FServicesList.size());
    return int(std::count_if(FServicesList.begin(), FServicesList.end(),
                             [&](const TDNSServicePtr& s) { return SameDNSName(s->FServiceType, serviceType); }));
}

// With a type, the index counts only services of that type, in found order. For a list of types
// [A, B, A], index 1 of A gives the third entry.
TDNSServicePtr TDNSServices::getServices(int index, const QString& serviceType) const
{
    if (serviceType.isEmpty())
        return index >= 0 && index < int(FServicesList.size()) ? FServicesList[size_t(index)] : nullptr;
    int i = 0;
    for (const TDNSServicePtr& s : FServicesList) {
        if (!SameDNSName(s->FServiceType, serviceType))
            continue;
        if (i++ == index)
            return s;
    }
    return nullptr;
}

std::vector<TDNSServicePtr> TDNSServices::Services(const QString& serviceType) const
{
    if (serviceType.isEmpty())
        return FServicesList;
    std::vector<TDNSServicePtr> out;
    for (const TDNSServicePtr& s : FServicesList)
        if (SameDNSName(s->FServiceType, serviceType))
            out.push_back(s);
    return out;
}

QString TDNSServices::key(const QString& instance, const QString& domain, const QString& serviceType)
{
    // The NUL separators keep ("ab", "c") and ("a", "bc") apart, and case folding makes the lookup
    // case-insensitive.
    return instance.toCaseFolded() + QChar(0) + domain.toCaseFolded() + QChar(0) + serviceType.toCaseFolded();
}

TDNSServicePtr TDNSServices::getService(const QString& host, const QString& domain, const QString& serviceType) const
{
    // The first argument is looked up as the instance name.
    auto it = FIndex.constFind(key(host, domain, serviceType));
    return it == FIndex.constEnd() ? nullptr : it->Service;
}

bool TDNSServices::getSearchingForService(const QString& serviceType) const
{
    return FSearchingServices.contains(serviceType, Qt::CaseInsensitive);
}

void TDNSServices::removeFromList(const TDNSServicePtr& service)
{
    auto it = FIndex.find(key(service->FInstance, service->FDomain, service->FServiceType));
    // Another service object listed under the same key is left alone, so only the exact pointer
    // can remove its own entry.
    if (it == FIndex.end() || it->Service != service)
        return;
    FByAge.erase(it->Age);
    FIndex.erase(it);
    std::erase(FServicesList, service);
}

void TDNSServices::touch(const TDNSServicePtr& service)
{
    auto it = FIndex.find(key(service->FInstance, service->FDomain, service->FServiceType));
    if (it != FIndex.end() && it->Service == service)
        FByAge.splice(FByAge.end(), FByAge, it->Age);
}

// Called before each add. At 4096 services it lets go of the 512 longest silent ones (4096 / 8).
// Listeners hear each removal before it leaves the index.
void TDNSServices::makeRoom()
{
    if (int(FServicesList.size()) < MaxServices)
        return;
    // An eighth at a time, so that a flood pays for one pass over the list per batch.
    const size_t count = std::max<size_t>(1, size_t(MaxServices) / 8);
    std::vector<TDNSServicePtr> victims;
    for (auto it = FByAge.begin(); it != FByAge.end() && victims.size() < count; ++it)
        victims.push_back(*it);
    // Only the first eviction is logged; later ones only raise the counter.
    if (FDroppedAtLimit == 0)
        qWarning("DNS-SD: more than %d services announced; the longest silent are let go", MaxServices);
    FDroppedAtLimit += int64_t(victims.size());
    std::vector<Listener> listeners = FNotifyEvents;
    QSet<const TDNSService*> gone;
    for (const TDNSServicePtr& v : victims) {
        for (const Listener& l : listeners)
            guarded("service let go", [&] { l.Notify(saRemoved, v); });
        auto it = FIndex.find(key(v->FInstance, v->FDomain, v->FServiceType));
        if (it != FIndex.end() && it->Service == v) {
            FByAge.erase(it->Age);
            FIndex.erase(it);
            gone.insert(v.get());
        }
    }
    // One pass over the list for the whole batch, instead of one pass per victim.
    std::erase_if(FServicesList, [&](const TDNSServicePtr& s) { return gone.contains(s.get()); });
}

void TDNSServices::notifyAll(TServiceAction action, const TDNSServicePtr& service)
{
    // A copy: a listener may register or unregister others while being called.
    std::vector<Listener> listeners = FNotifyEvents;
    // A listener that throws on a removal is skipped, and the rest still hear it.
    for (const Listener& l : listeners) {
        try {
            l.Notify(action, service);
        } catch (...) {
            if (action == saRemoved)
                continue;
            // A listener that cannot take the service has it withdrawn: everyone hears that
            // it is gone, and later listeners never hear the original notice.
            for (const Listener& r : listeners)
                guarded("service withdrawn", [&] { r.Notify(saRemoved, service); });
            removeFromList(service);
            return;
        }
    }
    // The removal comes only after every listener has heard it, so they can still look the service
    // up during the notice.
    if (action == saRemoved)
        removeFromList(service);
}

// For example, a second announcement of a listed instance with a new port updates the listed
// object in place and becomes saChanged. An identical one becomes saRedetected. Listeners always
// receive the listed pointer, not the incoming copy. A removal of an unlisted service is dropped.
void TDNSServices::ServiceChanged(TServiceAction action, const TDNSServicePtr& incoming)
{
    if (!incoming)
        return;
    TDNSServicePtr service = incoming;
    if (action == saAdded) {
        if (TDNSServicePtr listed = getService(incoming->FInstance, incoming->FDomain, incoming->FServiceType)) {
            if (!listed->Equal(*incoming)) {
                listed->Assign(*incoming);
                action = saChanged;
            } else {
                action = saRedetected;
            }
            service = listed;
        }
    } else if (action == saRemoved) {
        // Removals may come as a copy keyed by instance, type and domain.
        TDNSServicePtr listed = getService(incoming->FInstance, incoming->FDomain, incoming->FServiceType);
        if (!listed)
            return;
        service = listed;
    }
    // Every notice refreshes the reply time, removals included.
    service->FLastReply = Now();
    if (action == saAdded) {
        // Room is made before the push, so the list never holds more than MaxServices.
        makeRoom();
        FServicesList.push_back(service);
        FByAge.push_back(service);
        // The entry keeps the iterator to the node just appended, which touch and removeFromList
        // later use.
        FIndex.insert(key(service->FInstance, service->FDomain, service->FServiceType),
                      {service, std::prev(FByAge.end())});
    } else if (action != saRemoved) {
        // Changes and redetections move the service to the latest-heard end of the age order.
        touch(service);
    }
    notifyAll(action, service);
}
