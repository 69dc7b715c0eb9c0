/*
 * Holds the list of network adapters and decides which of them, if any, can reach a given IPv4
 * address. The single instance is filled from the system on first use and can be replaced as a
 * whole through SetAdapters. Every query looks only at each adapter's first IPv4 address and mask.
 * IPToNum turns address strings into 32-bit numbers, and any string it rejects makes a query
 * return false or -1.
 */
#include "devices/ipinfo.h"

#include <QHostAddress>
#include <QNetworkInterface>

TIPInfo& TIPInfo::Instance()
{
    // The lambda runs once, on the first call, and C++ makes that first initialisation
    // thread-safe.
    static TIPInfo info = [] {
        TIPInfo i;
        i.FAdapters = SystemAdapters();
        return i;
    }();
    return info;
}

void TIPInfo::SetAdapters(std::vector<TAdapter> adapters)
{
    // The call goes through Instance(), so on a first call the system is still read once before
    // its list is replaced.
    Instance().FAdapters = std::move(adapters);
}

std::vector<TAdapter> TIPInfo::SystemAdapters()
{
    std::vector<TAdapter> out;
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
        TAdapter a;
        a.Name = i.name();
        a.Description = i.humanReadableName();
        // The MAC is written in upper case with dashes: "aa:bb:cc:dd:ee:ff" becomes
        // "AA-BB-CC-DD-EE-FF".
        a.HardwareAddress = i.hardwareAddress().toUpper().replace(QLatin1Char(':'), QLatin1Char('-'));
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                a.Addresses.push_back({e.ip().toString(), e.netmask().toString()});
        if (a.Addresses.empty())
            a.Addresses.push_back({QStringLiteral("0.0.0.0"), QStringLiteral("0.0.0.0")});
        out.push_back(std::move(a));
    }
    return out;
}

std::optional<uint32_t> TIPInfo::IPToNum(const QString& ip)
{
    const QStringList parts = ip.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    uint32_t n = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const uint v = p.toUInt(&ok);
        if (!ok || v > 255 || p.isEmpty() || p.size() > 3)
            return std::nullopt;
        n = n << 8 | v;
    }
    return n;
}

QString TIPInfo::NumToIP(uint32_t n)
{
    return QStringLiteral("%1.%2.%3.%4").arg(n >> 24).arg((n >> 16) & 0xFF).arg((n >> 8) & 0xFF).arg(n & 0xFF);
}

bool TIPInfo::IsLinkLocalIP(const QString& ip)
{
    auto n = IPToNum(ip);
    return n && (*n & 0xFFFF0000u) == 0xA9FE0000u;
}

bool TIPInfo::IPBelongsToSubnet(const QString& ip, const QString& subnet, const QString& mask)
{
    auto i = IPToNum(ip), s = IPToNum(subnet), m = IPToNum(mask);
    return i && s && m && (*i & *m) == (*s & *m);
}

bool TIPInfo::IsValidSubnetMask(const QString& mask)
{
    auto m = IPToNum(mask);
    if (!m)
        return false;
    const uint32_t inv = ~*m;
    return (inv & (inv + 1)) == 0; // the zeros form one run at the bottom
}

QString TIPInfo::MACToStr(const QByteArray& mac)
{
    QStringList parts;
    // Each byte becomes two upper-case hex digits joined by dashes; an empty array gives an empty
    // string.
    for (char c : mac)
        parts << QStringLiteral("%1").arg(uint8_t(c), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char('-'));
}

bool TIPInfo::IsActive(const TAdapter& a)
{
    return !a.Addresses.empty() && a.Addresses.front().Address != QLatin1String("0.0.0.0");
}

bool TIPInfo::belongs(const TAdapter& a, uint32_t ip) const
{
    if (a.Addresses.empty())
        return false;
    const TInfoIPAddress& first = a.Addresses.front();
    // An adapter that configured itself link-local answers for every address.
    if (IsLinkLocalIP(first.Address))
        return true;
    auto own = IPToNum(first.Address), mask = IPToNum(first.Netmask);
    return own && mask && *mask != 0 && (ip & *mask) == (*own & *mask);
}

int TIPInfo::AdapterBelongingIP(const QString& ip) const
{
    auto n = IPToNum(ip);
    if (!n)
        return -1;
    // The first adapter in list order wins, and the result is its index in FAdapters.
    for (size_t i = 0; i < FAdapters.size(); ++i)
        if (belongs(FAdapters[i], *n))
            return int(i);
    return -1;
}

bool TIPInfo::CanReachIP(const QString& ip) const
{
    // A link-local address counts as reachable even when no adapter matches it.
    return AdapterBelongingIP(ip) >= 0 || IsLinkLocalIP(ip);
}

bool TIPInfo::IsOurEcho(const QString& ip) const
{
    auto n = IPToNum(ip);
    if (!n)
        return false;
    // An adapter address that fails to parse gives an empty optional, which never equals the
    // parsed n.
    for (const TAdapter& a : FAdapters)
        if (!a.Addresses.empty() && IPToNum(a.Addresses.front().Address) == n)
            return true;
    return false;
}

bool TIPInfo::CheckBoundingProblems() const
{
    for (size_t i = 0; i < FAdapters.size(); ++i)
        for (size_t j = i + 1; j < FAdapters.size(); ++j) {
            const TAdapter &a = FAdapters[i], &b = FAdapters[j];
            if (!IsActive(a) || !IsActive(b))
                continue;
            auto ai = IPToNum(a.Addresses[0].Address), am = IPToNum(a.Addresses[0].Netmask);
            auto bi = IPToNum(b.Addresses[0].Address), bm = IPToNum(b.Addresses[0].Netmask);
            if (!ai || !am || !bi || !bm)
                continue;
            const uint32_t m = *am & *bm; // the wider of the two
            if ((*ai & m) == (*bi & m))
                return true;
        }
    return false;
}

QString TIPInfo::GetAdapterDesc(int index) const
{
    if (index < 0 || index >= int(FAdapters.size()))
        return QString();
    const TAdapter& a = FAdapters[size_t(index)];
    // An out-of-range index gives an empty string; an empty description falls back to the
    // adapter's name.
    return a.Description.isEmpty() ? a.Name : a.Description;
}
