#pragma once
// A device on a byte-sink server: what the device sends is decoded and kept, and a scripted
// unit may answer (answers are delivered from the event loop, as a socket's would be).

#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "devices/vexo_oscdevice.h"
#include "osc/osc_method.h"
#include "osc/osc_server.h"

#include <QTimer>

#include <functional>
#include <vector>

struct TSentPacket {
    QByteArray Bytes;
    std::vector<Ref<IOSCMethod>> Messages;
    bool Bundle = false;
    qint64 AtNs = 0; // the paced-send clock when it went out
};

inline QString Addr(const Ref<IOSCMethod>& m)
{
    return QString::fromLatin1(m->OSCMethodAddress());
}

inline QByteArray AnswerBytes(const TOSCMethodFootprint& f, const std::vector<TOSCArg>& args)
{
    return BuildOSCMethod(f, args)->AsOSCBytes();
}

struct TUnitHarness {
    Ref<IOSCServerList> List = NewOSCServerList();
    Ref<IOSCServer> Server;
    Ref<TUnitLink> Link;
    Ref<TOSCDevice> Device;
    std::vector<TSentPacket> Sent;
    bool SinkUp = true;
    // Called with each sent packet; returns the packets the unit answers with.
    std::function<std::vector<QByteArray>(const TSentPacket&)> Unit;
    // The clock of paced sends. By default every reading moves it on by a second, so pacing
    // never holds a send back and the protocol tests see each send at once; pacing tests set
    // ClockStepNs to 0 and move ClockNs themselves.
    qint64 ClockNs = 1'000'000'000;
    qint64 ClockStepNs = 1'000'000'000;

    TUnitHarness()
    {
        DeviceTiming() = TDeviceTiming().Scaled(0.02);
        OSCServerTimings().NowNs = [this] { return ClockNs += ClockStepNs; };
        Server = CreateOSCServer([l = List] { return l; });
        Server->SetOSCOnSendBytes([this](IOSCServer*, const QByteArray& bytes) {
            if (!SinkUp)
                return false;
            TSentPacket p;
            p.Bytes = bytes;
            p.Bundle = bytes.startsWith("#bundle");
            p.AtNs = ClockNs;
            OSCDecodePacket(bytes, p.Messages);
            Sent.push_back(p);
            if (Unit) {
                Ref<IOSCServer> s = Server;
                for (const QByteArray& answer : Unit(p))
                    QTimer::singleShot(0, [s, answer] { s->OSCReceiveBytes(answer); });
            }
            return true;
        });
        Link = Make<TUnitLink>(Server);
        TDevInfo info;
        info.Name = QStringLiteral("Test unit");
        info.DevType = 9;
        Device = Make<TOSCDevice>(static_cast<TKanduObject*>(nullptr), info, Ref<IMsgServer>(),
                                  static_cast<IOSCMethodReceiverDefault*>(nullptr), TOSCMethodConstructor());
        Device->AddHwIntf(Ref<IVexo_Media_Intf>(Link));
    }
    ~TUnitHarness()
    {
        Unit = nullptr;
        Device = nullptr;
        Link = nullptr;
        Server = nullptr;
        DeviceTiming() = TDeviceTiming();
        OSCServerTimings().NowNs = {};
    }

    // A unit that answers renegotiations and acknowledges every numbered bundle.
    void AnswerEverything()
    {
        Unit = [](const TSentPacket& p) -> std::vector<QByteArray> {
            if (p.Messages.empty() || Addr(p.Messages[0]) != QLatin1String("/osc/flow"))
                return {};
            const Ref<IOSCMethod>& f = p.Messages[0];
            const int n = f->OSCParameters(0)->AsInt();
            return {AnswerBytes(OSCGeneral::Flow, {int32_t(0), int32_t(n + 1), false, false})};
        };
    }

    // Every sent message, in order.
    std::vector<Ref<IOSCMethod>> AllSent() const
    {
        std::vector<Ref<IOSCMethod>> out;
        for (const TSentPacket& p : Sent)
            for (const Ref<IOSCMethod>& m : p.Messages)
                out.push_back(m);
        return out;
    }
    // Every sent message with that address, in order.
    std::vector<Ref<IOSCMethod>> SentTo(const char* address) const
    {
        std::vector<Ref<IOSCMethod>> out;
        for (const TSentPacket& p : Sent)
            for (const Ref<IOSCMethod>& m : p.Messages)
                if (Addr(m) == QLatin1String(address))
                    out.push_back(m);
        return out;
    }
    // Packet numbers of the reliable bundles sent, in order (resends repeat).
    std::vector<int> BundleNumbers() const
    {
        std::vector<int> out;
        for (const TSentPacket& p : Sent)
            if (p.Bundle && !p.Messages.empty() && Addr(p.Messages[0]) == QLatin1String("/osc/flow"))
                out.push_back(p.Messages[0]->OSCParameters(0)->AsInt());
        return out;
    }
};
