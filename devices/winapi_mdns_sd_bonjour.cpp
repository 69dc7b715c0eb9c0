/*
 * Loads the system DNS-SD library once and uses it to discover services. A browse per type and
 * domain reports instances; each new instance gets a one-shot resolve, its host name is looked up
 * for an IPv4 address, and the finished service goes to the client's DoServiceFound, while lost
 * instances go to DoServiceDeleted. Every library request is an Operation owned by FOperations,
 * whose pointer is the callbacks' context. A socket notifier on the request's descriptor runs
 * ProcessResult, which fires the callbacks. close detaches an operation at once but defers the
 * library's deallocation to the event loop, so it is safe to call from inside a callback. A
 * refreshing resolve stays open per instance until RefreshService turns it off.
 */
#include "devices/winapi_mdns_sd_bonjour.h"

#include "core/system_intfclasses.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QLibrary>
#include <QSocketNotifier>

namespace {
// Browse reply flag bit marking an instance that appeared; without it, the reply is a removal.
constexpr uint32_t kFlagsAdd = 0x2;
}

const TDNSSDLibrary* TDNSSDLibrary::Get()
{
    // The lambda runs once; its result, nullptr when the library or any entry point is missing, is
    // kept for the program's life.
    static const TDNSSDLibrary* lib = []() -> const TDNSSDLibrary* {
        // Avahi prints a compatibility warning on first use unless told not to.
        qputenv("AVAHI_COMPAT_NOWARN", "1");
        // Static, so the library stays loaded while its function pointers are in use; version 1
        // selects the library's major version.
        static QLibrary so(QStringLiteral("dns_sd"), 1);
        if (!so.load())
            return nullptr;
        static TDNSSDLibrary l;
        l.Browse = reinterpret_cast<decltype(l.Browse)>(so.resolve("DNSServiceBrowse"));
        l.Resolve = reinterpret_cast<decltype(l.Resolve)>(so.resolve("DNSServiceResolve"));
        l.SockFD = reinterpret_cast<decltype(l.SockFD)>(so.resolve("DNSServiceRefSockFD"));
        l.ProcessResult = reinterpret_cast<decltype(l.ProcessResult)>(so.resolve("DNSServiceProcessResult"));
        l.Deallocate = reinterpret_cast<decltype(l.Deallocate)>(so.resolve("DNSServiceRefDeallocate"));
        if (!l.Browse || !l.Resolve || !l.SockFD || !l.ProcessResult || !l.Deallocate)
            return nullptr;
        return &l;
    }();
    return lib;
}

bool TDNSSDLibrary::Available()
{
    return Get() != nullptr;
}

// Each string is a length byte followed by that many bytes; "key=value" splits at the first '=',
// and a string without '=' gives an empty value. E.g. bytes 3,'a','=','b' give ("a", "b"). Null
// data gives an empty list.
std::vector<TStringPair> ParseTXTRData(const unsigned char* data, size_t size)
{
    std::vector<TStringPair> out;
    size_t at = 0;
    while (data && at < size) {
        const size_t n = data[at];
        // A string running past the end stops parsing. E.g. with size 5, at 0 and a length byte of
        // 6, 7 > 5, so parsing ends.
        if (at + 1 + n > size)
            break;
        if (n > 0) {
            QString s = QString::fromUtf8(reinterpret_cast<const char*>(data + at + 1), qsizetype(n));
            const qsizetype eq = s.indexOf(QLatin1Char('='));
            out.push_back(eq < 0 ? TStringPair{s, QString()} : TStringPair{s.left(eq), s.mid(eq + 1)});
        }
        at += 1 + n;
    }
    return out;
}

// The state of one library request; Keep marks a resolve that stays open for refreshing instead of
// closing after its first answer.
struct TDNSSDClientBonjour::Operation {
    TDNSSDClientBonjour* Owner = nullptr;
    TDNSSDLibrary::Ref Ref = nullptr;
    std::unique_ptr<QSocketNotifier> Notifier;
    QString Name, Type, Domain; // for resolves
    bool Keep = false;
};

struct BonjourCallbacks {
    static void browse(TDNSSDLibrary::Ref, uint32_t flags, uint32_t intf, int32_t err, const char* name,
                       const char* type, const char* domain, void* ctx)
    {
        auto* op = static_cast<TDNSSDClientBonjour::Operation*>(ctx);
        // The probe browse in Start passes no context, so its replies are ignored here.
        if (!op || err != 0 || !name || !type || !domain)
            return;
        QString n = QString::fromUtf8(name), t = QString::fromUtf8(type), d = QString::fromUtf8(domain);
        // Trailing dots are cut, so "_osc._udp." compares equal to "_osc._udp".
        while (t.endsWith(QLatin1Char('.')))
            t.chop(1);
        while (d.endsWith(QLatin1Char('.')))
            d.chop(1);
        TDNSSDClientBonjour* self = op->Owner;
        // Removals of instances the list does not hold are ignored.
        if (flags & kFlagsAdd) {
            self->resolve(n, t, d, intf, false);
        } else if (TDNSServicePtr s = self->FClient.List().getService(n, d, t)) {
            self->FClient.DoServiceDeleted(s);
        }
    }

    static void resolved(TDNSSDLibrary::Ref, uint32_t, uint32_t intf, int32_t err, const char*, const char* host,
                         uint16_t portNetOrder, uint16_t txtLen, const unsigned char* txt, void* ctx)
    {
        auto* op = static_cast<TDNSSDClientBonjour::Operation*>(ctx);
        if (err != 0 || !host)
            return;
        auto s = std::make_shared<TDNSService>();
        s->FInstance = op->Name;
        s->FServiceType = op->Type;
        s->FDomain = op->Domain;
        s->FHostName = QString::fromUtf8(host);
        // The port arrives in network byte order; e.g. 5353 (0x14E9) read as 0xE914 on a
        // little-endian host swaps back to 0x14E9.
        s->FPort = uint16_t((portNetOrder & 0xFF) << 8 | portNetOrder >> 8);
        s->FStrings = ParseTXTRData(txt, txtLen);
        s->FIntf = int32_t(intf);
        s->FObjectTag = op->Owner;
        TDNSSDClientBonjour* self = op->Owner;
        QString lookup = s->FHostName;
        while (lookup.endsWith(QLatin1Char('.')))
            lookup.chop(1);
        // The address: through the system resolver, which knows ".local" names when the
        // library's daemon runs.
        QHostInfo::lookupHost(lookup, &self->FContext, [client = &self->FClient, s](const QHostInfo& info) {
                                  // Only the first IPv4 address is taken. Without one, FIP stays
                                  // empty and the service is still reported. With FContext as the
                                  // context, a look-up that ends after the back end is gone is
                                  // dropped.
                                  for (const QHostAddress& a : info.addresses())
                                      if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                                          s->FIP = a.toString();
                                          break;
                                      }
                                  client->DoServiceFound(s);
                              });
        // Runs inside the library's callback, which close handles by deferring the deallocation.
        if (!op->Keep)
            self->close(op);
    }
};

TDNSSDClientBonjour::TDNSSDClientBonjour(TDNSSDClient& client) : FClient(client) {}

TDNSSDClientBonjour::~TDNSSDClientBonjour()
{
    // close removes the operation from FOperations, so the loop ends once all are gone.
    while (!FOperations.empty())
        close(FOperations.back().get());
}

bool TDNSSDClientBonjour::Start()
{
    FLib = TDNSSDLibrary::Get();
    if (!FLib)
        return false;
    // The library loads even when its daemon is not running; then every browse fails and
    // discovery would stay silent. Try one, so the caller can fall back to the own client.
    TDNSSDLibrary::Ref probe = nullptr;
    // A single trial browse; its reference is deallocated at once.
    const int32_t err = FLib->Browse(&probe, 0, 0, "_osc._udp", "local", &BonjourCallbacks::browse, nullptr);
    if (probe)
        FLib->Deallocate(probe);
    // With FLib cleared, FindService and RefreshService do nothing.
    if (err != 0 || !probe) {
        FLib = nullptr;
        return false;
    }
    return true;
}

// FOperations owns the operation; the raw pointer stays valid until close.
TDNSSDClientBonjour::Operation* TDNSSDClientBonjour::open(TDNSSDLibrary::Ref ref)
{
    auto op = std::make_unique<Operation>();
    op->Owner = this;
    op->Ref = ref;
    Operation* raw = op.get();
    FOperations.push_back(std::move(op));
    return raw;
}

void TDNSSDClientBonjour::close(Operation* op)
{
    // Closing from inside the library's callback would free what it still uses: defer.
    if (QSocketNotifier* n = op->Notifier.release()) {
        n->setEnabled(false);
        n->deleteLater();
    }
    // The reference is cleared first, so a notifier activation still queued skips ProcessResult.
    TDNSSDLibrary::Ref ref = std::exchange(op->Ref, nullptr);
    // Drops refresh entries that point at this operation.
    std::erase_if(FRefreshing, [op](const auto& kv) { return kv.second == op; });
    for (auto it = FOperations.begin(); it != FOperations.end(); ++it)
        if (it->get() == op) {
            std::unique_ptr<Operation> dead = std::move(*it);
            FOperations.erase(it);
            // An operation whose request never started has no reference and is simply destroyed.
            if (ref && FLib) {
                const TDNSSDLibrary* lib = FLib;
                // The operation moves into the timer's callback, so a callback still running keeps
                // a valid context until the deallocation.
                QTimer::singleShot(0, [lib, ref, d = std::shared_ptr<Operation>(std::move(dead))] { lib->Deallocate(ref); });
            }
            return;
        }
}

namespace {
void watch(TDNSSDClientBonjour::Operation* op, const TDNSSDLibrary* lib)
{
    // Without a descriptor, no notifier is made and the operation's results are not processed.
    const int fd = lib->SockFD(op->Ref);
    if (fd < 0)
        return;
    op->Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The notifier is the connection's context, so the connection ends when close releases the
    // notifier.
    QObject::connect(op->Notifier.get(), &QSocketNotifier::activated, op->Notifier.get(), [op, lib] {
        guarded("DNS-SD library", [&] {
            if (op->Ref)
                lib->ProcessResult(op->Ref);
        });
    });
}
} // namespace

void TDNSSDClientBonjour::FindService(const QString& serviceType, const QString& domain)
{
    if (!FLib)
        return;
    // Lower-cased keys make case variants of a type and domain share one browse.
    auto key = std::make_pair(serviceType.toLower(), domain.toLower());
    if (FBrowses.count(key))
        return;
    Operation* op = open(nullptr);
    QByteArray t = serviceType.toUtf8(), d = domain.toUtf8();
    // A failed browse is closed; having no reference, it is just removed.
    if (FLib->Browse(&op->Ref, 0, 0, t.constData(), d.constData(), &BonjourCallbacks::browse, op) != 0 || !op->Ref) {
        close(op);
        return;
    }
    FBrowses[key] = op;
    watch(op, FLib);
}

// A kept resolve is registered under "instance|type|domain", the key RefreshService looks up.
void TDNSSDClientBonjour::resolve(const QString& name, const QString& type, const QString& domain, uint32_t intf, bool keep)
{
    Operation* op = open(nullptr);
    op->Name = name;
    op->Type = type;
    op->Domain = domain;
    op->Keep = keep;
    QByteArray n = name.toUtf8(), t = type.toUtf8(), d = domain.toUtf8();
    // A failed resolve is closed without a notifier.
    if (FLib->Resolve(&op->Ref, 0, intf, n.constData(), t.constData(), d.constData(), &BonjourCallbacks::resolved, op) != 0 ||
        !op->Ref) {
        close(op);
        return;
    }
    if (keep)
        FRefreshing[name + QLatin1Char('|') + type + QLatin1Char('|') + domain] = op;
    watch(op, FLib);
}

void TDNSSDClientBonjour::RefreshService(const TDNSServicePtr& service, bool refreshing)
{
    if (!FLib || !service)
        return;
    const QString key = service->FInstance + QLatin1Char('|') + service->FServiceType + QLatin1Char('|') + service->FDomain;
    auto it = FRefreshing.find(key);
    // Turning refresh off closes the kept resolve; close also removes its entry.
    if (!refreshing) {
        if (it != FRefreshing.end())
            close(it->second);
        return;
    }
    // Turning refresh on twice starts one resolve only.
    if (it == FRefreshing.end())
        resolve(service->FInstance, service->FServiceType, service->FDomain, uint32_t(service->FIntf), true);
}
