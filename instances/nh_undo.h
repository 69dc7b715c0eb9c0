#pragma once
// The undo journal: user edits made through parameter keys become steps that undo and redo
// through the same setters, so a connected unit follows. Loads, unit messages and undo/redo
// themselves are not recorded. Devices are watched, not held: a destroyed device leaves it.

#include "instances/nh_keys.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

struct IMsgServer;

// A step that is not a key write (the shape of the project tree): it undoes and redoes itself.
// It holds no pointers to model objects, so nothing it names can dangle.
struct IUndoAction {
    virtual ~IUndoAction() = default;
    // False when the tree no longer is as the step left it: the step stays where it is.
    virtual bool Undo() = 0;
    virtual bool Redo() = 0;
    // What it holds, counted against the journal's value bound (at least 1).
    virtual size_t Weight() const = 0;
};

class TUndoJournal : public TKanduObject {
    KANDU_OBJECT("TUndoJournal")
public:
    static constexpr size_t MaxSteps = 1000;
    static constexpr size_t MaxValues = 100000;

    struct TValue {
        TKanduObject* Device; // not counted; dropped when the device goes
        QString Key;          // full key
        TKeyValue Old;
        TKeyValue New;
    };
    struct TStep {
        QString Label;
        std::vector<TValue> Values;
        // Run last first on undo, in order on redo.
        std::vector<std::unique_ptr<IUndoAction>> Actions;
    };

    // Edits between the outermost pair make one step (first old, last new value per key).
    void BeginGesture(const QString& label);
    void EndGesture();
    // One changed key; ignored while undoing or redoing.
    void Record(TKanduObject* device, const QString& fullKey, const TKeyValue& oldValue, const TKeyValue& newValue);
    // An edit already made that undoes itself; part of the open gesture, else a step of its own.
    // Ignored while undoing or redoing.
    void RecordAction(const QString& label, std::unique_ptr<IUndoAction> action);

    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }
    QString UndoText() const { return FUndo.empty() ? QString() : FUndo.back().Label; }
    QString RedoText() const { return FRedo.empty() ? QString() : FRedo.back().Label; }
    // False when there is nothing to do or a block of the step is locked (the step stays).
    bool Undo();
    bool Redo();
    // Loads, new files and closing start afresh.
    void Clear();

    size_t StepCount() const { return FUndo.size() + FRedo.size(); }
    size_t ValueCount() const { return FValueCount; }
    bool Applying() const { return FApplying; }

    // Called after every change of the journal's state.
    std::function<void()> OnChanged;

protected:
    TUndoJournal() = default;
    void BeforeDestruction() override;

private:
    void Watch(TKanduObject* device);
    void DeviceGone(TKanduObject* device);
    bool Apply(TStep& step, bool undo);
    bool ApplyActions(TStep& step, bool undo);
    bool ApplyValues(TStep& step, bool undo);
    void Push(TStep step);
    void Trim();
    void Changed();
    static size_t Weight(const TStep& step);

    std::deque<TStep> FUndo;
    std::deque<TStep> FRedo;
    TStep FPending;
    // The value list of the last step dropped at the bound, emptied: the next step's, so a
    // journal at its bound keeps no list churning.
    std::vector<TValue> FSpareValues;
    int FGesture = 0;
    bool FApplying = false;
    size_t FValueCount = 0;
    std::map<TKanduObject*, Ref<IMsgServer>> FWatched;
};

// Writes keys of one device through their tables (keys of one item at once) after checking
// every pair; on a bad pair nothing is written and the error names it ("KEY: reason"). With a
// journal the write is one step. Values stored otherwise (rounded, clamped) are reported in
// storedOtherwise as (key, stored value).
QString WriteDeviceKeys(TKanduObject* device, const TKeyPairs& pairs, TUndoJournal* journal, const QString& label,
                        TKeyPairs* storedOtherwise = nullptr);
// Checks the pairs only: empty when all may be written.
QString CheckDeviceKeys(TKanduObject* device, const TKeyPairs& pairs);

// Runs an edit that is not a key write (a channel paste) as one journal step: every listed key
// of the device that it changed is recorded.
void RecordDeviceEdit(TKanduObject* device, TUndoJournal* journal, const QString& label, const std::function<void()>& edit);
