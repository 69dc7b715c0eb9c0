#pragma once
// USB units: the device objects that carry bytes to and from a unit, the registry of attached
// devices with arrival and removal notices, and the platform interface that lists them.

#include "core/system_intfclasses.h"
#include "osc/serial_frame.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TUSBDevice;
class TUSBHandler;

// Read callback: all bytes received and not yet consumed; the callback sets DataRead to the
// number of bytes it consumed (one frame per call).
using TUSBReadData = std::function<void(TUSBDevice* Sender, const char* Data, qsizetype Size, qsizetype& DataRead)>;

struct TUSBDeviceInfo {
    uint16_t VID = 0;
    uint16_t PID = 0;
    QString SerialNumber;
    TUSBDevice* Device = nullptr; // owned by the registry; none when it could not be opened
};

// Actions of USBDeviceChange.
enum : int { usbArrived = 0, usbRemoved = 1 };

struct IUSBListener {
    static constexpr QUuid IID = guid("{F7BBEB91-9AF9-4F64-8991-C0A9B7DDBF42}");
    virtual void USBDeviceChange(int Action, const TUSBDeviceInfo& Info) = 0;

protected:
    ~IUSBListener() = default;
};

// Base class of USB device objects. Received bytes go through a frame scanner, so the read
// callback is called once per complete frame and never sees stray bytes in front of one.
class TUSBDevice : public QObject {
public:
    TUSBDevice(uint16_t AVID, uint16_t APID, const QString& ASerialNumber);
    ~TUSBDevice() override;

    uint16_t VID() const { return FVID; }
    uint16_t PID() const { return FPID; }
    QString SerialNumber() const { return FSerialNumber; }
    TUSBReadData OnReadData() const { return FOnReadData; }
    void SetOnReadData(TUSBReadData cb);

    // The bridge is gone (unplugged): forget it without further I/O.
    virtual void DeviceGone() {}
    // Writes bytes to the unit; true when the link accepted all of them.
    virtual bool WriteData(const char* ABuffer, qsizetype ADataCount);
    bool WriteBytes(const QByteArray& bytes) { return WriteData(bytes.constData(), bytes.size()); }
    virtual bool IsOpened() const { return false; }
    // Opening goes on in the background (retries); OnOpenFinished tells when it ends.
    virtual bool IsOpening() const { return false; }
    std::function<void(bool opened)> OnOpenFinished;

    // Bytes just received from the link: buffered and handed to the read callback frame by frame.
    void DataReceived(const char* data, qsizetype size);
    const TSerialFrameScanner& ReadBuffer() const { return FDataRead; }

protected:
    uint16_t FVID;
    uint16_t FPID;
    QString FSerialNumber;
    TUSBReadData FOnReadData;
    TSerialFrameScanner FDataRead;
};

// A class of USB devices: the vendor and product id it handles and how to create one.
struct TUSBDeviceClass {
    QString Name;
    uint16_t VID = 0;
    uint16_t PID = 0;
    std::function<TUSBDevice*(TUSBHandler& handler, uint16_t vid, uint16_t pid, const QString& serial)> Create;
};

// A USB serial port the platform reports.
struct TUSBPortInfo {
    uint16_t VID = 0;
    uint16_t PID = 0;
    QString SerialNumber;
    QString PortName; // system location, e.g. /dev/ttyUSB0
};

// The operating-system side: which USB serial devices are present.
struct IUSBPlatform {
    virtual ~IUSBPlatform() = default;
    virtual QList<TUSBPortInfo> Ports() = 0;
};

// QSerialPortInfo's list of ports with USB ids.
std::unique_ptr<IUSBPlatform> NewSerialPortPlatform();

// A platform whose list the caller sets (tests, or a bridge pointed at a given tty).
class TStaticUSBPlatform : public IUSBPlatform {
public:
    QList<TUSBPortInfo> Ports() override { return FPorts; }
    void SetPorts(QList<TUSBPortInfo> ports) { FPorts = std::move(ports); }
    void Add(const TUSBPortInfo& p) { FPorts.append(p); }
    void Remove(const QString& serial);

private:
    QList<TUSBPortInfo> FPorts;
};

struct TUSBTimings {
    int PollMs = 1000;        // platform polling for arrivals and removals
    int OpenRetryMs = 100;    // between opening attempts
    int OpenPeriodMs = 5000;  // how long opening is retried
};

// The registry of attached USB devices, by (vendor, product) pair and serial number. Main thread.
class TUSBHandler {
public:
    explicit TUSBHandler(std::unique_ptr<IUSBPlatform> platform = nullptr, TUSBTimings timings = {});
    virtual ~TUSBHandler();
    TUSBHandler(const TUSBHandler&) = delete;
    TUSBHandler& operator=(const TUSBHandler&) = delete;

    // Reads the platform's list and reports what arrived or went since the last call.
    void EnumerateDevices();
    // Polls the platform every PollMs on the main thread.
    void StartPolling();
    void StopPolling();

    virtual void DeviceArrived(uint16_t VID, uint16_t PID, const QString& SerialNumber);
    virtual void DeviceRemoved(uint16_t VID, uint16_t PID, const QString& SerialNumber);

    void RegisterUSBListener(uint16_t VID, uint16_t PID, IUSBListener* AListener);
    void UnregisterUSBListener(IUSBListener* AListener);
    void RegisterUSBDeviceClass(const TUSBDeviceClass& cls);

    // The opened device at a flat index over all pairs and their devices, or none.
    TUSBDevice* getUSBDevices(int Index) const;
    int USBDeviceCount() const;
    // The opened device of the first entry with that serial number, or none.
    TUSBDevice* getUSBDevicesSN(const QString& SerialNumber) const;
    // Creates a device through the first class for the pair; none without one or when it
    // neither opened nor is still opening.
    TUSBDevice* CreateFromUSB(uint16_t AVID, uint16_t APID, const QString& ASerialNumber);

    // Where the platform last saw that serial number; empty when absent.
    QString PortNameFor(const QString& SerialNumber);
    IUSBPlatform* Platform() const { return FPlatform.get(); }
    const TUSBTimings& Timings() const { return FTimings; }
    int PairCount() const { return int(FPairs.size()); }
    bool HasPair(uint16_t VID, uint16_t PID) const { return FPairs.count(PairKey(VID, PID)) != 0; }

private:
    struct TEntry {
        TUSBDeviceInfo Info;
        TUSBDevice* Pending = nullptr; // created, still opening
    };
    struct TPairInfo {
        uint16_t VID = 0, PID = 0;
        std::vector<IUSBListener*> Listeners;
        std::map<QString, TEntry> DevicesInfo;
    };
    static uint32_t PairKey(uint16_t VID, uint16_t PID) { return uint32_t(PID) * 65536u + VID; }
    TPairInfo& Pair(uint16_t VID, uint16_t PID);
    void Notify(uint16_t VID, uint16_t PID, int action, const TUSBDeviceInfo& info);
    void FreeDevice(TUSBDevice* d);
    void StartDevice(TPairInfo& pair, TEntry& entry);
    void OpenFinished(uint32_t key, const QString& serial, TUSBDevice* dev, bool opened);
    void DropPairIfEmpty(uint32_t key);

    std::unique_ptr<IUSBPlatform> FPlatform;
    TUSBTimings FTimings;
    std::map<uint32_t, TPairInfo> FPairs;
    std::vector<TUSBDeviceClass> FClasses;
    QList<TUSBPortInfo> FLastPorts;
    std::unique_ptr<QTimer> FPollTimer;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// The program's registry: created on first use with the serial-port platform and the FTDI
// class, polling once a second.
TUSBHandler& USBHandler();
// Replaces the program's registry (tests); returns the previous one.
std::unique_ptr<TUSBHandler> SetUSBHandler(std::unique_ptr<TUSBHandler> handler);

// Shows a message to the user; the application installs its own display.
using TUSBMessageSink = std::function<void(const QString&)>;
void SetUSBMessageSink(TUSBMessageSink sink);
void USBShowMessage(const QString& text);
