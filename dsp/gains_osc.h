#pragma once
// The OSC commands through which gains travel to and from a unit, and the helpers every block's
// messages share: building a sent message, expanding a received channel wildcard within the
// block's range, and keeping received changes from being sent back.

#include "dsp/gains.h"
#include "osc/intf_osc.h"
#include "osc/intf_osc_server.h"

#include <QStringList>

#include <vector>

namespace OSCGains {
// clang-format off
inline constexpr TOSCMethodFootprint OutSent{"/out*/gain", "TfFF", "Output Gain", "Set output gain level, mute and invert values", "LiveMode;Value;Muted;Inverted", "Live or Edit;Channel's value (in dBs);Mute channel; Invert channel", "oh;m,m,m", "Channel", "Output Channel"};
inline constexpr TOSCMethodFootprint Out{"/out*/gain", "fFF", "Output Gain", "Set output gain level, mute and invert values", "Value;Muted;Inverted", "Channel's value (in dBs);Mute channel; Invert channel", "", "Channel", "Output Channel"};
inline constexpr TOSCMethodFootprint OutMute{"/out*/gain/mute", "T", "Output Gain: Mute", "Mute / Unmute output", "Mute", "Channel's mute status", "", "Channel", "Output Channel"};
inline constexpr TOSCMethodFootprint OutValue{"/out*/gain/value", "f", "Output Gain: Value", "Set output gain value", "Value", "Channel's value (dB)", "", "Channel", "Output Channel"};
inline constexpr TOSCMethodFootprint OutFade{"/out*/gain/fade", "f", "Output Gain: Mute with Fade", "Mute / Unmute channel with fade", "Muted", "Channel's mute status (1 or 0)", "", "Channel", "Output Channel"};
inline constexpr TOSCMethodFootprint OutInc{"/out*/gain/inc", "f", "Output Gain: Increment", "Increment (or decrement) output gain value", "Value", "Increment in dBs (negative for decrement)", "", "Channel", "Output Channel"};
inline constexpr TOSCMethodFootprint InSent{"/in*/gain", "TfFF", "Input Gain", "Set input gain level, mute and invert values", "LiveMode;Value;Muted;Inverted", "Live or Edit;Channel's value (in dBs);Mute channel; Invert channel", "oh;m;m", "Channel", "Input Channel"};
inline constexpr TOSCMethodFootprint In{"/in*/gain", "fFF", "Input Gain", "Set input gain level, mute and invert values", "Value;Muted;Inverted", "Channel's value (in dBs);Mute channel; Invert channel", "", "Channel", "Input Channel"};
inline constexpr TOSCMethodFootprint InMute{"/in*/gain/mute", "T", "Input Gain: Mute", "Mute / Unmute channel", "Mute", "Channel's mute status", "", "Channel", "Input Channel"};
inline constexpr TOSCMethodFootprint InValue{"/in*/gain/value", "f", "Input Gain: Value", "Set channel value", "Value", "Channel's value (dB)", "", "Channel", "Input Channel"};
inline constexpr TOSCMethodFootprint InFade{"/in*/gain/fade", "f", "Input Gain: Mute with Fade", "Mute / Unmute channel with fade", "Muted", "Channel's mute status (1 or 0)", "", "Channel", "Input Channel"};
inline constexpr TOSCMethodFootprint InInc{"/in*/gain/inc", "f", "Input Gain: Increment", "Increment (or decrement) channel's value", "Value", "Increment in dBs (negative for decrement)", "", "Channel", "Input Channel"};
// clang-format on
} // namespace OSCGains

// Switches a server's transmit permission off while received values are applied, and back to
// what it was afterwards, also when applying throws.
class TTxOff {
public:
    explicit TTxOff(IOSCServer* server);
    ~TTxOff();
    TTxOff(const TTxOff&) = delete;
    TTxOff& operator=(const TTxOff&) = delete;

private:
    IOSCServer* FServer;
    bool FOld = true;
};

// A sent message of a descriptor with its wildcards filled in order.
Ref<IOSCMethod> BuildBlockMethod(const TOSCMethodFootprint& footprint, const QStringList& wildcards);
// The decimal text of a channel number as the messages carry it ("-1" for a master); the
// texts of -1..MaxBlockChannels are made once.
QString ChannelNumberText(int number);
// Channel numbers 1..count named by a received wildcard text ("*" is all of them); -1 is kept
// only when allowMaster. Anything else is dropped, however large the range named.
std::vector<int> ReceivedChannels(const QString& wildcard, int count, bool allowMaster);

enum TGainMessage { gmFull, gmValue, gmMute };

// The sent gain message of a channel (-1 the master), live flag true.
Ref<IOSCMethod> BuildOutputGain(const IGains& gains, int index);
Ref<IOSCMethod> BuildInputGain(const IGains& gains, int index);
// Applies a received gain message; non-finite values are ignored.
void ReceiveOutputGain(IGains& gains, IOSCServer* server, const Ref<IOSCMethod>& method, TGainMessage kind);
void ReceiveInputGain(IGains& gains, IOSCServer* server, const Ref<IOSCMethod>& method, TGainMessage kind);
// Registers the three received forms of outputs (inputs) with a receiver.
void AddOutputGainReceivers(IOSCMethodReceiver& receiver, IGains* gains);
void AddInputGainReceivers(IOSCMethodReceiver& receiver, IGains* gains);
