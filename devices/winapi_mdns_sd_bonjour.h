#pragma once
// The system DNS-SD library as a discovery back end, loaded at run time (Avahi's DNS-SD
// compatibility library on Linux). The program runs without it.

#include "devices/winapi_mdns_sd.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <utility>

class QSocketNotifier;

// The library's entry points, resolved once.
class TDNSSDLibrary {
public:
    static bool Available();
    static const TDNSSDLibrary* Get(); // nullptr when it cannot be loaded

    using Ref = struct DNSServiceRefOpaque*;
    using BrowseReply = void (*)(Ref, uint32_t flags, uint32_t intf, int32_t err, const char* name, const char* type,
                                 const char* domain, void* ctx);
    using ResolveReply = void (*)(Ref, uint32_t flags, uint32_t intf, int32_t err, const char* fullName,
                                  const char* host, uint16_t portNetOrder, uint16_t txtLen, const unsigned char* txt,
                                  void* ctx);

    int32_t (*Browse)(Ref*, uint32_t flags, uint32_t intf, const char* type, const char* domain, BrowseReply, void* ctx) = nullptr;
    int32_t (*Resolve)(Ref*, uint32_t flags, uint32_t intf, const char* name, const char* type, const char* domain,
                       ResolveReply, void* ctx) = nullptr;
    int (*SockFD)(Ref) = nullptr;
    int32_t (*ProcessResult)(Ref) = nullptr;
    void (*Deallocate)(Ref) = nullptr;
};

// Parses a TXT record's rdata (length-prefixed strings) within its bounds.
std::vector<TStringPair> ParseTXTRData(const unsigned char* data, size_t size);

class TDNSSDClientBonjour : public TDNSSDBackend {
public:
    explicit TDNSSDClientBonjour(TDNSSDClient& client);
    ~TDNSSDClientBonjour() override;

    bool Start(); // false when the library is missing
    void FindService(const QString& serviceType, const QString& domain) override;
    void RefreshService(const TDNSServicePtr& service, bool refreshing) override;
    const char* BackendName() const override { return "dnssd"; }

    struct Operation;

private:
    friend struct BonjourCallbacks;
    Operation* open(TDNSSDLibrary::Ref ref);
    void close(Operation* op);
    void resolve(const QString& name, const QString& type, const QString& domain, uint32_t intf, bool keep);

    TDNSSDClient& FClient;
    const TDNSSDLibrary* FLib = nullptr;
    std::map<std::pair<QString, QString>, Operation*> FBrowses;
    std::map<QString, Operation*> FRefreshing; // instance|type|domain → running resolve
    std::vector<std::unique_ptr<Operation>> FOperations;
    QObject FContext; // address look-ups end with the back end
};
