/*
 * Keeps non-owning lists of servers and receivers and a bounded history of sent methods, newest
 * first. Index lookups return null for any index out of range, additions ignore null and
 * duplicates, and removal by pointer erases every match. OSCServerList hands out one shared
 * instance created on first call; NewOSCServerList makes an independent one.
 */
#include "osc/osc_serverlist.h"

#include <algorithm>

IOSCServer* TOSCServerList::OSCServer(int index) const
{
    return index >= 0 && index < int(FOSCServers.size()) ? FOSCServers[size_t(index)] : nullptr;
}

Ref<IOSCMethod> TOSCServerList::OSCLastMethodsSent(int index) const
{
    return index >= 0 && index < int(FOSCLastMethodsSent.size()) ? FOSCLastMethodsSent[size_t(index)] : Ref<IOSCMethod>();
}

void TOSCServerList::OSCSentMethod(const Ref<IOSCMethod>& method, IOSCServer* server)
{
    // Methods without a name are neither recorded nor announced.
    if (!method || method->OSCMethodName().isEmpty())
        return;
    // Trimming before the push keeps the size at OSCSentHistorySize: with a limit of 16 and 16
    // entries, one is dropped, then the new one makes 16 again.
    while (FOSCLastMethodsSent.size() >= size_t(OSCSentHistorySize))
        FOSCLastMethodsSent.pop_back();
    FOSCLastMethodsSent.push_front(method);
    if (FOnMethodSent) {
        // Called through a copy, so the handler may replace FOnMethodSent without affecting this
        // call.
        TOSCMethodEvent event = FOnMethodSent;
        event(server, method);
    }
}

IOSCMethodReceiver* TOSCServerList::Receiver(int index) const
{
    return index >= 0 && index < int(FOSCReceivers.size()) ? FOSCReceivers[size_t(index)] : nullptr;
}

void TOSCServerList::AddServer(IOSCServer* server)
{
    if (server && std::find(FOSCServers.begin(), FOSCServers.end(), server) == FOSCServers.end())
        FOSCServers.push_back(server);
}

void TOSCServerList::RemoveServer(IOSCServer* server)
{
    std::erase(FOSCServers, server);
}

void TOSCServerList::RemoveServer(int index)
{
    if (index >= 0 && index < int(FOSCServers.size()))
        FOSCServers.erase(FOSCServers.begin() + index);
}

void TOSCServerList::AddReceiver(IOSCMethodReceiver* receiver)
{
    if (receiver && std::find(FOSCReceivers.begin(), FOSCReceivers.end(), receiver) == FOSCReceivers.end())
        FOSCReceivers.push_back(receiver);
}

void TOSCServerList::RemoveReceiver(IOSCMethodReceiver* receiver)
{
    std::erase(FOSCReceivers, receiver);
}

Ref<IOSCServerList> OSCServerList()
{
    static Ref<IOSCServerList> list = Ref<IOSCServerList>(Make<TOSCServerList>());
    return list;
}

Ref<IOSCServerList> NewOSCServerList()
{
    return Ref<IOSCServerList>(Make<TOSCServerList>());
}
