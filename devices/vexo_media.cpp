/*
 * Implements a device's connections: a shared base that holds the owning device weakly, plus an
 * Ethernet and a USB connection, each wrapping an OSC server made by a factory. Discovery data
 * reaches the Ethernet connection through InitFromNetwork. It records the hardware address and the
 * two IP pairs, publishes a media change when a pair differs, and then picks the UDP target (port
 * and address) that the OSC server sends to. Setting a pair sends it to the unit with setNetInfo.
 * NewEthernetIntf and NewUSBIntf create a connection and hand it to the device with AddHwIntf.
 */
#include "devices/vexo_media.h"

#include "core/system_intfclasses.h"
#include "devices/ipinfo.h"
#include "devices/vexo_media_ethernet.h"
#include "devices/vexo_media_usb.h"
#include "devices/vexo_oscdevice.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

namespace {
// Null when there is no server or the server lacks the UDP interface; the port and target methods
// below then answer 0 or do nothing.
Ref<IOSCServer_UDP> udpOf(const Ref<IOSCServer>& s)
{
    return s ? Supports<IOSCServer_UDP>(s) : Ref<IOSCServer_UDP>();
}
} // namespace

// ---------------------------------------------------------------------------------------------

TVexoIntf::TVexoIntf(IDevice* ADevOwner, TKanduObject* ADevObject) : FDevOwner(ADevOwner), FDevObject(ADevObject) {}

// Drops the server reference and the weak owner pointers before the base teardown, so DeviceOwner
// answers null from then on.
void TVexoIntf::BeforeDestruction()
{
    FOSCServer = nullptr;
    FDevOwner = nullptr;
    FDevObject = nullptr;
    TKanduObject::BeforeDestruction();
}

Ref<IDevice> TVexoIntf::DeviceOwner() const
{
    // The device is rebuilt as a Ref from the raw interface and object pointers; once
    // BeforeDestruction has cleared them the result is null.
    return FDevOwner ? Ref<IDevice>(FDevOwner, FDevObject) : nullptr;
}

void TVexoIntf::SetHardwareAddress(const QString& AAddress)
{
    // Only a real change reaches the hook, so the USB connection never passes the same serial
    // number to its server twice in a row.
    if (AAddress == FHardwareAddress)
        return;
    FHardwareAddress = AAddress;
    HardwareAddressChanged();
}

// ---------------------------------------------------------------------------------------------

TOSCServerFactory& TVexoIntf_Ethernet::DefaultServerFactory()
{
    // Built on the first call. A reference is returned, so assigning to it changes the server of
    // every Ethernet connection later created without a factory argument.
    static TOSCServerFactory f = [] { return CreateOSCServer_UDP(); };
    return f;
}

TVexoIntf_Ethernet::TVexoIntf_Ethernet(IDevice* ADevOwner, TKanduObject* ADevObject, TOSCServerFactory AFactory)
    : TVexoIntf(ADevOwner, ADevObject)
{
    // An empty factory argument falls back to the default. If the default has been made empty as
    // well, there is no OSC server, and the send and port methods answer false or 0.
    TOSCServerFactory f = AFactory ? std::move(AFactory) : DefaultServerFactory();
    if (f)
        FOSCServer = f();
}

Ref<IVexo_Media> TVexoIntf_Ethernet::Media() const
{
    return Ref<IVexo_Media>(VexoMediaEthernet());
}

TIPPair TVexoIntf_Ethernet::getIPPair(int AIndex) const
{
    // Indexes outside 0..1 answer an empty pair instead of reading past the array.
    return AIndex >= 0 && AIndex < 2 ? FIPPairs[AIndex] : TIPPair();
}

bool TVexoIntf_Ethernet::CanReachDevice()
{
    // Only enabled pairs count, and reachability is judged by the program's IP information.
    for (const TIPPair& p : FIPPairs)
        if (p.IsEnabled && TIPInfo::Instance().CanReachIP(p.IP))
            return true;
    return false;
}

bool TVexoIntf_Ethernet::IsActive()
{
    for (const TIPPair& p : FIPPairs)
        if (p.IsEnabled && p.IP != QLatin1String("0.0.0.0") && p.SubnetMask != QLatin1String("0.0.0.0"))
            return true;
    return false;
}

TIPPair TVexoIntf_Ethernet::IPPairUsed()
{
    // The first choice is an enabled, configured pair. Failing that, any pair whose address is
    // reachable is taken, enabled or not; otherwise an empty pair.
    for (const TIPPair& p : FIPPairs)
        if (p.IsEnabled && p.IP != QLatin1String("0.0.0.0") && p.SubnetMask != QLatin1String("0.0.0.0"))
            return p;
    for (const TIPPair& p : FIPPairs)
        if (TIPInfo::Instance().CanReachIP(p.IP))
            return p;
    return TIPPair();
}

quint16 TVexoIntf_Ethernet::DevicePort() const
{
    auto u = udpOf(FOSCServer);
    return u ? u->FPort() : 0;
}

quint16 TVexoIntf_Ethernet::LocalPort() const
{
    auto u = udpOf(FOSCServer);
    return u ? u->LPort() : 0;
}

void TVexoIntf_Ethernet::SetLocalPort(quint16 APort)
{
    if (auto u = udpOf(FOSCServer))
        u->SetLPort(APort);
}

std::optional<TIPPair> TVexoIntf_Ethernet::ParseIPPair(const QString& AText)
{
    const QStringList parts = AText.split(QLatin1Char('|'));
    if (parts.size() < 2)
        return std::nullopt;
    TIPPair p;
    if (!TIPInfo::IPToNum(parts[0]) || !TIPInfo::IPToNum(parts[1]))
        return std::nullopt;
    // Address and mask go to number form and back, so the stored text is the one NumToIP formats,
    // not the input as written.
    p.IP = TIPInfo::NumToIP(*TIPInfo::IPToNum(parts[0]));
    p.SubnetMask = TIPInfo::NumToIP(*TIPInfo::IPToNum(parts[1]));
    // A flag is any integer, with surrounding spaces allowed; nonzero means enabled, and text that
    // is not a number rejects the whole pair.
    auto flag = [](const QString& s) -> std::optional<bool> {
        bool ok = false;
        const long long v = s.trimmed().toLongLong(&ok);
        return ok ? std::optional<bool>(v != 0) : std::nullopt;
    };
    // With four or more parts the gateway must parse too, and parts past the fourth are ignored.
    // With three parts the gateway keeps its default.
    if (parts.size() >= 4) {
        auto gw = TIPInfo::IPToNum(parts[2]);
        auto en = flag(parts[3]);
        if (!gw || !en)
            return std::nullopt;
        p.DefaultGateway = TIPInfo::NumToIP(*gw);
        p.IsEnabled = *en;
    } else if (parts.size() == 3) {
        auto en = flag(parts[2]);
        if (!en)
            return std::nullopt;
        p.IsEnabled = *en;
    } else {
        p.IsEnabled = true;
    }
    return p;
}

void TVexoIntf_Ethernet::publishMediaChanged()
{
    // Nothing is published while the connection has no owner, as after BeforeDestruction.
    if (Ref<IDevice> d = DeviceOwner())
        d->MsgServer()->NotifyMsg(this, MsgDeviceMediaChanged, {Ref<TKanduObject>(FDevObject)});
}

void TVexoIntf_Ethernet::setTarget(quint16 APort, const QString& AIP)
{
    // Runs inside guarded with the label "device target"; a connection without a UDP server sets
    // no target.
    guarded("device target", [&] {
        if (auto u = udpOf(FOSCServer)) {
            u->SetFPort(APort);
            u->SetIPAddr(AIP);
        }
    });
}

void TVexoIntf_Ethernet::InitFromNetwork(const TStringsData& AStringsData)
{
    std::optional<quint16> port;
    QString ip;
    bool changed = false;
    // Every value is outside input: one that does not parse is ignored on its own.
    for (const TStringPair& s : AStringsData) {
        // A port that is not numeric or lies outside 1..65535 leaves port unset, and then no
        // target is chosen below.
        if (s.Field == QLatin1String("service_port")) {
            bool ok = false;
            const uint v = s.Value.trimmed().toUInt(&ok);
            if (ok && v >= 1 && v <= 65535)
                port = quint16(v);
        } else if (s.Field == QLatin1String("service_ip")) {
            if (auto n = TIPInfo::IPToNum(s.Value))
                ip = TIPInfo::NumToIP(*n);
        } else if (s.Field == QLatin1String("hard_addr")) {
            SetHardwareAddress(s.Value);
        } else if (s.Field == QLatin1String("ip0") || s.Field == QLatin1String("ip1")) {
            // A malformed pair is skipped on its own. A stored pair is replaced only when it
            // actually differs, so identical repeated announcements publish no media change.
            auto p = ParseIPPair(s.Value);
            if (!p)
                continue;
            const int index = s.Field == QLatin1String("ip0") ? 0 : 1;
            // Pair 1 is always stored as enabled, whatever its flag text says.
            if (index == 1)
                p->IsEnabled = true;
            if (!(FIPPairs[index] == *p)) {
                FIPPairs[index] = *p;
                changed = true;
            }
        }
    }
    if (changed)
        publishMediaChanged();
    // A target needs both an announced port and an announced address.
    if (!port || ip.isEmpty())
        return;

    const TIPInfo& info = TIPInfo::Instance();
    const TIPPair& p0 = FIPPairs[0];
    const bool r0 = info.CanReachIP(p0.IP), r1 = info.CanReachIP(FIPPairs[1].IP);
    const bool ll0 = TIPInfo::IsLinkLocalIP(p0.IP);
    auto u = udpOf(FOSCServer);
    // A target counts as present once the UDP server has a nonzero port or a nonzero address.
    const bool hasTarget = u && (u->FPort() != 0 || (!u->IPAddr().isEmpty() && u->IPAddr() != QLatin1String("0.0.0.0")));
    if (ip != p0.IP) {
        if (!r1)
            return;
        if (r0 && !ll0) {
            // Keep the current target; with none yet, pair 0 is where the unit is reached.
            if (!hasTarget)
                setTarget(*port, p0.IP);
            return;
        }
        setTarget(*port, ip);
        return;
    }
    // The announced address is pair 0's, so it needs pair 0 reachable. It replaces the target
    // unless pair 1 is also reachable and pair 0 is link-local; in that case it only fills an
    // empty target.
    if (!r0)
        return;
    if (!r1 || !ll0) {
        setTarget(*port, ip);
        return;
    }
    if (!hasTarget)
        setTarget(*port, ip);
}

void TVexoIntf_Ethernet::ActiveSearchForDevice(bool ASearch)
{
    // Without Ethernet user data (left by the Ethernet medium from the last discovery), a service
    // list or an owner, there is nothing to look up.
    auto* data = dynamic_cast<TEtherUserData*>(FUserData.get());
    TDNSServices* list = TDNSServices::Instance();
    Ref<IDevice> d = DeviceOwner();
    if (!data || !list || !d)
        return;
    auto s = std::make_shared<TDNSService>();
    s->FInstance = data->Instance;
    s->FServiceType = QStringLiteral("_osc._udp");
    s->FDomain = QStringLiteral("local");
    // The host name is the device name under ".local"; the instance and network interface come
    // from the last discovered service.
    s->FHostName = d->Name() + QStringLiteral(".local");
    s->FIntf = data->Intf;
    list->RefreshService(s, ASearch);
}

void TVexoIntf_Ethernet::setIPPair(int AIndex, const TIPPair& APair)
{
    if (AIndex < 0 || AIndex >= 2)
        return;
    // Pair 0 keeps its address, mask and gateway and takes only the new enabled flag, while pair 1
    // is replaced whole.
    if (AIndex == 0)
        FIPPairs[0].IsEnabled = APair.IsEnabled; // pair 0's address is the unit's own
    else
        FIPPairs[AIndex] = APair;
    // The pair is sent to the unit before listeners hear of the change, and the result of the send
    // is not checked.
    SendNetInfo(AIndex);
    publishMediaChanged();
}

bool TVexoIntf_Ethernet::SendNetInfo(int AIndex)
{
    if (AIndex < 0 || AIndex >= 2 || !FOSCServer)
        return false;
    const TIPPair& p = FIPPairs[AIndex];
    Ref<IOSCMethod> m = NewOSCMethod();
    if (!m)
        return false;
    // The parameter count check stops the send if the footprint does not give the five slots
    // filled below.
    m->FromFootprint(OSCGeneral::SetNetInfo);
    if (m->OSCParameterCount() != 5)
        return false;
    // Addresses travel as their number form cast to qint32; text that does not parse is sent as 0.
    auto num = [](const QString& s) { return qint32(TIPInfo::IPToNum(s).value_or(0)); };
    m->OSCParameters(0)->SetAsInt(AIndex);
    m->OSCParameters(1)->SetAsInt(num(p.IP));
    m->OSCParameters(2)->SetAsInt(num(p.SubnetMask));
    m->OSCParameters(3)->SetAsInt(num(p.DefaultGateway));
    m->OSCParameters(4)->SetAsBool(p.IsEnabled);
    return FOSCServer->OSCSendMethod(m);
}

// ---------------------------------------------------------------------------------------------

TVexoIntf_USB::TVexoIntf_USB(IDevice* ADevOwner, TKanduObject* ADevObject, TOSCServerFactory AFactory)
    : TVexoIntf(ADevOwner, ADevObject)
{
    // Unlike Ethernet, an empty factory here always means a USB server from CreateOSCServer_USB.
    FOSCServer = AFactory ? AFactory() : CreateOSCServer_USB();
}

Ref<IVexo_Media> TVexoIntf_USB::Media() const
{
    return Ref<IVexo_Media>(VexoMediaUSB());
}

bool TVexoIntf_USB::IsActive()
{
    // Active only while the USB server reports its device attached; a server without the USB
    // interface counts as inactive.
    auto u = FOSCServer ? Supports<IOSCServer_USB>(FOSCServer) : Ref<IOSCServer_USB>();
    return u && u->DeviceAttached();
}

void TVexoIntf_USB::HardwareAddressChanged()
{
    // A USB connection's hardware address is passed on to its server as the serial number.
    if (auto u = FOSCServer ? Supports<IOSCServer_USB>(FOSCServer) : Ref<IOSCServer_USB>())
        u->SetSerialNumber(FHardwareAddress);
}

// ---------------------------------------------------------------------------------------------

Ref<IVexo_Media_Intf> NewEthernetIntf(const Ref<IDevice>& ADevice, TOSCServerFactory AFactory)
{
    // The connection takes the device's raw interface and object pointers, holding them weakly,
    // and is then added to the device, which holds it.
    if (!ADevice)
        return nullptr;
    Ref<IVexo_Media_Intf> i(Make<TVexoIntf_Ethernet>(ADevice.get(), ADevice.object(), std::move(AFactory)));
    ADevice->AddHwIntf(i);
    return i;
}

Ref<IVexo_Media_Intf> NewUSBIntf(const Ref<IDevice>& ADevice, TOSCServerFactory AFactory)
{
    if (!ADevice)
        return nullptr;
    Ref<IVexo_Media_Intf> i(Make<TVexoIntf_USB>(ADevice.get(), ADevice.object(), std::move(AFactory)));
    ADevice->AddHwIntf(i);
    return i;
}
