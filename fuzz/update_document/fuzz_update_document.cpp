// libFuzzer entry for the update document reader: any input is read or refused without a crash,
// and an accepted document has a version the comparison takes.
#include "app/model/update_check.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TUpdateDocument doc;
    if (!ReadUpdateDocument(bytes, doc))
        return 0;
    bool valid = false;
    CompareVersions(doc.NewVersion, QStringLiteral("2.1.0.1"), &valid);
    if (!valid || IsNewerVersion(doc.NewVersion, doc.NewVersion))
        std::abort();
    return 0;
}
