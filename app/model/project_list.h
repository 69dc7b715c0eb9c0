#pragma once
// The project list: the ordered projects of the open file, the operations on them and the
// current file. Views follow it through its signals and the instances' own notifications.

#include "app/model/globals_intf.h"
#include "app/model/project_file.h"
#include "app/model/zone_intf.h"

#include "devices/intf_vexo.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

// One line of the project inspector: the instance and its depth (0 for a project).
struct TInspectorItem {
    int Depth = 0;
    Ref<IInstance> Instance;
};

class TProjectList : public QObject {
    Q_OBJECT
public:
    explicit TProjectList(QObject* parent = nullptr);
    ~TProjectList() override;

    int ProjectsCount() const { return int(FProjectsList.size()); }
    Ref<IInstance> getProject(int index) const;
    const std::vector<Ref<IInstance>>& Projects() const { return FProjectsList; }

    // A new project holding one "New Group", not modified.
    Ref<IInstance> CreateProject();
    Ref<IInstance> CreateZoneInProject(const Ref<IInstance>& project);
    void DestroyProject(const Ref<IInstance>& project);
    void DestroyAllProjects();
    // Appends and numbers a project.
    void AddProject(const Ref<IInstance>& project);

    // The group of the selected instance, else the first group of project 0 (created when
    // there is none), else a new project's group.
    Ref<IInstance> GetCurrentZone();
    void SelectInstance(const Ref<IInstance>& instance);
    Ref<IInstance> Selected() const { return FSelected; }

    // A device of the type placed into the current zone and selected; none without a project or
    // for a type the registry does not hold.
    Ref<IInstance> AddDeviceToCurrentZone(int devType);

    bool AnyModified() const;

    // Whole-file operations. Loading builds the new projects first: a failure (EProjectFile)
    // leaves the open projects as they were; a cancelled load leaves the list empty. Returns
    // the number of skipped elements.
    int LoadProjectsFromFile(const QString& fileName);
    void SaveProjectsToFile(const QString& fileName);
    int LastSkipped() const { return FLastSkipped; }
    bool LastLoadCancelled() const { return FLastCancelled; }
    QStringList LastSkippedClasses() const { return FLastSkippedClasses; }

    QString CurrentFile() const { return FCurrentFile; }
    void SetCurrentFile(const QString& fileName);
    // Opens a ".pkj"/".pkf" file (case-sensitive) that exists: it becomes the current file,
    // which is cleared again when the load fails. False when the name is not openable.
    bool OpenFile(const QString& fileName);
    // Saves to the current file, or to a name asked through the file chooser. False when
    // nothing was saved (no name, or the write failed; the error is shown through the prompt).
    bool Save();
    // Before discarding the projects: No when nothing is modified; otherwise the user's answer,
    // where Yes becomes Cancel when the save did not really happen.
    TPromptAnswer SaveChangesCheck();

    // The inspector's items in tree order: projects, the children of projects, and the
    // children of groups.
    std::vector<TInspectorItem> InspectorItems() const;

    // The device of the open projects that expects the unit of that hardware address (its
    // serial number, compared without case), placed in a project or in groups at any depth;
    // none for an empty address or when no device expects it. The device server asks this
    // when it finds a unit, so the unit joins its project device instead of a duplicate.
    Ref<IDevice> DeviceFromDiscovery(const QString& hardwareAddress) const;

    static QString SaveQuestion();
    static QString SkippedWarning(int count);

Q_SIGNALS:
    void projectAdded(IInstance* project);
    void projectRemoved(IInstance* project);
    void zoneCreated(IInstance* project, IInstance* zone);
    void selectionChanged(IInstance* instance);
    void currentFileChanged(const QString& fileName);
    // After a load or save with at least one project: for the recent-projects list.
    void recentProjectUsed(const QString& projectName, const QString& fileName);
    // After a load that skipped elements of unknown classes.
    void elementsSkipped(int count, const QStringList& classes);

private:
    std::vector<Ref<IInstance>> FProjectsList;
    Ref<IInstance> FSelected;
    QString FCurrentFile;
    int FLastSkipped = 0;
    bool FLastCancelled = false;
    QStringList FLastSkippedClasses;
};
