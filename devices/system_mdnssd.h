#pragma once
// The process-wide list of DNS-SD services found on the network, with change notices.
// Everything here runs on the main thread; back ends hand their results over through
// TDNSSDClient (devices/winapi_mdns_sd.h).

#include <QString>
#include <QStringList>

#include <cstdint>
#include <QHash>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class TDNSSDClient;

struct TStringPair {
    QString Field;
    QString Value;
    friend bool operator==(const TStringPair&, const TStringPair&) = default;
};

enum TServiceAction { saAdded, saRemoved, saChanged, saRedetected };

const char* ServiceActionName(TServiceAction a);

// DNS names compare without regard to case.
bool SameDNSName(const QString& a, const QString& b);

class TDNSService {
public:
    QString FInstance;
    QString FServiceType;
    QString FDomain;
    QString FHostName;
    uint16_t FPort = 0;
    QString FIP;
    std::vector<TStringPair> FStrings;
    int64_t FLastReply = 0; // monotonic milliseconds of the list's clock
    const void* FObjectTag = nullptr;
    int32_t FIntf = 0;

    const QString& Instance() const { return FInstance; }
    const QString& ServiceType() const { return FServiceType; }
    const QString& Domain() const { return FDomain; }
    const QString& HostName() const { return FHostName; }
    uint16_t Port() const { return FPort; }
    const QString& IP() const { return FIP; }
    int64_t LastReply() const { return FLastReply; }
    int32_t Intf() const { return FIntf; }
    const void* ObjectTag() const { return FObjectTag; }
    int StringsCount() const { return int(FStrings.size()); }
    const std::vector<TStringPair>& StringsList() const { return FStrings; }
    TStringPair getStrings(int index) const;
    // The value of the first entry with that field name, or empty text.
    QString getStringValue(const QString& field) const;

    // Copies everything but the tag and the interface index.
    void Assign(const TDNSService& other);
    bool Equal(const TDNSService& other) const;
};

using TDNSServicePtr = std::shared_ptr<TDNSService>;
using TOnServiceChanged = std::function<void(TServiceAction, const TDNSServicePtr&)>;

// Discovery timing; production uses these values, tests scale them down.
struct TDiscoveryTiming {
    int CheckTickMs = 100;    // hand-over of back-end results to the list
    int QuestionTickMs = 3000; // questions again, ageing
    int ExpiryMs = 15000;      // a service silent for longer is forgotten
    int CheckBudgetMs = 50;    // a check tick hands over notices for at most this long

    // The production values, scaled by PLANDEK_DISCOVERY_TIME_SCALE when it is set (tests).
    static TDiscoveryTiming Default();
    TDiscoveryTiming Scaled(double factor) const;
};

class TDNSServices {
public:
    // Bits of CreateClass: use the system DNS-SD library; ask for multicast answers.
    enum : int { cpBonjour = 1, cpForceMCast = 2 };

    // Creates the single list and its client (and starts the client's network work).
    static TDNSServices* CreateClass(int params, const TDiscoveryTiming& timing = TDiscoveryTiming::Default());
    static TDNSServices* Instance();
    static void DestroyClass();

    // A free-standing list for tests and tools; the client is attached with SetClient.
    explicit TDNSServices(const TDiscoveryTiming& timing = TDiscoveryTiming::Default());
    ~TDNSServices();
    TDNSServices(const TDNSServices&) = delete;
    TDNSServices& operator=(const TDNSServices&) = delete;

    void SetClient(std::unique_ptr<TDNSSDClient> client);
    TDNSSDClient* Client() const { return FServicesBrowser.get(); }
    const TDiscoveryTiming& Timing() const { return FTiming; }

    void FindService(const QString& serviceType, const QString& domain);
    void StopSearch(const QString& serviceType, const QString& domain);
    void RefreshService(const TDNSServicePtr& service, bool refreshing);

    // Listeners are keyed by owner; a second registration of one owner is ignored.
    void AddNotifyServiceChange(const void* owner, TOnServiceChanged notify);
    void RemoveNotifyServiceChange(const void* owner);

    // Services kept at once; beyond it the longest silent ones are let go (with a removal notice)
    // to make room, so a flood of announcements cannot grow the list without bound.
    static constexpr int MaxServices = 4096;
    // Services let go so far to keep within MaxServices.
    int64_t ServicesDroppedAtLimit() const { return FDroppedAtLimit; }

    int getServicesCount(const QString& serviceType = QString()) const;
    // The services of a type (all with an empty type) in the order they were found.
    std::vector<TDNSServicePtr> Services(const QString& serviceType = QString()) const;
    TDNSServicePtr getServices(int index, const QString& serviceType = QString()) const;
    TDNSServicePtr getService(const QString& host, const QString& domain, const QString& serviceType) const;

    bool getSearchingForService(const QString& serviceType) const;
    int getSearchingServicesCount() const { return int(FSearchingServices.size()); }
    QString getSearchingServices(int index) const { return FSearchingServices.value(index); }

    // The handler the client calls on the main thread for each notice.
    void ServiceChanged(TServiceAction action, const TDNSServicePtr& service);

    // Monotonic clock in ms; replaceable in tests.
    std::function<int64_t()> Now;

private:
    void notifyAll(TServiceAction action, const TDNSServicePtr& service);
    void removeFromList(const TDNSServicePtr& service);
    void touch(const TDNSServicePtr& service);
    void makeRoom();
    static QString key(const QString& instance, const QString& domain, const QString& serviceType);

    struct Listener {
        const void* Owner;
        TOnServiceChanged Notify;
    };
    std::unique_ptr<TDNSSDClient> FServicesBrowser;
    std::vector<Listener> FNotifyEvents;
    std::vector<TDNSServicePtr> FServicesList;
    // The same services by name, and from the longest silent to the latest heard.
    struct TEntry {
        TDNSServicePtr Service;
        std::list<TDNSServicePtr>::iterator Age;
    };
    QHash<QString, TEntry> FIndex;
    std::list<TDNSServicePtr> FByAge;
    int64_t FDroppedAtLimit = 0;
    QStringList FSearchingServices;
    TDiscoveryTiming FTiming;
};
