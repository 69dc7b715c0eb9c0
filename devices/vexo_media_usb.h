#pragma once
// The USB medium: units behind an FTDI bridge, asked for their identity with "/osc/info" when
// they arrive.

#include "devices/intf_vexo.h"

#include "osc/system_usb.h"

class TUSBHandler;

class TVexoMediaUSB : public TKanduObject, public IVexo_Media, public IUSBListener {
    KANDU_OBJECT("TVexoMediaUSB")
public:
    static constexpr uint16_t kVID = 0x0403, kPID = 0x6001;
    static constexpr uint32_t kBaud = 625000;

    QString Name() const override { return QStringLiteral("USB"); }
    void SendDiscover() override {} // units are asked when they arrive
    QUuid MediaIntf() const override { return IVexo_Media_Intf_USB::IID; }
    QString HardwareAddressTypeName() const override;

    void USBDeviceChange(int Action, const TUSBDeviceInfo& Info) override;

    // Registers as listener of that registry (the program's by default) and with the server.
    void Start(TUSBHandler* AHandler = nullptr);
    void Stop();

    // The reply of a unit: "key=value;" pairs from the bridge with that serial number.
    void InfoReceived(const QString& AText, const QString& AUSBSerial);
    // "k=v;k=v;" split defensively: empty pieces dropped, the value is all after the first "=".
    static TStringsData ParseInfo(const QString& AText);

protected:
    TVexoMediaUSB();
    void BeforeDestruction() override;

private:
    void frameReceived(TUSBDevice* ASender, const QByteArray& AContent);
    Ref<IOSCServer> FServer;
    Ref<TKanduObject> FReceiver;
    TUSBHandler* FHandler = nullptr;
    QString FCurrentSerial; // the bridge whose frame is being received
};

Ref<TVexoMediaUSB> VexoMediaUSB();
void ReleaseVexoMediaUSB();
