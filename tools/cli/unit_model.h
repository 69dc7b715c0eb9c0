#pragma once
// plandek-cli unit commands that work through the unit type's device model: pull, push, set
// and watch.

#include "devices/intf_vexo.h"
#include "devices/unit_link.h"
#include "instances/nh_keys.h"
#include "tools/cli/cli.h"

#include <csignal>
#include <optional>

namespace cli::keys {
QString Format(const TKeyValue& v);
std::optional<TKeyValue> Parse(TKeyKind kind, const QString& text);
} // namespace cli::keys

namespace cli::unitmodel {
bool IsModelCommand(const QString& command);
// Runs one of those commands with a unit already identified (type, TXT pairs) on the link.
int Run(const QString& command, TVexoDeviceType type, const Ref<TUnitLink>& link, const TStringsData& info,
        const QString& where, Args& args, const volatile std::sig_atomic_t& interrupted);
} // namespace cli::unitmodel
