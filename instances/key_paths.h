#pragma once
// Full-key path helpers shared by the key lookups and the journal's writes.

#include <QString>

namespace keys {
// Whether fullKey names a key under path ("<path>.<key>").
bool UnderPath(const QString& fullKey, const QString& path);
// The key after "<path>." (fullKey must be under path). Repeated keys are cut once.
QString KeyAfterPath(const QString& fullKey, const QString& path);
} // namespace keys
