#pragma once
// The project file: every project of the list in one XML document ("Plandek_File"), written
// plain (".pkj") or inside a zip container (".pkf", one deflated entry "Plandek SavedFile.xml").

#include "core/safe_file.h"
#include "core/xml_intf.h"
#include "instances/nh_intf.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QIODevice;

// Every load failure: "Error while opening the file." followed by the cause on a new line.
class EProjectFile : public Exception {
public:
    explicit EProjectFile(const QString& cause);
    const QString& Cause() const { return FCause; }
    static QString Title();

private:
    QString FCause;
};

// Save failures carry the writer's own text.
PLANDEK_DECLARE_EXCEPTION(EProjectSave, Exception);

inline constexpr const char* ProjectEntryName = "Plandek SavedFile.xml";

struct TProjectFileContent {
    QString VersionText;
    TVersion Version;
    std::vector<Ref<IInstance>> Projects;
    // Elements whose "Class" built nothing usable, and their class names.
    int Skipped = 0;
    QStringList SkippedClasses;
    // Cancelled from the progress display: no projects.
    bool Cancelled = false;
};

// The stream loader: parses the XML text and builds the projects, without touching any list.
// Any failure raises EProjectFile.
TProjectFileContent LoadProjectsFromBytes(const QByteArray& xml);
// A zip container when the bytes are one, else plain XML text.
// A zip entry inflating to more than maxInflated bytes is refused.
TProjectFileContent LoadProjectsFromFileBytes(const QByteArray& bytes, qint64 maxInflated = MaxDocumentBytes);
TProjectFileContent ReadProjectFile(const QString& fileName);

// The document of the given projects (UTF-16LE text with BOM). Clears each project's
// Modified first, which lets preset-capable instances capture their state before it is written.
QByteArray BuildProjectDocument(const std::vector<Ref<IInstance>>& projects);
// The zip container holding the document as its one deflated entry.
QByteArray ZipProjectDocument(const QByteArray& xml);
// True for the bytes of a zip archive (local header signature).
bool LooksLikeZip(const QByteArray& bytes);

// Writes the projects atomically: a temporary file in the same folder renamed over the old
// one. ".pkj" files are written as plain XML, every other name as the zip container.
// On failure the old file is left byte for byte, the projects are marked modified again and
// EProjectSave is raised. A document larger than the program reads back (maxDocument bytes)
// is refused the same way: a file that cannot be opened again is no save.
void WriteProjectFile(const QString& fileName, const std::vector<Ref<IInstance>>& projects,
                      qint64 maxDocument = MaxDocumentBytes);

// Where the bytes go inside the temporary file; tests replace it to inject write failures.
using TProjectWriteHook = std::function<void(QIODevice& out, const QByteArray& bytes)>;
TProjectWriteHook& ProjectWriteHook();

// Opening from the program: the file exists and its extension, compared case-sensitively, is
// ".pkj" or ".pkf".
bool IsOpenableProjectFile(const QString& fileName);
// ".pkf" appended unless the name already ends ".pkf" or ".pkj".
QString WithProjectSuffix(const QString& fileName);
