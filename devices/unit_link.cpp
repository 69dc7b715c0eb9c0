/*
 * Makes a UDP OSC server aimed at a unit; it answers none without a UDP interface or a listening
 * local port.
 */
#include "devices/unit_link.h"

Ref<IOSCServer> NewUnitUDPServer(const QString& AIP, quint16 APort, quint16 ALocalPort)
{
    Ref<IOSCServer> server = CreateOSCServer_UDP();
    Ref<IOSCServer_UDP> udp = Supports<IOSCServer_UDP>(server);
    if (!udp)
        return nullptr;
    udp->SetConnection(ALocalPort, APort, AIP);
    if (!udp->Listening())
        return nullptr;
    return server;
}
