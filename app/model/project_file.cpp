/*
 * Reads and writes the project file. Loading takes the file's bytes, inflates the one named entry
 * when they begin with a zip signature, parses the XML, checks "Projects" and "File_Info" and
 * builds one instance per counted project element through the registered XML constructors. Saving
 * clears each project's Modified, builds the document, zips it unless the name ends ".pkj" and
 * hands it to an atomic file write; any failure marks the projects modified again. libzip is
 * loaded on first use, and both archive routines check that it loaded before calling into it.
 */
#include "app/model/project_file.h"

#include "app/model/project.h"
#include "core/progress_manager.h"
#include "core/resstrings.h"
#include "core/run_time_library.h"
#include "core/safe_file.h"
#include "core/versioning.h"
#include "instances/nh_instance.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <memory>

// The message is the title, a newline and the cause; Cause() returns the cause alone.
EProjectFile::EProjectFile(const QString& cause) : Exception(Title() + QLatin1Char('\n') + cause), FCause(cause) {}

QString EProjectFile::Title()
{
    return rs("Error while opening the file.");
}

namespace {

// libzip and the crypto library it brings cost every start of the program a few milliseconds of
// loading and relocating; they are loaded with the first archive read or written.
#define PLANDEK_ZIP_FUNCTIONS(X) \
    X(zip_close) \
    X(zip_discard) \
    X(zip_error_fini) \
    X(zip_error_init) \
    X(zip_error_strerror) \
    X(zip_fclose) \
    X(zip_file_add) \
    X(zip_file_strerror) \
    X(zip_fopen_index) \
    X(zip_fread) \
    X(zip_name_locate) \
    X(zip_open_from_source) \
    X(zip_set_file_compression) \
    X(zip_source_buffer) \
    X(zip_source_buffer_create) \
    X(zip_source_close) \
    X(zip_source_free) \
    X(zip_source_keep) \
    X(zip_source_open) \
    X(zip_source_read) \
    X(zip_source_stat) \
    X(zip_stat_index) \
    X(zip_stat_init) \
    X(zip_strerror)

// One function pointer per listed libzip name, each null until resolved.
struct TZipApi {
#define PLANDEK_ZIP_MEMBER(f) decltype(&::f) f = nullptr;
    PLANDEK_ZIP_FUNCTIONS(PLANDEK_ZIP_MEMBER)
#undef PLANDEK_ZIP_MEMBER
    QString Error; // why it is not there (empty when loaded)
};

const TZipApi& loadZip()
{
    // Built once, on the first call; a failed load is kept as well, so later calls report the same
    // Error without trying again.
    static const TZipApi api = [] {
        TZipApi a;
        TRunTimeLibrary lib(QStringLiteral(PLANDEK_ZIP_SONAME));
// Each member is filled by looking up the symbol of the same name.
#define PLANDEK_ZIP_RESOLVE(f) lib.Resolve(#f, a.f);
        PLANDEK_ZIP_FUNCTIONS(PLANDEK_ZIP_RESOLVE)
#undef PLANDEK_ZIP_RESOLVE
        a.Error = lib.Error();
        return a;
    }();
    return api;
}

// The loaded library; the archive functions below run only once zipMissing() is empty.
const TZipApi& zipApi() { return loadZip(); }

// Empty when the library loaded; any other text is the reason it did not.
QString zipMissing() { return loadZip().Error; }

} // namespace

namespace {

// A missing child aborts the load with an EProjectFile naming the element.
Ref<IXMLNode> requireChild(const Ref<IXMLNode>& node, const QString& name)
{
    Ref<IXMLNode> c = node->Child(name);
    if (!c)
        throw EProjectFile(rs("The element \"%1\" is missing.").arg(name));
    return c;
}

// Discards rather than closes: the archive is only read, so nothing is written back.
struct ZipCloser {
    void operator()(zip_t* z) const
    {
        if (z)
            zipApi().zip_discard(z);
    }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const
    {
        if (f)
            zipApi().zip_fclose(f);
    }
};

QByteArray readZipEntry(const QByteArray& bytes, qint64 maxInflated)
{
    if (const QString missing = zipMissing(); !missing.isEmpty())
        throw EProjectFile(rs("The zip archive cannot be read.") + QLatin1Char(' ') + missing);
    zip_error_t error;
    zipApi().zip_error_init(&error);
    // The source reads the caller's bytes in place (freep 0), so bytes must outlive the archive,
    // which it does since both live only inside this call.
    zip_source_t* src = zipApi().zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
    if (!src) {
        zipApi().zip_error_fini(&error);
        throw EProjectFile(rs("The zip archive cannot be read."));
    }
    // On success the archive takes over src; on failure src is still ours and is freed below
    // before throwing.
    std::unique_ptr<zip_t, ZipCloser> archive(zipApi().zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        QString text = QString::fromUtf8(zipApi().zip_error_strerror(&error));
        zipApi().zip_source_free(src);
        zipApi().zip_error_fini(&error);
        throw EProjectFile(rs("Damaged zip archive: %1").arg(text));
    }
    zipApi().zip_error_fini(&error);
    // The entry is looked up by its exact name; a missing one is a load error, not an empty
    // document.
    zip_int64_t index = zipApi().zip_name_locate(archive.get(), ProjectEntryName, 0);
    if (index < 0)
        throw EProjectFile(rs("The archive has no entry \"%1\".").arg(QLatin1String(ProjectEntryName)));
    // The size the archive declares is refused up front when too large; what really inflates
    // is capped as well, since the declaration may lie.
    const QString tooLarge = rs("The entry \"%1\" inflates to more than the %2 MB a project file may hold.")
                                 .arg(QLatin1String(ProjectEntryName))
                                 .arg(double(maxInflated) / (1024 * 1024));
    zip_stat_t st;
    zipApi().zip_stat_init(&st);
    // When the stat fails or gives no size, this early refusal is skipped and only the cap in the
    // read loop applies.
    if (zipApi().zip_stat_index(archive.get(), zip_uint64_t(index), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > zip_uint64_t(maxInflated))
        throw EProjectFile(tooLarge);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zipApi().zip_fopen_index(archive.get(), zip_uint64_t(index), 0));
    if (!file)
        throw EProjectFile(rs("The entry \"%1\" cannot be read: %2")
                               .arg(QLatin1String(ProjectEntryName), QString::fromUtf8(zipApi().zip_strerror(archive.get()))));
    // Grown by what really decompresses, never from the size the archive claims.
    QByteArray out;
    // Reads in 64 KiB chunks.
    char buffer[65536];
    for (;;) {
        zip_int64_t n = zipApi().zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            throw EProjectFile(rs("The entry \"%1\" is damaged: %2")
                                   .arg(QLatin1String(ProjectEntryName), QString::fromUtf8(zipApi().zip_file_strerror(file.get()))));
        if (n == 0)
            break;
        // Checked before appending, so out never exceeds maxInflated: with a cap of 100, 90 bytes
        // read and a 20-byte chunk, the load fails.
        if (out.size() + n > maxInflated)
            throw EProjectFile(tooLarge);
        out.append(buffer, qsizetype(n));
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Loading

TProjectFileContent LoadProjectsFromBytes(const QByteArray& xml)
{
    // The XML constructors must exist before CreateObjectFromXML runs.
    RegisterProjectClasses();
    TProjectFileContent content;
    try {
        // Collects the skips reported through TLoadSkipCounter::Skipped while this load runs; they
        // are read out at the end.
        TLoadSkipCounter skipped;
        Ref<IXMLNode> root = NewXMLNode();
        root->LoadFromBytes(xml);
        Ref<IXMLNode> projects = requireChild(root, QStringLiteral("Projects"));
        Ref<IXMLNode> info = requireChild(root, QStringLiteral("File_Info"));
        Ref<IXMLAttribute> version = info->Attribute(QStringLiteral("Version"));
        // A missing Version attribute gives empty text, which is still passed to SplitVersion.
        content.VersionText = version ? version->AsStr() : QString();
        content.Version = SplitVersion(content.VersionText);
        // Negative counts and counts above the child count are refused; a smaller count is
        // accepted and the extra children are never read, e.g. a count of 3 with 5 children reads
        // children 0 to 2.
        int n = CountAttribute(projects, QStringLiteral("ProjectsCount"));
        if (n < 0)
            throw EProjectFile(rs("Invalid project count %1.").arg(n));
        if (n > projects->ChildCount())
            throw EProjectFile(rs("The file names %1 projects but holds %2.").arg(n).arg(projects->ChildCount()));
        bool interrupted = false;
        // One progress step per project; cancelling only sets interrupted, and the loop stops
        // before the next element.
        TTicketHolder ticket(ProgressManager().getTicket(n, [&interrupted] { interrupted = true; },
                                                         rs("Loading projects file")));
        for (int i = 0; i < n && !interrupted; ++i) {
            Ref<IXMLNode> e = projects->Child(i);
            if (!e)
                throw EProjectFile(rs("Project %1 is missing.").arg(i));
            // A constructed object that is not an instance is counted as skipped under its "Class"
            // attribute, empty when the attribute is absent.
            Ref<TKanduObject> obj = CreateObjectFromXML(e, content.Version);
            Ref<IInstance> inst = Supports<IInstance>(obj);
            if (!inst) {
                Ref<IXMLAttribute> cls = e->Attribute(QStringLiteral("Class"));
                TLoadSkipCounter::Skipped(cls ? cls->AsStr() : QString());
            } else {
                content.Projects.push_back(inst);
            }
            // No progress step is taken once the load was cancelled.
            if (!interrupted)
                ticket.Inc();
        }
        // A cancelled load yields no projects at all.
        if (interrupted) {
            content.Projects.clear();
            content.Cancelled = true;
        }
        content.Skipped = skipped.Count();
        content.SkippedClasses = skipped.Classes();
    } catch (const EProjectFile&) {
        throw;
    } catch (const Exception& e) {
        throw EProjectFile(e.Message());
    } catch (const std::exception& e) {
        throw EProjectFile(QString::fromUtf8(e.what()));
    }
    return content;
}

bool LooksLikeZip(const QByteArray& bytes)
{
    // Matches the zip local file header signature, or the end record that begins an archive with
    // no entries.
    return bytes.startsWith(QByteArrayLiteral("PK\x03\x04")) || bytes.startsWith(QByteArrayLiteral("PK\x05\x06"));
}

TProjectFileContent LoadProjectsFromFileBytes(const QByteArray& bytes, qint64 maxInflated)
{
    // Only a zip entry is held to maxInflated; plain bytes go straight to the parser.
    if (LooksLikeZip(bytes))
        return LoadProjectsFromBytes(ProjectDocumentFromZip(bytes, maxInflated));
    return LoadProjectsFromBytes(bytes);
}

QByteArray ProjectDocumentFromZip(const QByteArray& bytes, qint64 maxInflated)
{
    return readZipEntry(bytes, maxInflated);
}

TProjectFileContent ReadProjectFile(const QString& fileName)
{
    // The read itself is capped at MaxDocumentBytes; a failure reports the file name and the
    // reader's cause.
    TReadFileResult r = ReadRegularFile(fileName, MaxDocumentBytes);
    if (!r.Ok)
        throw EProjectFile(rs("Cannot open \"%1\": %2").arg(fileName, r.Cause));
    return LoadProjectsFromFileBytes(r.Bytes);
}

// ---------------------------------------------------------------------------------------------
// Saving

QByteArray BuildProjectDocument(const std::vector<Ref<IInstance>>& projects)
{
    RegisterProjectClasses();
    Ref<IXMLNode> root = NewXMLNode();
    root->SetNodeName(QStringLiteral("Plandek_File"));
    Ref<IXMLNode> info = root->AddChild(QStringLiteral("File_Info"));
    info->AddAttribute(QStringLiteral("Version"))->SetAsStr(FileVersionText());
    Ref<IXMLNode> list = root->AddChild(QStringLiteral("Projects"));
    list->AddAttribute(QStringLiteral("ProjectsCount"))->SetAsInt(int(projects.size()));
    for (size_t i = 0; i < projects.size(); ++i) {
        const Ref<IInstance>& p = projects[i];
        // Cleared before each project is written, so preset-capable instances capture their state
        // first.
        SetModifiedDeep(p.get(), false);
        // Elements are named Project0, Project1, and so on; a project with no object leaves its
        // element empty, so ProjectsCount still matches the number of elements.
        Ref<IXMLNode> e = AppendUniqueChild(list, QStringLiteral("Project") + QString::number(i));
        if (p.object())
            SaveObjectToXML(e, p.object()->RootObject());
    }
    return root->SaveToBytes();
}

QByteArray ZipProjectDocument(const QByteArray& xml)
{
    if (const QString missing = zipMissing(); !missing.isEmpty())
        throw EProjectSave(rs("Cannot create the zip archive.") + QLatin1Char(' ') + missing);
    zip_error_t error;
    zipApi().zip_error_init(&error);
    // An empty, growable in-memory buffer that receives the archive.
    zip_source_t* target = zipApi().zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!target) {
        zipApi().zip_error_fini(&error);
        throw EProjectSave(rs("Cannot create the zip archive."));
    }
    // The archive's source stays ours after closing, to read the archive bytes from.
    zipApi().zip_source_keep(target);
    struct SourceFree {
        zip_source_t* s;
        ~SourceFree() { zipApi().zip_source_free(s); }
    } targetFree{target};

    // ZIP_TRUNCATE starts from an empty archive.
    zip_t* archive = zipApi().zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (!archive) {
        QString text = QString::fromUtf8(zipApi().zip_error_strerror(&error));
        zipApi().zip_error_fini(&error);
        throw EProjectSave(rs("Cannot create the zip archive: %1").arg(text));
    }
    zipApi().zip_error_fini(&error);
    // The entry reads xml in place without freeing it; xml stays valid until zip_close below,
    // which reads it.
    zip_source_t* entry = zipApi().zip_source_buffer(archive, xml.constData(), zip_uint64_t(xml.size()), 0);
    zip_int64_t index = entry ? zipApi().zip_file_add(archive, ProjectEntryName, entry, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
        QString text = QString::fromUtf8(zipApi().zip_strerror(archive));
        // When adding failed, the entry source is still ours to free before the archive is
        // discarded.
        if (entry)
            zipApi().zip_source_free(entry);
        zipApi().zip_discard(archive);
        throw EProjectSave(rs("Cannot add the zip entry: %1").arg(text));
    }
    // Deflate at level 1; zip_close writes the whole archive into target, and on failure the
    // archive is discarded.
    if (zipApi().zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1) < 0 || zipApi().zip_close(archive) < 0) {
        QString text = QString::fromUtf8(zipApi().zip_strerror(archive));
        zipApi().zip_discard(archive);
        throw EProjectSave(rs("Cannot write the zip archive: %1").arg(text));
    }

    zip_stat_t st;
    zipApi().zip_stat_init(&st);
    // The target must be stat'ed and opened before its bytes can be read back.
    if (zipApi().zip_source_stat(target, &st) < 0 || zipApi().zip_source_open(target) < 0)
        throw EProjectSave(rs("Cannot read back the zip archive."));
    QByteArray out;
    char buffer[65536];
    for (;;) {
        zip_int64_t n = zipApi().zip_source_read(target, buffer, sizeof buffer);
        if (n < 0) {
            zipApi().zip_source_close(target);
            throw EProjectSave(rs("Cannot read back the zip archive."));
        }
        if (n == 0)
            break;
        out.append(buffer, qsizetype(n));
    }
    // Closes the source opened above; targetFree releases it when the function returns.
    zipApi().zip_source_close(target);
    return out;
}

// Empty by default; when set it replaces WriteFully inside the temporary file.
TProjectWriteHook& ProjectWriteHook()
{
    static TProjectWriteHook hook;
    return hook;
}

void WriteProjectFile(const QString& fileName, const std::vector<Ref<IInstance>>& projects, qint64 maxDocument)
{
    try {
        QByteArray xml = BuildProjectDocument(projects);
        // The size is shown in MB rounded up: 70,000,000 bytes gives (70000000 + 1048575) >> 20 =
        // 67; the limit is shown rounded down.
        if (xml.size() > maxDocument)
            throw EProjectSave(QStringLiteral("Cannot write \"%1\": the projects take %2 MB of XML, more than the %3 MB "
                                              "a project file may hold, so it could not be opened again.")
                                   .arg(fileName)
                                   .arg((xml.size() + (1 << 20) - 1) >> 20)
                                   .arg(maxDocument >> 20));
        // Only a case-sensitive ".pkj" ending keeps plain XML; every other name, ".pkf" included,
        // is zipped.
        QByteArray bytes = fileName.endsWith(QLatin1String(".pkj")) ? xml : ZipProjectDocument(xml);
        // Without success the temporary file is removed and the old file stays as it was.
        const TSafeWriteResult r = WriteFileAtomically(fileName, [&](QIODevice& out) {
            if (auto& hook = ProjectWriteHook())
                hook(out, bytes);
            else if (const QString cause = WriteFully(out, bytes); !cause.isEmpty())
                throw EProjectSave(rs("Cannot write \"%1\": %2").arg(fileName, cause));
        });
        // A failed atomic write carries its own cause, reported with the file name.
        if (!r)
            throw EProjectSave(rs("Cannot write \"%1\": %2").arg(fileName, r.Cause));
    } catch (...) {
        // Nothing was saved: the work still counts as unsaved.
        for (const Ref<IInstance>& p : projects)
            if (p)
                p->SetModified(true);
        // Rethrows the caught exception to sort it by type: EProjectSave goes on as it is, other
        // Exceptions and std::exceptions are wrapped, anything else propagates unchanged.
        try {
            throw;
        } catch (const EProjectSave&) {
            throw;
        } catch (const Exception& e) {
            throw EProjectSave(e.Message());
        } catch (const std::exception& e) {
            throw EProjectSave(QString::fromUtf8(e.what()));
        }
    }
}

bool IsOpenableProjectFile(const QString& fileName)
{
    // The suffix test is case-sensitive, and isFile is false for a missing path or a directory.
    return (fileName.endsWith(QLatin1String(".pkj")) || fileName.endsWith(QLatin1String(".pkf"))) &&
           QFileInfo(fileName).isFile();
}

QString WithProjectSuffix(const QString& fileName)
{
    // An existing suffix is kept; otherwise ".pkf" is appended, so "plan" becomes "plan.pkf" and
    // "plan.PKF" becomes "plan.PKF.pkf".
    if (fileName.endsWith(QLatin1String(".pkf")) || fileName.endsWith(QLatin1String(".pkj")))
        return fileName;
    return fileName + QStringLiteral(".pkf");
}
