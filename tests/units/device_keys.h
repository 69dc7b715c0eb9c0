#pragma once
// Reading a device's keys in tests, as text or as a number.

#include "instances/nh_keys.h"

#include <QString>

#include <optional>

// The value under a full key ("Outputs.Gain2.Value"), nullopt for a key the device lacks or
// cannot read.
inline std::optional<TKeyValue> DeviceKeyValue(TKanduObject* device, const QString& fullKey)
{
    const auto tables = DeviceKeyTables(device);
    int t;
    QString k;
    if (!ResolveDeviceKey(tables, fullKey, t, k))
        return std::nullopt;
    return tables[size_t(t)].Table->KeyRead(k);
}

// The value as the command line shows it: numbers to six digits, "true"/"false", text as it
// is; "<none>" for a missing key.
inline QString DeviceKeyText(TKanduObject* device, const QString& fullKey)
{
    const std::optional<TKeyValue> v = DeviceKeyValue(device, fullKey);
    if (!v)
        return QStringLiteral("<none>");
    if (const double* d = std::get_if<double>(&*v))
        return QString::number(*d, 'g', 6);
    if (const bool* b = std::get_if<bool>(&*v))
        return *b ? QStringLiteral("true") : QStringLiteral("false");
    return std::get<QString>(*v);
}
