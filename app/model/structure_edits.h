#pragma once
// Edits of the project tree (add, delete, move, rename, link) as undo journal steps. A step
// names objects by their place in the tree and keeps what it must rebuild as XML, so undo puts
// a deleted device back with its serial number and takes its unit over again; it never holds a
// model object.

#include "devices/intf_vexo.h"
#include "instances/nh_intf.h"

#include <QString>

#include <vector>

class TProjectList;
class TUndoJournal;

// The index of the project, then the index among its parent's children at each level.
using TInstancePath = std::vector<int>;

TInstancePath PathOf(const TProjectList& list, IInstance* instance);
Ref<IInstance> InstanceAt(const TProjectList& list, const TInstancePath& path);

// A project device takes a unit's place: its connection, its serial number (and announced
// name); the device server lists it instead of the unit. No question, no presets moved.
void TakeOverUnit(const Ref<IDevice>& device, const Ref<IDevice>& unit);

namespace tree_edits {

// Each makes the edit and, with a journal, records it as one step. False when nothing changed.

// Records a child that was just added (the add itself is the caller's).
void RecordAdded(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& child);
// A linked or modified device is deleted only when the user says Yes.
bool AskBeforeDelete(const Ref<IInstance>& instance);
bool Delete(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance);
bool Move(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance, const Ref<IInstance>& newParent);
// A device's place on its group's canvas.
bool Place(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance, TPointF position);
bool Rename(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& instance, const QString& name);
// Links an unlinked project device to a free unit (TakeOverUnit), connects and synchronises as
// chosen. Undo puts the unlinked device back and leaves the unit listed on its own.
bool Link(TProjectList& list, TUndoJournal* journal, const Ref<IInstance>& device, const Ref<IDevice>& unit,
          TSynchronizationOption choice);

} // namespace tree_edits
