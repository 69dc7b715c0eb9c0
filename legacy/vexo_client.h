#pragma once
// The program's end of one acknowledged session with an older unit. The steps of
// TLegacySessionCore run from main-thread timers (no thread per unit, nothing busy-waits);
// events are raised from the message timer, one notification per tick, in order. Sending a
// datagram and judging reachability are left to the transport class.

#include "legacy/legacy_session.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QObject;
class QTimer;

enum TVexoDeviceEvent { deNewDevice, deRefresh, deRemovedDevice };

class TVexoClient {
public:
    explicit TVexoClient(const TLegacyTiming& timing = TLegacyTiming());
    virtual ~TVexoClient();
    TVexoClient(const TVexoClient&) = delete;
    TVexoClient& operator=(const TVexoClient&) = delete;

    // Events, always raised on the main thread.
    std::function<void(TVexoClient* Sender)> fOnConnected;
    std::function<void(TVexoClient* Sender)> fOnAfterConnect;
    std::function<void(TVexoClient* Sender, bool AForced)> fOnDisconnected;
    std::function<void(TVexoClient* Sender, const pkt_postCabecera& orden, const QByteArray& data)> fOnPacketSent;
    std::function<void(TVexoClient* Sender, TVexoDeviceEvent AEvent)> fOnDeviceNotify;
    std::function<void(TVexoClient* Sender, const pkt_postCabecera& orden, const QByteArray& data)> fOnPacketReceived;
    std::function<void(TVexoClient* Sender, int64_t num_bytes_enviados, int64_t total_size)> fOnUpdating;
    std::function<void(TVexoClient* Sender, bool& CanDisconect)> fOnBeforeDisconnect;

    // Opens the session (counters reset, notes and datagrams of an earlier session dropped).
    bool Connect();
    bool ConnectWithoutPostCommands() { return Connect(); }
    // A requested close: asks fOnBeforeDisconnect, then sends Disconnect behind what is
    // queued; the session closes once it has gone (or the session is lost meanwhile).
    void Disconnect();
    // Sends Reset; once it has gone the session closes as lost and deRemovedDevice follows.
    // False when the session is closed.
    bool ResetDevice();
    // Closes at once without asking anyone (a pending Disconnect is sent, nothing waited for),
    // raises deRemovedDevice and stops the timers. Concrete clients call it from their
    // destructor while they can still send.
    void Shutdown();

    // An application packet (version 9). Refused while the session is closed or, unless
    // options carries LegacyOptionForce, while the unit's firmware is not current.
    // True when queued.
    bool enviaPkt(pkt_postCabecera& st, uint16_t orden, const QByteArray& data = QByteArray());
    bool enviaPeticionLectura(uint8_t memoria, uint16_t tipoLectura, uint16_t numDatos, uint32_t dir,
                              uint32_t options = 0);
    bool enviaLecturaPaginas(uint32_t dirInicial, uint32_t options = 0);
    // A keep-alive Ping (session packet: never held back by the firmware check).
    bool SendPing();
    // Stores the configuration timestamp (raw image) and sends Set Config with it.
    bool SetTimeStamp(uint64_t image, uint32_t options = 0);

    // A datagram from the unit (the transport checked where it came from).
    void RecibeDatos(const QByteArray& datagram);
    int TxQueueCount() const { return FCore.QueueCount(); }

    virtual bool IsConnected() const { return fConnected; }
    virtual bool CanReachDevice() const = 0;
    virtual uint16_t getLatestVersion() const { return 1; }
    virtual void UpdateFromDiscover(const pkt_respuestaDiscover& ADiscover, const QString& ALogicalAddr);
    // 0 current, 1 update needed, 2 unit newer than this program knows, 3 protocol too old,
    // 4 protocol too new.
    int NotUpdated() const;
    static QString NotUpdatedText(int code);

    uint16_t VProt() const { return fVProt; }
    uint16_t VBoot() const { return fVBoot; }
    uint8_t VDisp() const { return fVDisp; }
    uint8_t VHardware() const { return fVHardware; }
    uint64_t TimeStampRaw() const { return fTimeStamp; }
    double TimeStamp() const { return TimeStampValue(fTimeStamp, fVProt); }
    bool Updating() const { return fUpdating; }

    const TLegacySessionCore& Core() const { return FCore; }
    const TLegacyTiming& Timing() const { return FCore.Timing(); }
    // Notifications waiting for the message timer.
    int PendingNotes() const { return int(fMsgList.size()); }

protected:
    // One datagram to the unit; false when it could not be handed to the network.
    virtual bool SendDatagram(const QByteArray& bytes) = 0;

    uint16_t fVProt = 0;
    uint16_t fVBoot = 0;
    uint8_t fVDisp = 0;
    uint8_t fVHardware = 0;
    uint64_t fTimeStamp = 0;
    bool fUpdating = false;
    bool fConnected = false;

private:
    void CloseSession(bool lost);
    void FinishClose(bool lost);
    void WakeSender();
    void OnSendTimer();
    void OnMessageTimer();
    void DrainReceived();
    void AfterStep();

    TLegacySessionCore FCore;
    std::deque<QByteArray> fRxQueue;
    std::deque<TLegacyNote> fMsgList;
    std::unique_ptr<QObject> FContext; // owns the timers
    QTimer* FSendTimer = nullptr;
    QTimer* FMsgTimer = nullptr;
    bool FRxScheduled = false;
    bool FClosing = false; // a requested close waits for its Disconnect to go
    bool FResetting = false; // a Reset waits to go
    bool FShutDown = false;
};
