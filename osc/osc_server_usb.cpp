// The USB server: OSC in serial frames over an FTDI bridge.
#include "osc/osc_server.h"

#include "osc/d2xxunit.h"
#include "osc/serial_frame.h"

// ---------------------------------------------------------------------------------------------
// TOSCServerUSB

TOSCServerUSB::TOSCServerUSB(TGetServerList getList) : TOSCServer(std::move(getList))
{
    FName = QStringLiteral("USB");
}

TOSCServerUSB::~TOSCServerUSB()
{
    Detach();
}

// FDestroying is set before Detach so that SetSerialNumber and USBDeviceChange no longer attach a
// device.
void TOSCServerUSB::BeforeDestruction()
{
    FDestroying = true;
    Detach();
    TOSCServer::BeforeDestruction();
}

// Undoes Attach and SetSerialNumber: the device stops calling back and the handler stops reporting
// arrivals and removals to this server.
void TOSCServerUSB::Detach()
{
    if (FDevice)
        FDevice->SetOnReadData(nullptr);
    FDevice = nullptr;
    if (FListening) {
        USBHandler().UnregisterUSBListener(this);
        FListening = false;
    }
}

// A previous device loses its callback only when a different one is attached. The new callback
// holds a weak token, so data read after this server is gone is ignored.
void TOSCServerUSB::Attach(TUSBDevice* device)
{
    if (FDevice && FDevice != device)
        FDevice->SetOnReadData(nullptr);
    FDevice = device;
    if (!device)
        return;
    std::weak_ptr<bool> alive = AliveToken();
    device->SetOnReadData([this, alive](TUSBDevice* s, const char* d, qsizetype n, qsizetype& consumed) {
        if (alive.lock())
            ReadData(s, d, n, consumed);
    });
}

void TOSCServerUSB::SetSerialNumber(const QString& serial)
{
    if (serial == FSerialNumber)
        return;
    Detach();
    FSerialNumber = serial;
    if (serial.isEmpty() || FDestroying)
        return;
    TUSBHandler& h = USBHandler();
    TUSBDevice* d = h.getUSBDevicesSN(serial);
    if (d)
        Attach(d);
    // Listen even when the unit is not there yet, so its arrival attaches it.
    FListening = true;
    // Registers with the found device's VID and PID, or TFTD2XXDev's handled ones when none is
    // present yet.
    h.RegisterUSBListener(d ? d->VID() : TFTD2XXDev::HandledVID, d ? d->PID() : TFTD2XXDev::HandledPID, this);
}

void TOSCServerUSB::USBDeviceChange(int Action, const TUSBDeviceInfo& Info)
{
    if (Info.SerialNumber != FSerialNumber || FDestroying)
        return;
    if (Action == usbArrived) {
        if (Info.Device && Info.Device != FDevice)
            Attach(Info.Device);
    } else if (Action == usbRemoved) {
        // A removal without a device pointer also drops the current device; the callback set on it
        // is not cleared here.
        if (FDevice == Info.Device || !Info.Device)
            FDevice = nullptr;
    }
}

// DecodeSerialFrame reports in consumed how many bytes of the buffer it used; a decoded packet is
// passed on only when that count is positive.
void TOSCServerUSB::ReadData(TUSBDevice*, const char* data, qsizetype size, qsizetype& consumed)
{
    QByteArray content;
    consumed = DecodeSerialFrame(data, size, content);
    if (consumed > 0)
        OSCReceiveBytes(content);
}

bool TOSCServerUSB::Transmit(const QByteArray& bytes)
{
    if (!FDevice || !FDevice->IsOpened())
        return false;
    return FDevice->WriteBytes(EncodeSerialFrame(bytes));
}

quint16 TOSCServerUSB::VendorID() const
{
    return FDevice ? FDevice->VID() : 0;
}

quint16 TOSCServerUSB::ProductID() const
{
    return FDevice ? FDevice->PID() : 0;
}

quint32 TOSCServerUSB::UARTBaudRate() const
{
    // The baud rate is only reachable on a TFTD2XXDev; any other device, or none, reads as 0 and
    // ignores writes.
    auto* ft = dynamic_cast<TFTD2XXDev*>(FDevice.data());
    return ft ? ft->FT_BaudRate() : 0;
}

void TOSCServerUSB::SetUARTBaudRate(quint32 baud)
{
    if (auto* ft = dynamic_cast<TFTD2XXDev*>(FDevice.data()))
        ft->SetFT_BaudRate(baud);
}

Ref<IOSCServer> CreateOSCServer_USB(TGetServerList getList)
{
    return Ref<IOSCServer>(Make<TOSCServerUSB>(std::move(getList)));
}
