#pragma once
// plandek-cli osc SUBCOMMAND: the "osc" topic dispatches to subcommands that any cmd_osc*.cpp
// registers with PLANDEK_OSC_SUBCOMMAND("name", "usage", fn); fn gets the arguments after the
// subcommand's name and returns the exit code (throw cli::UsageError for a usage error).

#include "tools/cli/cli.h"

#include "osc/intf_osc.h"

#include <QByteArrayView>
#include <QStringList>

namespace cli::osc {

struct SubcommandRegistrar {
    SubcommandRegistrar(const char* name, const char* usage, Command run);
};

// One line per message of a packet, bundles flattened in order: "ADDRESS ,TAGS ARG..." with
// strings in the quoted form, blobs in hex and floats in their shortest exact form; only
// arguments that carry data are printed. Returns false when anything of the packet was
// dropped as malformed (the lines of the messages that decoded are still appended).
bool formatPacket(QByteArrayView packet, QStringList& lines);

// ADDRESS TYPETAGS [ARG...] as "osc encode" takes them (tags of "ifsbTFI", blobs in hex) made
// into a message; throws UsageError on bad arguments.
Ref<IOSCMethod> buildMessage(const QStringList& args);

} // namespace cli::osc

#define PLANDEK_OSC_SUBCOMMAND(name, usage, fn) \
    static ::cli::osc::SubcommandRegistrar PLANDEK_CLI_CAT(oscSubcommand_, __LINE__)(name, usage, fn)
