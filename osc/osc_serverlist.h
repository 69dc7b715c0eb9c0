/*
 * Implements IOSCServerList with plain inline accessors over its fields; the bounded history and
 * the checked lookups live in the source file. The constructor is protected, and the shown code
 * creates instances only through Make.
 */
#pragma once
// The list of every OSC server, the receivers that see all traffic, the global transmit switch
// and the short history of sent messages.

#include "core/system_intfclasses.h"
#include "osc/intf_osc_server.h"

#include <deque>
#include <vector>

class TOSCServerList : public TKanduObject, public IOSCServerList {
    KANDU_OBJECT("TOSCServerList")
public:
    int OSCServerCount() const override { return int(FOSCServers.size()); }
    IOSCServer* OSCServer(int index) const override;
    int OSCLastMethodsSentCount() const override { return int(FOSCLastMethodsSent.size()); }
    Ref<IOSCMethod> OSCLastMethodsSent(int index) const override;
    bool OSCAllowTx() const override { return FOSCAllowTx; }
    void SetOSCAllowTx(bool allow) override { FOSCAllowTx = allow; }
    TOSCMethodEvent OSCOnMethodSent() const override { return FOnMethodSent; }
    void SetOSCOnMethodSent(TOSCMethodEvent event) override { FOnMethodSent = std::move(event); }
    void OSCSentMethod(const Ref<IOSCMethod>& method, IOSCServer* server) override;
    int ReceiverCount() const override { return int(FOSCReceivers.size()); }
    IOSCMethodReceiver* Receiver(int index) const override;
    void AddServer(IOSCServer* server) override;
    void RemoveServer(IOSCServer* server) override;
    void RemoveServer(int index) override;
    void AddReceiver(IOSCMethodReceiver* receiver) override;
    void RemoveReceiver(IOSCMethodReceiver* receiver) override;

protected:
    TOSCServerList() = default;

private:
    // Not owned: entries stay until removed, even if the server behind them is destroyed.
    std::vector<IOSCServer*> FOSCServers;
    std::vector<IOSCMethodReceiver*> FOSCReceivers;
    // Only stored and reported here; starts true.
    bool FOSCAllowTx = true;
    TOSCMethodEvent FOnMethodSent;
    // Newest first; a deque so the front insert and back trim are cheap.
    std::deque<Ref<IOSCMethod>> FOSCLastMethodsSent;
};
