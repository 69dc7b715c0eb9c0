// Feeds arbitrary bytes to the project-file loader (zip container or plain XML). Any input
// must end in projects or in the loader's error, never in a crash or a hang.
#include "app/model/device_types.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project_file.h"
#include "fuzz/fuzz_budget.h"

#include <cstddef>
#include <cstdint>

namespace {
// Far below the program's own limit, so that a run explores inflation bombs instead of
// spending its memory budget on one.
constexpr qint64 MaxInflatedBytes = qint64(8) << 20;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    AddFuzzBudgets(argc, argv, {"-rss_limit_mb=1024", "-timeout=10", "-max_len=65536"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool registered = [] {
        RegisterTestDeviceTypes();
        return true;
    }();
    (void)registered;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        TProjectFileContent content = LoadProjectsFromFileBytes(bytes, MaxInflatedBytes);
        // What loaded must save again.
        if (!content.Projects.empty())
            (void)BuildProjectDocument(content.Projects);
    } catch (const EProjectFile&) {
    }
    return 0;
}
