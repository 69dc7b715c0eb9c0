#pragma once
// The test processor whose unit is a byte sink: what it sends is kept, decoded, and paced sends
// go out at once.

#include "devices/device_timing.h"
#include "devices/unit_link.h"
#include "models/processor/processor.h"
#include "osc/osc_method.h"
#include "osc/osc_server.h"

#include <vector>

struct TProcessorSink {
    Ref<IOSCServerList> List = NewOSCServerList();
    Ref<IOSCServer> Server;
    Ref<TUnitLink> Link;
    Ref<TKanduObject> Root = CreateTestProcessor();
    TProcessor* Processor = dynamic_cast<TProcessor*>(Root.get());
    std::vector<Ref<IOSCMethod>> Sent;

    TProcessorSink()
    {
        DeviceTiming() = TDeviceTiming().Scaled(0.0);
        Server = CreateOSCServer([l = List] { return l; });
        Server->SetOSCOnSendBytes([this](IOSCServer*, const QByteArray& bytes) {
            OSCDecodePacket(bytes, Sent);
            return true;
        });
        Link = Make<TUnitLink>(Server);
        Processor->Device()->AddHwIntf(Ref<IVexo_Media_Intf>(Link));
    }
    ~TProcessorSink() { DeviceTiming() = TDeviceTiming(); }
    TProcessorSink(const TProcessorSink&) = delete;
    TProcessorSink& operator=(const TProcessorSink&) = delete;
};
