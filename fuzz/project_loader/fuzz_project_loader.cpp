// Feeds arbitrary bytes to the project-file loader (zip container or plain XML). Any input
// must end in projects or in the loader's error, never in a crash or a hang.
#include "app/model/device_types.h"
#include "tools/testtypes/test_device_types.h"
#include "app/model/project_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool registered = [] {
        RegisterTestDeviceTypes();
        return true;
    }();
    (void)registered;
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        TProjectFileContent content = LoadProjectsFromFileBytes(bytes);
        // What loaded must save again.
        if (!content.Projects.empty())
            (void)BuildProjectDocument(content.Projects);
    } catch (const EProjectFile&) {
    }
    return 0;
}
