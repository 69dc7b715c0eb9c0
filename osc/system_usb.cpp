/*
 * Implements the USB device base, a platform that lists serial ports through QSerialPortInfo, and
 * the registry that tracks attached devices. EnumerateDevices compares the platform's list with
 * the previous one and turns the differences into DeviceRemoved and DeviceArrived calls. These
 * create entries, start devices through a registered class and notify listeners, newest listener
 * first. A device that is still opening stays pending until its OnOpenFinished reports back.
 * Devices are released with deleteLater after their callbacks are cleared, and the shared FAlive
 * flag lets callbacks and loops notice that the handler itself was destroyed.
 */
#include "osc/system_usb.h"

#include "osc/d2xxunit.h"

#include <QPointer>
#include <QSerialPortInfo>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// TUSBDevice

TUSBDevice::TUSBDevice(uint16_t AVID, uint16_t APID, const QString& ASerialNumber)
    : FVID(AVID), FPID(APID), FSerialNumber(ASerialNumber)
{
}

TUSBDevice::~TUSBDevice() = default;

void TUSBDevice::SetOnReadData(TUSBReadData cb)
{
    FOnReadData = std::move(cb);
    if (!FOnReadData)
        FDataRead.Clear(); // nobody reads: what was buffered is of no use to the next reader
}

// The base class has no link, so it reports that nothing was written; device classes override
// this.
bool TUSBDevice::WriteData(const char*, qsizetype)
{
    return false;
}

void TUSBDevice::DataReceived(const char* data, qsizetype size)
{
    // Without a reader the bytes are not buffered at all, so data that arrives while no callback
    // is set is lost.
    if (!FOnReadData)
        return;
    FDataRead.Append(data, size);
    QPointer<TUSBDevice> alive(this);
    // Example: with "xx#ab\" buffered, Append has already dropped "xx", FrameLength gives 4, and
    // the callback receives the 4 bytes from the frame start and reports 4 as consumed.
    for (;;) {
        if (FDataRead.FrameLength() == 0)
            break;
        // Re-read every time: the callback may replace or clear itself.
        TUSBReadData cb = FOnReadData;
        if (!cb)
            break;
        qsizetype consumed = 0;
        cb(this, FDataRead.Begin(), FDataRead.Size(), consumed);
        // The callback may have deleted this device, and QPointer becomes null when that happens.
        if (!alive)
            return;
        // A callback that consumes nothing ends the loop; otherwise the same frame would be
        // offered again forever.
        if (consumed <= 0)
            break;
        FDataRead.Consume(consumed);
    }
}

// ---------------------------------------------------------------------------------------------
// Platforms

namespace {
class TSerialPortPlatform : public IUSBPlatform {
public:
    QList<TUSBPortInfo> Ports() override
    {
        QList<TUSBPortInfo> out;
        for (const QSerialPortInfo& p : QSerialPortInfo::availablePorts()) {
            // Ports without both ids or a serial number are skipped, because the registry keys its
            // entries by pair and serial.
            if (!p.hasVendorIdentifier() || !p.hasProductIdentifier() || p.serialNumber().isEmpty())
                continue;
            out.append({p.vendorIdentifier(), p.productIdentifier(), p.serialNumber(), p.systemLocation()});
        }
        return out;
    }
};
} // namespace

std::unique_ptr<IUSBPlatform> NewSerialPortPlatform()
{
    return std::make_unique<TSerialPortPlatform>();
}

void TStaticUSBPlatform::Remove(const QString& serial)
{
    // Removes every port with that serial, not just the first one.
    FPorts.removeIf([&](const TUSBPortInfo& p) { return p.SerialNumber == serial; });
}

// ---------------------------------------------------------------------------------------------
// TUSBHandler

TUSBHandler::TUSBHandler(std::unique_ptr<IUSBPlatform> platform, TUSBTimings timings)
    : FPlatform(std::move(platform)), FTimings(timings)
{
}

// Clearing the flag first makes pending OnOpenFinished lambdas and any enumeration still in
// progress see that the handler is gone. Devices are deleted directly here, not through
// FreeDevice.
TUSBHandler::~TUSBHandler()
{
    *FAlive = false;
    StopPolling();
    for (auto& [key, pair] : FPairs)
        for (auto& [serial, e] : pair.DevicesInfo) {
            delete e.Info.Device;
            delete e.Pending;
        }
    FPairs.clear();
}

TUSBHandler::TPairInfo& TUSBHandler::Pair(uint16_t VID, uint16_t PID)
{
    // PairKey puts PID in the high half, so VID 1 and PID 2 give 2*65536+1 = 131073.
    auto [it, inserted] = FPairs.try_emplace(PairKey(VID, PID));
    if (inserted) {
        it->second.VID = VID;
        it->second.PID = PID;
    }
    return it->second;
}

void TUSBHandler::DropPairIfEmpty(uint32_t key)
{
    auto it = FPairs.find(key);
    // A pair is kept while it has any listener or any device entry.
    if (it != FPairs.end() && it->second.Listeners.empty() && it->second.DevicesInfo.empty())
        FPairs.erase(it);
}

void TUSBHandler::Notify(uint16_t VID, uint16_t PID, int action, const TUSBDeviceInfo& info)
{
    // Last registered first; a listener may unregister itself (or others) while being told.
    const uint32_t key = PairKey(VID, PID);
    auto it = FPairs.find(key);
    if (it == FPairs.end())
        return;
    std::vector<IUSBListener*> snapshot = it->second.Listeners;
    for (auto l = snapshot.rbegin(); l != snapshot.rend(); ++l) {
        // The pair is looked up again for each listener, because an earlier listener may have
        // unregistered and so erased it.
        auto cur = FPairs.find(key);
        if (cur == FPairs.end())
            return;
        auto& now = cur->second.Listeners;
        // Listeners removed during this notice are skipped, even though they are still in the
        // snapshot.
        if (std::find(now.begin(), now.end(), *l) == now.end())
            continue;
        IUSBListener* listener = *l;
        guarded("USB device notice", [&] { listener->USBDeviceChange(action, info); });
    }
}

void TUSBHandler::FreeDevice(TUSBDevice* d)
{
    if (!d)
        return;
    // The callbacks are cleared before the deferred delete, so no late open result or data reaches
    // the handler or an old reader; clearing the read callback also empties the buffer.
    d->OnOpenFinished = nullptr;
    d->SetOnReadData(nullptr);
    // The device may be in the middle of one of its own handlers.
    d->deleteLater();
}

TUSBDevice* TUSBHandler::CreateFromUSB(uint16_t AVID, uint16_t APID, const QString& ASerialNumber)
{
    for (const TUSBDeviceClass& c : FClasses) {
        // Only the first class that matches the pair and has Create is tried; its result is
        // returned even when it is null.
        if (c.VID != AVID || c.PID != APID || !c.Create)
            continue;
        TUSBDevice* d = c.Create(*this, AVID, APID, ASerialNumber);
        if (d && !d->IsOpened() && !d->IsOpening()) {
            delete d;
            d = nullptr;
        }
        return d;
    }
    return nullptr;
}

void TUSBHandler::StartDevice(TPairInfo& pair, TEntry& entry)
{
    TUSBDevice* d = CreateFromUSB(pair.VID, pair.PID, entry.Info.SerialNumber);
    if (!d)
        return;
    if (d->IsOpened()) {
        entry.Info.Device = d;
        return;
    }
    // The device is stored as pending rather than as the entry's device until OnOpenFinished
    // reports whether it opened.
    entry.Pending = d;
    const uint32_t key = PairKey(pair.VID, pair.PID);
    const QString serial = entry.Info.SerialNumber;
    std::weak_ptr<bool> alive = FAlive;
    // The lambda captures the key and serial instead of the entry, since the entry may be erased
    // before opening ends.
    d->OnOpenFinished = [this, alive, key, serial, d](bool opened) {
        if (alive.lock())
            OpenFinished(key, serial, d, opened);
    };
}

void TUSBHandler::OpenFinished(uint32_t key, const QString& serial, TUSBDevice* dev, bool opened)
{
    auto p = FPairs.find(key);
    if (p == FPairs.end())
        return;
    auto e = p->second.DevicesInfo.find(serial);
    // A result is ignored when the entry is gone or a different device is now pending for it.
    if (e == p->second.DevicesInfo.end() || e->second.Pending != dev)
        return;
    e->second.Pending = nullptr;
    if (opened) {
        e->second.Info.Device = dev;
    } else {
        FreeDevice(dev);
    }
    // Info is copied because a listener may remove the entry while it is being notified. After a
    // failed open, listeners still hear usbArrived, with Device null.
    const TUSBDeviceInfo info = e->second.Info;
    Notify(p->second.VID, p->second.PID, usbArrived, info);
}

void TUSBHandler::DeviceArrived(uint16_t VID, uint16_t PID, const QString& SerialNumber)
{
    TPairInfo& pair = Pair(VID, PID);
    auto it = pair.DevicesInfo.find(SerialNumber);
    // A repeated arrival of a known entry that is not pending notifies listeners again.
    if (it == pair.DevicesInfo.end()) {
        // The entry exists before the device opens, so a removal or a repeated arrival while it
        // opens finds it.
        TEntry& e = pair.DevicesInfo[SerialNumber];
        e.Info = {VID, PID, SerialNumber, nullptr};
        StartDevice(pair, e);
        // The iterator was end(), so the new entry is looked up again.
        it = pair.DevicesInfo.find(SerialNumber);
    }
    if (it->second.Pending)
        return; // listeners hear of it when opening ends
    const TUSBDeviceInfo info = it->second.Info;
    Notify(VID, PID, usbArrived, info);
}

void TUSBHandler::DeviceRemoved(uint16_t VID, uint16_t PID, const QString& SerialNumber)
{
    const uint32_t key = PairKey(VID, PID);
    auto p = FPairs.find(key);
    if (p == FPairs.end())
        return;
    auto e = p->second.DevicesInfo.find(SerialNumber);
    if (e == p->second.DevicesInfo.end())
        return;
    // The entry is copied and erased before anyone is told, so a reentrant call no longer finds
    // it.
    TEntry entry = e->second;
    p->second.DevicesInfo.erase(e);
    if (entry.Info.Device)
        entry.Info.Device->DeviceGone();
    if (entry.Pending)
        entry.Pending->DeviceGone();
    // The devices are freed only after the notice, so listeners can still compare the pointer in
    // info while they are being told.
    Notify(VID, PID, usbRemoved, entry.Info);
    FreeDevice(entry.Info.Device);
    FreeDevice(entry.Pending);
    DropPairIfEmpty(key);
}

void TUSBHandler::RegisterUSBListener(uint16_t VID, uint16_t PID, IUSBListener* AListener)
{
    if (!AListener)
        return;
    TPairInfo& pair = Pair(VID, PID);
    // A null or already registered listener is ignored.
    if (std::find(pair.Listeners.begin(), pair.Listeners.end(), AListener) != pair.Listeners.end())
        return;
    pair.Listeners.push_back(AListener);
    // The known devices are collected first, because a listener's reaction may change the map. A
    // new listener hears of every entry that is not pending, including ones that failed to open.
    std::vector<TUSBDeviceInfo> known;
    for (const auto& [serial, e] : pair.DevicesInfo)
        if (!e.Pending)
            known.push_back(e.Info);
    for (const TUSBDeviceInfo& info : known)
        guarded("USB device notice", [&] { AListener->USBDeviceChange(usbArrived, info); });
}

void TUSBHandler::UnregisterUSBListener(IUSBListener* AListener)
{
    std::vector<uint32_t> keys;
    // Keys are collected and pairs dropped afterwards, because erasing during the range loop would
    // invalidate it.
    for (auto& [key, pair] : FPairs) {
        std::erase(pair.Listeners, AListener);
        keys.push_back(key);
    }
    for (uint32_t k : keys)
        DropPairIfEmpty(k);
}

void TUSBHandler::RegisterUSBDeviceClass(const TUSBDeviceClass& cls)
{
    for (const TUSBDeviceClass& c : FClasses)
        if (c.Name == cls.Name || (c.VID == cls.VID && c.PID == cls.PID))
            return;
    FClasses.push_back(cls);
    auto p = FPairs.find(PairKey(cls.VID, cls.PID));
    if (p == FPairs.end())
        return;
    // Entries that arrived before any class existed, with no device and none pending, are started
    // now. Each one is looked up again by serial before it is started.
    std::vector<QString> serials;
    for (auto& [serial, e] : p->second.DevicesInfo)
        if (!e.Info.Device && !e.Pending)
            serials.push_back(serial);
    for (const QString& s : serials) {
        auto e = p->second.DevicesInfo.find(s);
        if (e != p->second.DevicesInfo.end())
            StartDevice(p->second, e->second);
    }
}

TUSBDevice* TUSBHandler::getUSBDevices(int Index) const
{
    if (Index < 0)
        return nullptr;
    // The index counts every entry, so an entry that is pending or failed to open yields null.
    // Pairs go in key order and serials in map order.
    for (const auto& [key, pair] : FPairs)
        for (const auto& [serial, e] : pair.DevicesInfo) {
            if (Index == 0)
                return e.Info.Device;
            --Index;
        }
    return nullptr;
}

int TUSBHandler::USBDeviceCount() const
{
    int n = 0;
    for (const auto& [key, pair] : FPairs)
        n += int(pair.DevicesInfo.size());
    return n;
}

TUSBDevice* TUSBHandler::getUSBDevicesSN(const QString& SerialNumber) const
{
    for (const auto& [key, pair] : FPairs) {
        auto e = pair.DevicesInfo.find(SerialNumber);
        if (e != pair.DevicesInfo.end())
            return e->second.Info.Device;
    }
    return nullptr;
}

QString TUSBHandler::PortNameFor(const QString& SerialNumber)
{
    if (!FPlatform)
        return {};
    // The platform is asked again on each call, not FLastPorts.
    for (const TUSBPortInfo& p : FPlatform->Ports())
        if (p.SerialNumber == SerialNumber)
            return p.PortName;
    return {};
}

void TUSBHandler::EnumerateDevices()
{
    if (!FPlatform)
        return;
    const QList<TUSBPortInfo> now = FPlatform->Ports();
    auto same = [](const TUSBPortInfo& a, const TUSBPortInfo& b) {
        return a.VID == b.VID && a.PID == b.PID && a.SerialNumber == b.SerialNumber;
    };
    const QList<TUSBPortInfo> before = FLastPorts;
    // FLastPorts is updated before any notice, so a reentrant call compares against the new list.
    // Example: with {A,B} before and {B,C} now, A is removed and then C arrives. A changed port
    // name alone is not reported.
    FLastPorts = now;
    std::weak_ptr<bool> alive = FAlive;
    for (const TUSBPortInfo& b : before)
        if (std::none_of(now.begin(), now.end(), [&](const TUSBPortInfo& n) { return same(n, b); })) {
            DeviceRemoved(b.VID, b.PID, b.SerialNumber);
            // A listener may have destroyed the handler, for example through SetUSBHandler, so the
            // loop stops without touching members.
            if (!alive.lock())
                return;
        }
    for (const TUSBPortInfo& n : now)
        if (std::none_of(before.begin(), before.end(), [&](const TUSBPortInfo& b) { return same(n, b); })) {
            DeviceArrived(n.VID, n.PID, n.SerialNumber);
            if (!alive.lock())
                return;
        }
}

void TUSBHandler::StartPolling()
{
    // The timer is created once; a second call only restarts it with PollMs.
    if (!FPollTimer) {
        FPollTimer = std::make_unique<QTimer>();
        QObject::connect(FPollTimer.get(), &QTimer::timeout, [this] { guarded("USB polling", [this] { EnumerateDevices(); }); });
    }
    FPollTimer->start(FTimings.PollMs);
}

void TUSBHandler::StopPolling()
{
    if (FPollTimer)
        FPollTimer->stop();
}

// ---------------------------------------------------------------------------------------------
// The program's registry

namespace {
std::unique_ptr<TUSBHandler>& globalHandler()
{
    static std::unique_ptr<TUSBHandler> h;
    return h;
}
TUSBMessageSink& messageSink()
{
    static TUSBMessageSink s;
    return s;
}
} // namespace

TUSBHandler& USBHandler()
{
    auto& h = globalHandler();
    if (!h) {
        // The class is registered before the first enumeration, so devices already present are
        // created on the first listing.
        h = std::make_unique<TUSBHandler>(NewSerialPortPlatform());
        h->RegisterUSBDeviceClass(FTD2XXDeviceClass());
        h->EnumerateDevices();
        h->StartPolling();
    }
    return *h;
}

std::unique_ptr<TUSBHandler> SetUSBHandler(std::unique_ptr<TUSBHandler> handler)
{
    // The caller owns the previous registry. After a null is set, the next USBHandler call builds
    // the default registry again.
    auto old = std::move(globalHandler());
    globalHandler() = std::move(handler);
    return old;
}

void SetUSBMessageSink(TUSBMessageSink sink)
{
    messageSink() = std::move(sink);
}

void USBShowMessage(const QString& text)
{
    // Without an installed sink, the text goes to qWarning.
    if (messageSink())
        messageSink()(text);
    else
        qWarning("%s", qUtf8Printable(text));
}
