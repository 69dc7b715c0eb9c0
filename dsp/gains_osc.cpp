/*
 * Connects the gain-stage block to OSC. It builds outgoing messages that carry one gain's dB
 * value, mute and invert, and it applies received messages to each channel that their address
 * wildcard names. Channel numbers in addresses count from 1, with -1 for the master, so the gain
 * at index k is number k+1. Received changes are applied while TTxOff holds the server's transmit
 * flag off. Output and input gains share the same code and differ only in the footprints passed.
 */
#include "dsp/gains_osc.h"

#include "osc/osc_method.h"

#include <cmath>

TTxOff::TTxOff(IOSCServer* server) : FServer(server)
{
    // With no server there is nothing to save or restore, so the guard does nothing.
    if (FServer) {
        FOld = FServer->AllowTx();
        FServer->SetAllowTx(false);
    }
}

TTxOff::~TTxOff()
{
    // Puts back the flag seen at construction rather than true, so nested guards leave an outer
    // guard's off state in place.
    if (FServer)
        FServer->SetAllowTx(FOld);
}

Ref<IOSCMethod> BuildBlockMethod(const TOSCMethodFootprint& footprint, const QStringList& wildcards)
{
    // Parsing the descriptor texts costs many times the encoding: clone a parsed prototype.
    return OSCMethodFromFootprint(footprint, wildcards);
}

namespace {
// The one-wildcard lists {"-1"} .. {"MaxBlockChannels"}, made once.
const std::vector<QStringList>& channelNumberLists()
{
    // Holds 258 lists, for numbers -1 through 256, stored at index number+1: -1 is at 0 and 3 is
    // at 4.
    static const std::vector<QStringList> lists = [] {
        std::vector<QStringList> t;
        for (int n = -1; n <= MaxBlockChannels; ++n)
            t.push_back(QStringList{QString::number(n)});
        return t;
    }();
    return lists;
}
} // namespace

QString ChannelNumberText(int number)
{
    if (number >= -1 && number <= MaxBlockChannels)
        return channelNumberLists()[size_t(number + 1)].front();
    return QString::number(number);
}

std::vector<int> ReceivedChannels(const QString& wildcard, int count, bool allowMaster)
{
    std::vector<int> out;
    // A bare "*" stands for channels 1..count and never includes the master.
    if (wildcard == QLatin1String("*")) {
        for (int k = 1; k <= count; ++k)
            out.push_back(k);
        return out;
    }
    // Parsed with the range clipped first, so "[1-2000000000]" costs no more than "*".
    for (int k : OSCParseIndexList(wildcard, allowMaster ? -1 : 1, count, ilReceived))
        if (k >= 1 || (k == -1 && allowMaster))
            out.push_back(k);
    return out;
}

namespace {

Ref<IOSCMethod> buildGain(const TOSCMethodFootprint& f, const IGains& gains, int index)
{
    const IGain* g = index == -1 ? gains.GetMaster() : gains.getChannels(index);
    if (!g)
        return {};
    // Index 0 is sent as "1", and the master as "-1".
    const int number = index == -1 ? -1 : index + 1;
    // The method object itself: its parameters are filled without counted references.
    QStringList other;
    // Numbers beyond the cached range get a one-off list made for this call.
    if (number > MaxBlockChannels)
        other = QStringList{ChannelNumberText(number)};
    Ref<TOSCMethod> m =
        OSCMethodObjectFromFootprint(f, number <= MaxBlockChannels ? channelNumberLists()[size_t(number + 1)] : other);
    // The parameter order is a true flag, then dB, mute and invert.
    m->Parameter(0)->SetAsBool(true);
    m->Parameter(1)->SetAsFloat(g->GetValueDB());
    m->Parameter(2)->SetAsBool(g->GetMute());
    m->Parameter(3)->SetAsBool(g->GetInvert());
    return Ref<IOSCMethod>(m);
}

void receiveGain(const TOSCMethodFootprint& f, IGains& gains, IOSCServer* server, const Ref<IOSCMethod>& method,
                 TGainMessage kind)
{
    if (!method)
        return;
    const int n = method->OSCParameterCount();
    // A full message needs value, mute and invert; value and mute messages need only their first
    // parameter.
    if ((kind == gmFull && n < 3) || n < 1)
        return;
    const float value = kind == gmMute ? 0.0f : method->OSCParameters(0)->AsFloat();
    // A non-finite value, including -inf, rejects the whole message before any gain changes.
    if (kind != gmMute && !std::isfinite(value))
        return;
    // Covers the whole loop, so every setter below runs with transmission off.
    TTxOff off(server);
    for (int k : ReceivedChannels(method->getNameParametersRx(f, 0), gains.GetNChannels(), gains.GetHasMaster())) {
        IGain* g = k == -1 ? gains.GetMaster() : gains.getChannels(k - 1);
        // Skips numbers that name no gain, for example when the channel count shrank.
        if (!g)
            continue;
        switch (kind) {
        case gmFull:
            g->SetValueDB(value);
            g->SetMute(method->OSCParameters(1)->AsBool());
            g->SetInvert(method->OSCParameters(2)->AsBool());
            break;
        case gmValue:
            g->SetValueDB(value);
            break;
        case gmMute:
            g->SetMute(method->OSCParameters(0)->AsBool());
            break;
        }
    }
}

} // namespace

Ref<IOSCMethod> BuildOutputGain(const IGains& gains, int index)
{
    return buildGain(OSCGains::OutSent, gains, index);
}

Ref<IOSCMethod> BuildInputGain(const IGains& gains, int index)
{
    return buildGain(OSCGains::InSent, gains, index);
}

void ReceiveOutputGain(IGains& gains, IOSCServer* server, const Ref<IOSCMethod>& method, TGainMessage kind)
{
    receiveGain(OSCGains::Out, gains, server, method, kind);
}

void ReceiveInputGain(IGains& gains, IOSCServer* server, const Ref<IOSCMethod>& method, TGainMessage kind)
{
    receiveGain(OSCGains::In, gains, server, method, kind);
}

void AddOutputGainReceivers(IOSCMethodReceiver& receiver, IGains* gains)
{
    // The lambdas keep the raw gains pointer, so the gains must outlive these registrations.
    receiver.AddOSCMethod(OSCGains::Out, [gains](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveOutputGain(*gains, s, m, gmFull); });
    receiver.AddOSCMethod(OSCGains::OutValue, [gains](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveOutputGain(*gains, s, m, gmValue); });
    receiver.AddOSCMethod(OSCGains::OutMute, [gains](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveOutputGain(*gains, s, m, gmMute); });
}

void AddInputGainReceivers(IOSCMethodReceiver& receiver, IGains* gains)
{
    receiver.AddOSCMethod(OSCGains::In, [gains](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveInputGain(*gains, s, m, gmFull); });
    receiver.AddOSCMethod(OSCGains::InValue, [gains](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveInputGain(*gains, s, m, gmValue); });
    receiver.AddOSCMethod(OSCGains::InMute, [gains](IOSCServer* s, const Ref<IOSCMethod>& m) { ReceiveInputGain(*gains, s, m, gmMute); });
}
