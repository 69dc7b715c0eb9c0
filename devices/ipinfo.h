#pragma once
// The computer's network adapters and which unit addresses they can reach. The snapshot is
// taken at first use (an adapter changed later is seen after a restart); tests inject one.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

struct TInfoIPAddress {
    QString Address;
    QString Netmask;
};

struct TAdapter {
    QString Name;
    QString Description;
    QString HardwareAddress;
    bool DHCP = false;
    std::vector<TInfoIPAddress> Addresses; // the first is the adapter's own address
    QStringList Gateways;
};

class TIPInfo {
public:
    static TIPInfo& Instance();
    // Replaces the snapshot (tests; nothing else changes it).
    static void SetAdapters(std::vector<TAdapter> adapters);
    // The system's adapters with their IPv4 addresses (Qt knows no gateways or DHCP state).
    static std::vector<TAdapter> SystemAdapters();

    const std::vector<TAdapter>& Adapters() const { return FAdapters; }

    // Dotted text to a number, first octet most significant; nothing for anything else.
    static std::optional<uint32_t> IPToNum(const QString& ip);
    static QString NumToIP(uint32_t n);
    static bool IsLinkLocalIP(const QString& ip);
    static bool IPBelongsToSubnet(const QString& ip, const QString& subnet, const QString& mask);
    // Ones followed only by zeros.
    static bool IsValidSubnetMask(const QString& mask);
    static QString MACToStr(const QByteArray& mac); // "AA-BB-CC-DD-EE-FF"

    bool CanReachIP(const QString& ip) const;
    int AdapterBelongingIP(const QString& ip) const; // index or -1
    bool IsOurEcho(const QString& ip) const;
    // Two active adapters whose subnets overlap.
    bool CheckBoundingProblems() const;
    QString GetAdapterDesc(int index) const;
    static bool IsActive(const TAdapter& a);

private:
    bool belongs(const TAdapter& a, uint32_t ip) const;
    std::vector<TAdapter> FAdapters;
};
