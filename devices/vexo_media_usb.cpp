/*
 * Detects units attached over USB and turns them into devices. Start registers the medium as
 * listener for one vendor and product ID and with the device server. When a unit appears, its read
 * callback decodes serial frames into the medium's single OSC server, and an info request is
 * written to it. The reply is parsed into field pairs. If its hardware address is new, a device of
 * the announced type is created with a USB connection named by the USB serial number. Removal
 * drops the device whose USB connection carries that serial number.
 */
#include "devices/vexo_media_usb.h"

#include "devices/lazy_singleton.h"
#include "devices/vexo_media.h"
#include "devices/vexo_oscdevice.h"
#include "devices/vexo_server.h"
#include "osc/d2xxunit.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"
#include "osc/serial_frame.h"

#include <QCoreApplication>

namespace {

TLazySingleton<TVexoMediaUSB>& theMedium()
{
    static TLazySingleton<TVexoMediaUSB> m;
    return m;
}
} // namespace

Ref<TVexoMediaUSB> VexoMediaUSB()
{
    return theMedium().Get();
}

void ReleaseVexoMediaUSB()
{
    theMedium().Release([](TVexoMediaUSB& m) { m.Stop(); });
}

TVexoMediaUSB::TVexoMediaUSB()
{
    // One OSC server serves every attached unit and handles only the info reply. The receiver is
    // kept so that it can be detached at teardown.
    FServer = CreateOSCServer();
    Ref<IOSCMethodReceiverDefault> r = NewOSCMethodReceiver();
    if (r && FServer) {
        r->AddOSCMethod(OSCGeneral::Info, [this](IOSCServer*, const Ref<IOSCMethod>& m) {
            if (Ref<IOSCParameter> p = m ? m->OSCParameters(0) : nullptr)
                InfoReceived(p->AsString(), FCurrentSerial);
        });
        FServer->AddReceiver(r.get());
        FReceiver = Ref<TKanduObject>(r.object());
    }
}

void TVexoMediaUSB::BeforeDestruction()
{
    Stop();
    if (FServer && FReceiver)
        if (auto r = Supports<IOSCMethodReceiverDefault>(FReceiver))
            FServer->RemoveReceiver(r.get());
    FReceiver = nullptr;
    FServer = nullptr;
    TKanduObject::BeforeDestruction();
}

QString TVexoMediaUSB::HardwareAddressTypeName() const
{
    return QCoreApplication::translate("Vexo", "Serial Number");
}

void TVexoMediaUSB::Start(TUSBHandler* AHandler)
{
    Stop();
    FHandler = AHandler ? AHandler : &USBHandler();
    FHandler->RegisterUSBListener(kVID, kPID, this);
    TVexo_Server::RegisterMedia(this);
}

void TVexoMediaUSB::Stop()
{
    if (FHandler)
        FHandler->UnregisterUSBListener(this);
    FHandler = nullptr;
    TVexo_Server::UnregisterMedia(this);
}

TStringsData TVexoMediaUSB::ParseInfo(const QString& AText)
{
    TStringsData out;
    for (const QString& piece : AText.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        // Pieces without '=' or with an empty name are skipped. Only the first '=' splits, so
        // "hard_addr=A1;devtype=3" gives two pairs, and values may contain '='.
        if (eq <= 0)
            continue;
        out.push_back({piece.left(eq), piece.mid(eq + 1)});
    }
    return out;
}

void TVexoMediaUSB::frameReceived(TUSBDevice* ASender, const QByteArray& AContent)
{
    if (!FServer)
        return;
    // The previous serial is restored after dispatch, so it stays set only for the frame being
    // decoded.
    const QString previous = FCurrentSerial;
    FCurrentSerial = ASender ? ASender->SerialNumber() : QString();
    FServer->OSCReceiveBytes(AContent);
    FCurrentSerial = previous;
}

void TVexoMediaUSB::USBDeviceChange(int Action, const TUSBDeviceInfo& Info)
{
    if (Action == usbRemoved) {
        Ref<IVexo_Server> server = GetVexoServer ? GetVexoServer() : Ref<IVexo_Server>(VexoServer());
        // Only the first device whose USB connection matches the removed serial is dropped.
        for (int i = 0; server && i < server->DevicesCount(); ++i) {
            Ref<IDevice> d = server->getDevices(i);
            Ref<IVexo_Media_Intf> u = d ? d->getHwIntfByMedia(QStringLiteral("USB")) : nullptr;
            if (u && u->HardwareAddress() == Info.SerialNumber) {
                server->RemoveDevice(d);
                break;
            }
        }
        return;
    }
    TUSBDevice* dev = Info.Device;
    if (!dev)
        return;
    // FTDI devices get the medium's baud rate before reading starts.
    if (auto* ftdi = dynamic_cast<TFTD2XXDev*>(dev))
        ftdi->SetFT_BaudRate(kBaud);
    dev->SetOnReadData([this](TUSBDevice* sender, const char* data, qsizetype size, qsizetype& read) {
        QByteArray content;
        // The decoder reports how many bytes it consumed, and only a positive count yields a frame
        // to dispatch.
        read = DecodeSerialFrame(data, size, content);
        if (read > 0)
            guarded("USB frame", [&] { frameReceived(sender, content); });
    });
    Ref<IOSCMethod> ask = NewOSCMethod();
    if (!ask)
        return;
    ask->FromFootprint(OSCGeneral::InfoGet);
    // Asks the unit for its info; the answer comes back through the read callback and the Info
    // handler.
    dev->WriteBytes(EncodeSerialFrame(ask->AsOSCBytes()));
}

void TVexoMediaUSB::InfoReceived(const QString& AText, const QString& AUSBSerial)
{
    const TStringsData data = ParseInfo(AText);
    QString hw, devtype;
    for (const TStringPair& p : data) {
        // The first "hard_addr" and the first "devtype" win over any repeats.
        if (p.Field == QLatin1String("hard_addr") && hw.isEmpty())
            hw = p.Value;
        else if (p.Field == QLatin1String("devtype") && devtype.isEmpty())
            devtype = p.Value;
    }
    Ref<IVexo_Server> server = GetVexoServer ? GetVexoServer() : Ref<IVexo_Server>(VexoServer());
    // A unit the server already knows by hardware address is ignored, so a second reply creates
    // nothing.
    if (hw.isEmpty() || !server || server->getDevicesSN(hw))
        return;
    bool ok = false;
    const uint code = devtype.trimmed().toUInt(&ok);
    if (!ok || code > 255)
        return;
    Ref<IDevice> device = CreateDevice(TVexoDeviceType(code));
    if (!device)
        return;
    Ref<IVexo_Media_Intf> usb = device->getHwIntfByMedia(QStringLiteral("USB"));
    if (!usb)
        usb = CreateUSBIntf ? CreateUSBIntf(device) : NewUSBIntf(device);
    if (usb) {
        // The connection's address is the USB serial, not the unit's own hardware address from the
        // info text.
        usb->SetHardwareAddress(AUSBSerial);
        usb->SetReceivedStrings(true);
    }
    // The full info data is applied before the device is added to the server.
    device->RefreshFromNetwork(data);
    server->AddDevice(device);
}
