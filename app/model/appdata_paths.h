#pragma once
// The application-data folders: the per-user and the shared (all users) folder of the system,
// and the company/product folders under them where settings and sample projects live.
//
// PLANDEK_APPDATA and PLANDEK_SHARED_APPDATA, when set and not empty, replace the per-user and
// the shared folder. Otherwise both are the user's generic data folder, as a shared folder
// that programs may write to does not exist here.
//
// The C functions are exported by name from the executables for companion tools. Each writes
// its path as UTF-8 with a terminating NUL into buf (bufSize bytes, NUL included) and returns
// the path's length in bytes without the NUL. When buf is null or too small nothing but an
// empty text (when there is room for one) is written, and the return value is the length to
// allocate for (plus one for the NUL). A path the system cannot give has length 0.

#include <QString>

#include <cstddef>

#if defined(_WIN32)
#define PLANDEK_PATHS_EXPORT __declspec(dllexport)
#else
#define PLANDEK_PATHS_EXPORT __attribute__((visibility("default"), used))
#endif

extern "C" {
PLANDEK_PATHS_EXPORT size_t GetGenericAppDataPath(char* buf, size_t bufSize);
PLANDEK_PATHS_EXPORT size_t GetGenericSharedAppDataPath(char* buf, size_t bufSize);
// The folder company/product under the per-user folder, created with every missing folder
// above it. A null name counts as empty; empty names add no level. A name that is not a single
// folder name ("..", or one holding '/') gives an empty path.
PLANDEK_PATHS_EXPORT size_t GetAppDataPath(const char* company, const char* product, char* buf, size_t bufSize);
// The same under the shared folder.
PLANDEK_PATHS_EXPORT size_t GetSharedAppDataPath(const char* company, const char* product, char* buf,
                                                 size_t bufSize);
// Appends the folder to this process's PATH (":" separated) when it is not listed yet. No empty
// element is ever written (one would put the current folder on the search path). Returns 1 when
// the folder is on PATH afterwards, 0 for an empty folder or one containing ':'.
PLANDEK_PATHS_EXPORT int AddDirToPath(const char* folder);
}

namespace appdata {

// The same for the program's own use; folders end with '/'. created (when given) tells whether
// the folder exists afterwards.
QString GenericAppDataPath();
QString GenericSharedAppDataPath();
QString AppDataPath(const QString& company, const QString& product, bool* created = nullptr);
QString SharedAppDataPath(const QString& company, const QString& product, bool* created = nullptr);
bool AddDirToPath(const QString& folder);

} // namespace appdata
