#pragma once
// The FTDI USB-to-serial bridge of the units (vendor 0x0403, product 0x6001), driven through
// the kernel's serial driver. Opening is retried in the background for a bounded period.

#include "osc/system_usb.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>

class QSerialPort;
class QTimer;

// Flow-control codes as the units' configuration names them.
enum : uint16_t { ftFlowNone = 0x0000, ftFlowRtsCts = 0x0100, ftFlowDtrDsr = 0x0200, ftFlowXonXoff = 0x0400 };
// Stop-bit and parity codes.
enum : uint8_t { ftStopBits1 = 0, ftStopBits2 = 2 };
enum : uint8_t { ftParityNone = 0, ftParityOdd = 1, ftParityEven = 2, ftParityMark = 3, ftParitySpace = 4 };

extern const char* const FTDIOpenFailedMessage;

class TFTD2XXDev : public TUSBDevice {
public:
    static constexpr uint16_t HandledVID = 0x0403;
    static constexpr uint16_t HandledPID = 0x6001;

    // locator gives the tty of a serial number (the registry's platform); portName, when not
    // empty, names the tty directly.
    TFTD2XXDev(uint16_t AVID, uint16_t APID, const QString& ASerialNumber,
               std::function<QString(const QString&)> locator = {}, TUSBTimings timings = {},
               const QString& portName = {});
    ~TFTD2XXDev() override;

    bool IsOpened() const override;
    bool IsOpening() const override { return FOpening; }
    bool WriteData(const char* ABuffer, qsizetype ADataCount) override;
    void DeviceGone() override;

    QString FT_SerialNumber() const { return FSerialNumberOpen; }
    void SetFT_SerialNumber(const QString& v); // closes, stores, opens again
    QString FT_PortName() const { return FPortName; }
    void SetFT_PortName(const QString& v);     // the same for an explicit tty
    QString FT_Description() const { return FDescription; }
    uint32_t FT_BaudRate() const { return FFT_Baud; }
    void SetFT_BaudRate(uint32_t v);
    uint8_t FT_DataBits() const { return FFT_DataBits; }
    void SetFT_DataBits(uint8_t v);
    uint8_t FT_StopBits() const { return FFT_StopBits; }
    void SetFT_StopBits(uint8_t v);
    uint8_t FT_Parity() const { return FFT_Parity; }
    void SetFT_Parity(uint8_t v);
    uint16_t FT_FlowControl() const { return FFlowControl; }
    void SetFT_FlowControl(uint16_t v);
    uint8_t FT_FlowXOn() const { return FFLowXOn; }
    void SetFT_FlowXOn(uint8_t v);
    uint8_t FT_FlowXOff() const { return FFlowXOff; }
    void SetFT_FlowXOff(uint8_t v);
    bool FT_FlowDTR() const { return FFlowDTR; }
    void SetFT_FlowDTR(bool v);
    bool FT_FlowRTS() const { return FFlowRTS; }
    void SetFT_FlowRTS(bool v);
    qint64 DataToReadCount() const;

    std::function<void()> OnDeviceDestroyed;
    QSerialPort* Port() const { return FPort; }

private:
    void Open();
    bool TryOpen();
    void OpenTick();
    void Close();
    void ApplyBaud();
    void ApplyFlow();
    void ApplyCharacteristics();
    void ReadAvailable();

    uint32_t FFT_Baud = 500000;
    uint8_t FFT_DataBits = 8;
    uint8_t FFT_StopBits = ftStopBits2;
    uint8_t FFT_Parity = ftParityNone;
    QString FSerialNumberOpen;
    QString FPortName;
    QTimer* FOpeningTimer = nullptr;
    QElapsedTimer FOpeningSince;
    bool FOpening = false;
    uint8_t FFLowXOn = 17;
    bool FFlowRTS = false;
    bool FFlowDTR = false;
    uint8_t FFlowXOff = 19;
    uint16_t FFlowControl = ftFlowNone;
    QString FDescription;
    QSerialPort* FPort = nullptr;
    std::function<QString(const QString&)> FLocator;
    TUSBTimings FTimings;
};

// The device class to register with a TUSBHandler.
TUSBDeviceClass FTD2XXDeviceClass();
