#pragma once
// The device for units that speak OSC: connection handshake, paced plain sends, flow-controlled
// reliable bundles, the general "/osc" commands, the access lock and firmware transfer.

#include "core/wait_helper.h"
#include "devices/device_flow.h"
#include "devices/vexo_device.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

#include <QElapsedTimer>

#include <memory>
#include <variant>

class QTimer;

// The general commands of every OSC unit. "/osc/passSet" has no method name on purpose: the
// history of sent messages records only named ones, and its first argument is the access code.
namespace OSCGeneral {
inline constexpr TOSCMethodFootprint FPort = OSCFPortFootprint;
inline constexpr TOSCMethodFootprint InfoGet{"/osc/info", ""};
inline constexpr TOSCMethodFootprint Info{"/osc/info", "s"};
inline constexpr TOSCMethodFootprint Add{"/osc/add", "i", "Register Listener",
                                         "Listens for changes in the device properties.", "Port",
                                         "Port to listen for the data (or 0 to use \"in\" port)"};
inline constexpr TOSCMethodFootprint Del{"/osc/del", "i", "Unregister Listener",
                                         "Removes a previously registered listener.", "Port",
                                         "Port registered previously (or 0 to use \"in\" port)"};
inline constexpr TOSCMethodFootprint Restart{
    "/osc/restart", "i", "", "", "GratefullRestart",
    "Indicates wheter the reset must be gratefull (set to 1) or forced (set to 0)."};
inline constexpr TOSCMethodFootprint Flow{
    "/osc/flow", "iiTT", "", "", "Current packet ID;Expected packet ID;Renegotiate IDs;Requiered Answer",
    "ID of the sent bundle; ID of the bundle we are expecting;Reset the IDs to the values sent in this "
    "message;Indicates wheter the sender is waiting for the reply or not"};
inline constexpr TOSCMethodFootprint Update{"/osc/update", "fiib", "", "", "Status;NumBytes;Ver_Addr;Data"};
inline constexpr TOSCMethodFootprint Disconnect{"/osc/disconnect", ""};
inline constexpr TOSCMethodFootprint SetInfo{"/osc/setInfo", "ss", "", "", "Name;Group"};
inline constexpr TOSCMethodFootprint SetNetInfo{"/osc/setNetInfo", "iiiiT", "", "",
                                                "Index;IP;SubnetMask;DefaultGateway;IsEnabled"};
inline constexpr TOSCMethodFootprint PassSet{"/osc/passSet", "ii", "", "", "Password;PassFlags"};
inline constexpr TOSCMethodFootprint PassGet{"/osc/passGet", ""};
inline constexpr TOSCMethodFootprint SetOptions{"/osc/setOptions", "i", "", "", "Options"};
inline constexpr TOSCMethodFootprint GetOptions{"/osc/getOptions", ""};
inline constexpr TOSCMethodFootprint SetTimeStamp{"/osc/setTimeStamp", "ii"};
inline constexpr TOSCMethodFootprint Write{"/osc/write", "ib", "", "", "Address;Data"};
inline constexpr TOSCMethodFootprint Read{"/osc/read", "ii", "", "", "Address;Size"};
inline constexpr TOSCMethodFootprint Pause{"/osc/pause", "i", "Pause", "Inserts a pause between OSC commands.",
                                           "Time to pause (ms)", "Time to pause in milliseconds (maximum 1000 ms)."};
} // namespace OSCGeneral

// A message built from a descriptor with its arguments set in order (ints, floats, bools, texts,
// blobs as given).
using TOSCArg = std::variant<int32_t, float, bool, QString, QByteArray>;
Ref<IOSCMethod> BuildOSCMethod(const TOSCMethodFootprint& AFootprint, const std::vector<TOSCArg>& AArgs);

// Texts shown to the user by the device layer go through this slot (a dialog in the program,
// stderr in plandek-cli). Defaults to qWarning.
extern std::function<void(const QString& AText)> DeviceShowMessage;
// Asks a yes/no question; only "yes" (true) acts. Defaults to yes.
extern std::function<bool(const QString& AQuestion)> DeviceConfirm;

struct IOSCDevice {
    static constexpr QUuid IID = guid("{57195DED-F830-4E07-A6F6-ED0CE1B67152}");
    virtual Ref<IOSCServer> OSCServer() const = 0;
    virtual bool Renegotiate() = 0;
    // False when the server did not send (blocked, no connection, loading).
    virtual bool SendMethods(const TOSCMethods& AMethods) = 0;
    virtual void SendReliableMethods(const TOSCMethods& AMethods, TReliableMethodEvent AOnMethodsSent = nullptr) = 0;
    virtual bool IsSendingReliableData() const = 0;

protected:
    ~IOSCDevice() = default;
};

// The result of a firmware update as a whole.
enum TUpdateResult { urUpdated, urNotNeeded, urFailed, urRefused };

class TOSCDevice : public TDevice, public IOSCDevice {
    KANDU_OBJECT("TOSCDevice")
public:
    // IOSCDevice
    Ref<IOSCServer> OSCServer() const override;
    bool Renegotiate() override;
    bool SendMethods(const TOSCMethods& AMethods) override;
    void SendReliableMethods(const TOSCMethods& AMethods, TReliableMethodEvent AOnMethodsSent = nullptr) override;
    bool IsSendingReliableData() const override { return FFlow.Busy(); }

    // IDevice parts that change for OSC units.
    void SetPassword(int32_t ACode, int32_t AFlags) override;
    void Restart() override;
    void Update() override;
    void Synchronize(TSynchronizationOption ASynchOption) override;

    // One update file's transfer; true on error.
    virtual bool SendFirmwareFile(const QByteArray& AData, int32_t AAddressValue, uint16_t AProtVersion);
    // The whole update with its result (Update shows the texts and keeps this).
    TUpdateResult UpdateFirmware();
    TUpdateResult LastUpdateResult() const { return FLastUpdate; }
    // Why the last firmware step failed, for the user.
    QString LastError() const { return FLastError; }

    // Waits (bounded) until a rebooting unit is back: seen by discovery, or answering a
    // renegotiation again. False on timeout or cancel.
    bool WaitForReboot(const TCancelToken* ACancel);

    // The cancel flag of the running long exchange (the progress window or a signal sets it).
    TCancelToken& CancelToken() { return FCancel; }
    IOSCMethodReceiverDefault* MethodsReceiver() const { return FMethodsReceiver; }
    bool Renegotiating() const { return FRenegotiating; }
    // How many lock-flag and option reports the unit has sent.
    uint64_t PasswordReports() const { return FPasswordReports; }
    uint64_t OptionsReports() const { return FOptionsReports; }
    TReliableFlow& Flow() { return FFlow; }
    // Registers a method of the unit's answers; the callback runs with the device kept alive and
    // counts as being inside OSC delivery.
    void AddUnitMethod(const TOSCMethodFootprint& AFootprint, TOSCCallBack ACallback);

    // True while an OSC callback of any device runs: waiting for the unit there cannot work
    // (delivery does not re-enter), so such work is deferred.
    static bool InOSCCallback();

protected:
    TOSCDevice(TKanduObject* AOwner, const TDevInfo& AInfo, Ref<IMsgServer> AMsgServer,
               IOSCMethodReceiverDefault* AReceiver, TOSCMethodConstructor AMethodConstructor);
    ~TOSCDevice() override;
    void BeforeDestruction() override;
    void DoBeginLoad() override;
    void DoEndLoad() override;

    void DoSetOptions(uint32_t AValue) override;
    void DoSetTxAllowed(bool AAllowed) override;
    bool DoGetTxAllowed() const override;
    void NameChanged() override;
    void GroupChanged() override;
    void TimeStampChanged() override;
    void SendRestart() override;
    bool DoConnect() override;
    void DoDisconnect() override;
    void DoAddHwIntf(const Ref<IVexo_Media_Intf>& AIntf) override;
    Ref<TKanduObject> PresetStore() override;

    // Update steps; each true on error.
    virtual bool UpdatePreparation(QString& AText);
    virtual bool UpdateTransfer(int32_t AMemoryState);
    virtual bool UpdateCompletion(QString& AText);

    Ref<IOSCMethod> NewMethod(const TOSCMethodFootprint& AFootprint, const std::vector<TOSCArg>& AArgs) const;
    bool SendPlain(const TOSCMethods& AMethods, bool APaced);
    void DeferredDisconnect();

    TOSCMethodConstructor FOSCMethodConstructor;
    IOSCMethodReceiverDefault* FMethodsReceiver = nullptr;
    Ref<IOSCMethodReceiverDefault> FForeignReceiver; // held only when it is not our member
    bool FRenegotiating = false;
    bool FLoading = false;
    TReliableFlow FFlow;
    std::unique_ptr<QTimer> FTimeOutTimer;
    QElapsedTimer FClock;
    TCancelToken FCancel;
    TCancelToken FTeardown; // cancelled when the device goes away: ends its own waits
    // Waits while reliable bundles are pending and the unit keeps answering: the flow gives a
    // bundle up after its last resend, so a wait without progress for that long ends too.
    TWaitResult WaitFlowIdle(const std::function<bool()>& AStop, const TCancelToken* ACancel);
    TUpdateResult FLastUpdate = urFailed;
    QString FLastError;
    bool FDisconnectQueued = false;
    uint64_t FPasswordReports = 0;
    uint64_t FOptionsReports = 0;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

// Creates an OSC device (the receiver and the method constructor may be none: the device then
// makes its own).
Ref<IDevice> CreateOSCDevice(TKanduObject* AOwner, const TDevInfo& AInfo, Ref<IMsgServer> AMsgServer,
                             TOSCMethodConstructor AMethodConstructor, IOSCMethodReceiverDefault* AReceiver);

// The update files of a device, in sending order, with their checks' tags and address values.
struct TUpdateFileSpec {
    QString FileName;
    int Tag;
    int32_t AddressValue;
};
std::vector<TUpdateFileSpec> UpdateFilesFor(TVexoDeviceType AType, uint8_t AVHardware, const QString& AVAppCurrent);

// The records of an update file, each inside the file: (address, length, data padded to 16).
// False when the layout does not add up to the announced count.
struct TFirmwareRecord {
    uint32_t Address;
    int Length;
    QByteArray Data; // padded to a multiple of 16 bytes
};
bool ParseFirmwareRecords(const QByteArray& AData, uint32_t& ACount, std::vector<TFirmwareRecord>& ARecords);
