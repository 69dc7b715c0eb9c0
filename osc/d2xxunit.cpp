/*
 * Drives a USB serial bridge through a QSerialPort. It opens the port named by its port name or,
 * when that is empty, the path its locator gives for the serial number, then applies the baud,
 * flow and line settings. Opening is tried once at once, then retried by a timer every OpenRetryMs
 * until OpenPeriodMs has passed, and OnOpenFinished is told the result either way. Incoming bytes
 * go to DataReceived as they arrive, and a resource error closes the port. Each setter stores its
 * value and reapplies it only while the port is open, and TryOpen applies every stored setting on
 * each open.
 */
#include "osc/d2xxunit.h"

#include "core/resstrings.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

// Passed through rs and shown when OpenTick gives up.
const char* const FTDIOpenFailedMessage = "Unable to open device. Maybe you are running multiple instances of the application?";

TFTD2XXDev::TFTD2XXDev(uint16_t AVID, uint16_t APID, const QString& ASerialNumber,
                       std::function<QString(const QString&)> locator, TUSBTimings timings, const QString& portName)
    : TUSBDevice(AVID, APID, ASerialNumber), FPortName(portName), FLocator(std::move(locator)), FTimings(timings)
{
    FPort = new QSerialPort(this);
    FOpeningTimer = new QTimer(this);
    // Each readyRead drains everything buffered into DataReceived.
    QObject::connect(FPort, &QSerialPort::readyRead, this, [this] { guarded("USB read", [this] { ReadAvailable(); }); });
    QObject::connect(FPort, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        // An unplugged bridge: stop reading; the registry's removal notice follows.
        if (e == QSerialPort::ResourceError)
            guarded("USB error", [this] { FPort->close(); });
    });
    QObject::connect(FOpeningTimer, &QTimer::timeout, this, [this] { guarded("USB open", [this] { OpenTick(); }); });
    // The port and timer already exist here, so this close-then-open makes the first open attempt
    // during construction.
    SetFT_SerialNumber(ASerialNumber);
}

TFTD2XXDev::~TFTD2XXDev()
{
    // The notice runs before Close, while the port may still be open.
    if (OnDeviceDestroyed)
        guarded("USB device destroyed", OnDeviceDestroyed);
    Close();
}

bool TFTD2XXDev::IsOpened() const
{
    return FPort && FPort->isOpen();
}

// Always closes and reopens, even when the serial is unchanged.
void TFTD2XXDev::SetFT_SerialNumber(const QString& v)
{
    Close();
    FSerialNumberOpen = v;
    Open();
}

// A non-empty port name takes precedence over the locator in TryOpen.
void TFTD2XXDev::SetFT_PortName(const QString& v)
{
    Close();
    FPortName = v;
    Open();
}

void TFTD2XXDev::Open()
{
    // One attempt now; the rest from a timer, so no event loop runs inside a caller.
    FOpeningTimer->stop();
    FOpening = false;
    if (TryOpen()) {
        if (OnOpenFinished)
            OnOpenFinished(true);
        return;
    }
    FOpening = true;
    // The give-up period is measured from this first failed attempt.
    FOpeningSince.start();
    FOpeningTimer->start(FTimings.OpenRetryMs);
}

void TFTD2XXDev::OpenTick()
{
    if (TryOpen()) {
        FOpeningTimer->stop();
        FOpening = false;
        if (OnOpenFinished)
            OnOpenFinished(true);
        return;
    }
    // Keeps ticking until OpenPeriodMs has elapsed, then reports failure once.
    if (FOpeningSince.elapsed() < FTimings.OpenPeriodMs)
        return;
    FOpeningTimer->stop();
    FOpening = false;
    USBShowMessage(rs(FTDIOpenFailedMessage));
    if (OnOpenFinished)
        OnOpenFinished(false); // may free this object later, never now
}

bool TFTD2XXDev::TryOpen()
{
    // An already open port counts as success and its settings are not reapplied.
    if (FPort->isOpen())
        return true;
    QString path = FPortName;
    if (path.isEmpty() && FLocator)
        path = FLocator(FSerialNumberOpen);
    if (path.isEmpty())
        return false;
    FPort->setPortName(path);
    if (!FPort->open(QIODevice::ReadWrite))
        return false;
    FDescription = QSerialPortInfo(*FPort).description();
    ApplyBaud();
    ApplyFlow();
    ApplyCharacteristics();
    // Clears buffered input so bytes from an earlier session do not mix with the new one.
    FDataRead.Clear();
    return true;
}

void TFTD2XXDev::Close()
{
    FOpeningTimer->stop();
    FOpening = false;
    if (FPort->isOpen())
        FPort->close();
    FDescription.clear();
}

// Unlike Close, this keeps FDescription.
void TFTD2XXDev::DeviceGone()
{
    FOpeningTimer->stop();
    FOpening = false;
    if (FPort->isOpen())
        FPort->close();
}

bool TFTD2XXDev::WriteData(const char* ABuffer, qsizetype ADataCount)
{
    // A negative count fails, zero succeeds without writing, and any other count succeeds only if
    // write accepts every byte.
    if (!IsOpened() || ADataCount < 0)
        return false;
    if (ADataCount == 0)
        return true;
    return FPort->write(ABuffer, ADataCount) == ADataCount;
}

qint64 TFTD2XXDev::DataToReadCount() const
{
    return IsOpened() ? FPort->bytesAvailable() : 0;
}

void TFTD2XXDev::ReadAvailable()
{
    const QByteArray bytes = FPort->readAll();
    if (!bytes.isEmpty())
        DataReceived(bytes.constData(), bytes.size());
}

void TFTD2XXDev::ApplyBaud()
{
    // A baud of 0 leaves the driver's current rate in place.
    if (IsOpened() && FFT_Baud != 0)
        FPort->setBaudRate(qint32(FFT_Baud));
}

void TFTD2XXDev::ApplyFlow()
{
    if (!IsOpened())
        return;
    switch (FFlowControl) {
    case ftFlowRtsCts:
        FPort->setFlowControl(QSerialPort::HardwareControl);
        break;
    case ftFlowXonXoff:
        // The driver uses the standard XON/XOFF characters (17/19).
        FPort->setFlowControl(QSerialPort::SoftwareControl);
        break;
    case ftFlowDtrDsr:
        // No DTR/DSR handshake in the serial driver's interface: the levels are set as asked.
        FPort->setFlowControl(QSerialPort::NoFlowControl);
        FPort->setDataTerminalReady(FFlowDTR);
        FPort->setRequestToSend(FFlowRTS);
        break;
    default:
        FPort->setFlowControl(QSerialPort::NoFlowControl);
        break;
    }
}

void TFTD2XXDev::ApplyCharacteristics()
{
    if (!IsOpened())
        return;
    // A data-bit value outside 5..8 leaves the port's current setting unchanged.
    if (FFT_DataBits >= 5 && FFT_DataBits <= 8)
        FPort->setDataBits(QSerialPort::DataBits(FFT_DataBits));
    // Any stop-bit value other than ftStopBits2 gives one stop bit, and an unknown parity gives
    // none.
    FPort->setStopBits(FFT_StopBits == ftStopBits2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (FFT_Parity) {
    case ftParityOdd: parity = QSerialPort::OddParity; break;
    case ftParityEven: parity = QSerialPort::EvenParity; break;
    case ftParityMark: parity = QSerialPort::MarkParity; break;
    case ftParitySpace: parity = QSerialPort::SpaceParity; break;
    default: break;
    }
    FPort->setParity(parity);
}

void TFTD2XXDev::SetFT_BaudRate(uint32_t v)
{
    // Equal values return early in every setter, so nothing is reapplied to the port.
    if (v == FFT_Baud)
        return;
    FFT_Baud = v;
    ApplyBaud();
}

void TFTD2XXDev::SetFT_DataBits(uint8_t v)
{
    if (v == FFT_DataBits)
        return;
    FFT_DataBits = v;
    ApplyCharacteristics();
}

void TFTD2XXDev::SetFT_StopBits(uint8_t v)
{
    if (v == FFT_StopBits)
        return;
    FFT_StopBits = v;
    ApplyCharacteristics();
}

void TFTD2XXDev::SetFT_Parity(uint8_t v)
{
    if (v == FFT_Parity)
        return;
    FFT_Parity = v;
    ApplyCharacteristics();
}

void TFTD2XXDev::SetFT_FlowControl(uint16_t v)
{
    if (v == FFlowControl)
        return;
    FFlowControl = v;
    ApplyFlow();
}

void TFTD2XXDev::SetFT_FlowXOn(uint8_t v)
{
    if (v == FFLowXOn)
        return;
    FFLowXOn = v;
    ApplyFlow();
}

void TFTD2XXDev::SetFT_FlowXOff(uint8_t v)
{
    if (v == FFlowXOff)
        return;
    FFlowXOff = v;
    ApplyFlow();
}

// The DTR and RTS levels reach the port only in ftFlowDtrDsr mode.
void TFTD2XXDev::SetFT_FlowDTR(bool v)
{
    if (v == FFlowDTR)
        return;
    FFlowDTR = v;
    ApplyFlow();
}

void TFTD2XXDev::SetFT_FlowRTS(bool v)
{
    if (v == FFlowRTS)
        return;
    FFlowRTS = v;
    ApplyFlow();
}

TUSBDeviceClass FTD2XXDeviceClass()
{
    TUSBDeviceClass c;
    c.Name = QStringLiteral("TFTD2XXDev");
    c.VID = TFTD2XXDev::HandledVID;
    c.PID = TFTD2XXDev::HandledPID;
    c.Create = [](TUSBHandler& h, uint16_t vid, uint16_t pid, const QString& serial) -> TUSBDevice* {
        TUSBHandler* hp = &h;
        // Each device asks the handler for its serial's port path at open time, and captures the
        // handler by pointer, so the handler must outlive its devices.
        return new TFTD2XXDev(vid, pid, serial, [hp](const QString& sn) { return hp->PortNameFor(sn); }, h.Timings());
    };
    return c;
}
