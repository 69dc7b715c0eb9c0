// libFuzzer entry for the settings-file reader and writer: whatever is read, the written text
// reads back to the same entries, writing is stable, and a value never adds an entry.
#include "app/model/ini_file.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TIniFile ini = TIniFile::FromText(bytes);
    const QByteArray once = ini.ToText();
    const TIniFile back = TIniFile::FromText(once);
    if (back.ToText() != once)
        std::abort();
    const auto a = ini.Entries();
    const auto b = back.Entries();
    if (a.size() != b.size())
        std::abort();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Section != b[i].Section || a[i].Key != b[i].Key || a[i].Value != b[i].Value)
            std::abort();

    // The whole input as one value of a new key: exactly one entry more, readable as written.
    const QString value = QString::fromUtf8(bytes);
    ini.WriteString(QStringLiteral("Fuzz"), QStringLiteral("Value"), value);
    const TIniFile withValue = TIniFile::FromText(ini.ToText());
    if (withValue.Entries().size() != a.size() + (back.HasKey(QStringLiteral("Fuzz"), QStringLiteral("Value")) ? 0 : 1))
        std::abort();
    if (withValue.ReadString(QStringLiteral("Fuzz"), QStringLiteral("Value"), QString()) !=
        ini.ReadString(QStringLiteral("Fuzz"), QStringLiteral("Value"), QString()))
        std::abort();
    return 0;
}
