// libFuzzer entry for the translation file loader: any input loads or fails with a message; a
// loaded file is written and read back to the same tables (so a saved file always loads).
#include "app/model/localizer3.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TTranslationManager m;
    try {
        m.LoadFromBytes(bytes);
    } catch (const ETranslationError&) {
        if (m.GetLanguagesCount() != 0 || m.FormsCount() != 0 || m.ResourceStrings().Count() != 0)
            std::abort(); // a failed load leaves nothing behind
        return 0;
    }
    const QByteArray once = m.SaveToBytes();
    TTranslationManager back;
    try {
        back.LoadFromBytes(once);
    } catch (const ETranslationError&) {
        std::abort();
    }
    if (back.SaveToBytes() != once)
        std::abort();
    return 0;
}
