/*
 * Keeps an undo and redo journal of key value changes and tree-edit actions, and writes device
 * keys through the key tables. Record and RecordAction gather into a pending step between
 * BeginGesture and EndGesture, which nest by count; the outermost EndGesture drops values that
 * ended where they started and pushes the step, which clears redo and trims by step count and
 * weight. Undo and Redo apply the top step while FApplying makes the journal ignore what that
 * applying records. Every recorded device with an instance is watched, so its destruction removes
 * its values from all steps. WriteDeviceKeys checks every pair before writing, captures the
 * written items' keys before and after, and records each change in one gesture.
 */
#include "instances/nh_undo.h"

#include "instances/key_paths.h"

#include "instances/nh_intf.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <memory>

namespace {

// Devices are kept by their aggregate root, so any member object passed in maps to the same
// journal entries.
TKanduObject* rootOf(TKanduObject* device)
{
    return device ? device->RootObject() : nullptr;
}

// The current values of the given full keys of a device.
QHash<QString, TKeyValue> readKeys(const std::vector<TDeviceKeyTable>& tables, const QStringList& fullKeys)
{
    // Keys that resolve to no table or read nothing are absent from the result; RecordDeviceEdit
    // relies on that absence to skip them.
    QHash<QString, TKeyValue> out;
    for (const QString& k : fullKeys) {
        int t;
        QString key;
        if (ResolveDeviceKey(tables, k, t, key))
            if (auto v = tables[size_t(t)].Table->KeyRead(key))
                out.insert(k, *v);
    }
    return out;
}

// Values match only when they hold the same alternative: double 1.0 and bool true differ. Two NaNs
// count as equal, so a NaN left as it was is no change.
bool sameValue(const TKeyValue& a, const TKeyValue& b)
{
    if (a.index() != b.index())
        return false;
    if (const double* x = std::get_if<double>(&a)) {
        const double y = std::get<double>(b);
        return *x == y || (std::isnan(*x) && std::isnan(y));
    }
    return a == b;
}

// The channel holder has no instance, so it is never locked.
bool isLocked(const TDeviceKeyTable& t)
{
    return t.Instance && t.Instance->GetIsLocked();
}

} // namespace

// ---------------------------------------------------------------------------------------------

void TUndoJournal::BeforeDestruction()
{
    // Watch registered the handlers with this journal as owner; they are removed before the base
    // destruction so none can reach the journal afterwards.
    for (auto& [device, server] : FWatched)
        server->UnregisterMsgOwner(this);
    FWatched.clear();
    TKanduObject::BeforeDestruction();
}

void TUndoJournal::BeginGesture(const QString& label)
{
    // Only the outermost call starts a step; nested calls just count, and their label is ignored.
    if (FGesture++ == 0) {
        FPending.Label = label;
        FPending.Values.clear();
        FPending.Actions.clear();
        // After a step was moved out, the fresh pending step has no room, so the buffer Trim kept
        // aside is taken instead.
        if (FPending.Values.capacity() == 0)
            FPending.Values.swap(FSpareValues);
    }
}

void TUndoJournal::EndGesture()
{
    // An unmatched EndGesture is ignored, so the count never goes below zero.
    if (FGesture <= 0)
        return;
    if (--FGesture > 0)
        return;
    // Keys that ended where they started are no change.
    auto& values = FPending.Values;
    values.erase(std::remove_if(values.begin(), values.end(), [](const TValue& v) { return sameValue(v.Old, v.New); }),
                 values.end());
    // The moved-from pending step is reset to empty; with nothing to push, the values vector keeps
    // its room for the next gesture.
    if (!FPending.Values.empty() || !FPending.Actions.empty()) {
        Push(std::move(FPending));
        FPending = TStep{};
    } else {
        FPending.Label = QString();
    }
}

// Repeated writes of one key in a gesture merge, keeping the first old value and the latest new
// one: a drag 0 to 1, 1 to 2, 2 to 3 gives one value 0 to 3, and one that returns to 0 is dropped
// by EndGesture. Outside a gesture the call makes a step of its own, labelled by the key.
void TUndoJournal::Record(TKanduObject* device, const QString& fullKey, const TKeyValue& oldValue, const TKeyValue& newValue)
{
    device = rootOf(device);
    if (FApplying || !device)
        return;
    // The device is watched before anything of it is stored, so its going later takes these values
    // along.
    Watch(device);
    const bool outer = FGesture == 0;
    if (outer)
        BeginGesture(fullKey);
    bool merged = false;
    for (TValue& v : FPending.Values)
        if (v.Device == device && v.Key == fullKey) {
            v.New = newValue;
            merged = true;
            break;
        }
    if (!merged)
        FPending.Values.push_back(TValue{device, fullKey, oldValue, newValue});
    if (outer)
        EndGesture();
}

void TUndoJournal::RecordAction(const QString& label, std::unique_ptr<IUndoAction> action)
{
    if (FApplying || !action)
        return;
    const bool outer = FGesture == 0;
    if (outer)
        BeginGesture(label);
    FPending.Actions.push_back(std::move(action));
    if (outer)
        EndGesture();
}

// Each value weighs 1 and each action its own weight but at least 1, so an action reporting 0
// still counts against MaxValues.
size_t TUndoJournal::Weight(const TStep& step)
{
    size_t w = step.Values.size();
    for (const auto& a : step.Actions)
        w += std::max<size_t>(1, a->Weight());
    return w;
}

// The redo steps' weight is taken off before they go, keeping FValueCount equal to the weight of
// all steps held.
void TUndoJournal::Push(TStep step)
{
    for (const TStep& s : FRedo)
        FValueCount -= Weight(s);
    FRedo.clear();
    FValueCount += Weight(step);
    FUndo.push_back(std::move(step));
    Trim();
    Changed();
}

void TUndoJournal::Trim()
{
    // Only undo steps are dropped, oldest first, so the loop ends once undo is empty even if redo
    // alone exceeds the limits. One small emptied buffer, room of at most 16, is kept for
    // BeginGesture to reuse.
    while (!FUndo.empty() && (FUndo.size() + FRedo.size() > MaxSteps || FValueCount > MaxValues)) {
        TStep& oldest = FUndo.front();
        FValueCount -= Weight(oldest);
        if (FSpareValues.capacity() == 0 && oldest.Values.capacity() <= 16) {
            oldest.Values.clear();
            FSpareValues.swap(oldest.Values);
        }
        FUndo.pop_front();
    }
}

void TUndoJournal::Watch(TKanduObject* device)
{
    // Each device is registered once; one without an instance is not watched at all.
    if (FWatched.count(device))
        return;
    Ref<IInstance> inst = device->Query<IInstance>();
    if (!inst)
        return;
    Ref<IMsgServer> server = inst->GetMsgServer();
    // The handler keeps the raw device pointer; DeviceGone only compares it with stored entries.
    server->RegisterMsgHandler(
        MsgInstanceDestroying, [this, device](IMsgServer&, const QUuid&, void*, const TMsgParams&) { DeviceGone(device); }, this);
    FWatched.emplace(device, server);
}

void TUndoJournal::DeviceGone(TKanduObject* device)
{
    // Walking backwards lets a step be erased without shifting the ones still to visit; a step
    // left with neither values nor actions goes entirely.
    auto drop = [&](std::deque<TStep>& steps) {
        for (size_t i = steps.size(); i-- > 0;) {
            auto& values = steps[i].Values;
            const size_t before = values.size();
            values.erase(std::remove_if(values.begin(), values.end(), [&](const TValue& v) { return v.Device == device; }),
                         values.end());
            FValueCount -= before - values.size();
            if (values.empty() && steps[i].Actions.empty())
                steps.erase(steps.begin() + long(i));
        }
    };
    drop(FUndo);
    drop(FRedo);
    // The pending step loses the device's values too, but the gesture count is left as it is.
    auto& pending = FPending.Values;
    pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const TValue& v) { return v.Device == device; }),
                  pending.end());
    auto it = FWatched.find(device);
    if (it != FWatched.end()) {
        it->second->UnregisterMsgOwner(this);
        FWatched.erase(it);
    }
    Changed();
}

bool TUndoJournal::Apply(TStep& step, bool undo)
{
    // On undo the actions run first and their failure leaves everything as it was; on redo they
    // run only after the values succeeded.
    if (!step.Actions.empty()) {
        // Tree edits first on undo (they were made after any key writes of the step), last on redo.
        if (undo && !ApplyActions(step, true))
            return false;
        const bool keys = step.Values.empty() || ApplyValues(step, undo);
        if (!undo && keys && !ApplyActions(step, false))
            return false;
        return keys;
    }
    return ApplyValues(step, undo);
}

bool TUndoJournal::ApplyActions(TStep& step, bool undo)
{
    // The guard clears FApplying on every exit, including an exception from an action.
    FApplying = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{FApplying};
    const size_t n = step.Actions.size();
    // Undo runs actions last to first, redo first to last. With three actions undone as 2, 1, 0, a
    // failure at action 1 (k = 1) redoes action 2 only.
    for (size_t k = 0; k < n; ++k) {
        IUndoAction& a = *step.Actions[undo ? n - 1 - k : k];
        if (undo ? a.Undo() : a.Redo())
            continue;
        // Put back what this pass already did, so the step stays whole.
        for (size_t j = k; j-- > 0;) {
            IUndoAction& b = *step.Actions[undo ? n - 1 - j : j];
            undo ? b.Redo() : b.Undo();
        }
        return false;
    }
    return true;
}

bool TUndoJournal::ApplyValues(TStep& step, bool undo)
{
    // Per device: the tables, lock check, then the keys still holding the value the step left.
    std::map<TKanduObject*, std::vector<const TValue*>> byDevice;
    for (const TValue& v : step.Values)
        byDevice[v.Device].push_back(&v);
    std::vector<std::pair<TKanduObject*, TKeyPairs>> writes;
    for (auto& [device, values] : byDevice) {
        const std::vector<TDeviceKeyTable> tables = DeviceKeyTables(device);
        TKeyPairs pairs;
        for (const TValue* v : values) {
            int t;
            QString key;
            if (!ResolveDeviceKey(tables, v->Key, t, key))
                continue;
            if (isLocked(tables[size_t(t)]))
                return false;
            std::optional<TKeyValue> now = tables[size_t(t)].Table->KeyRead(key);
            // A key whose value differs from what the step left was changed since and is left
            // alone, as is a key that no longer reads.
            if (!now || !sameValue(*now, undo ? v->New : v->Old))
                continue;
            pairs.emplace_back(v->Key, undo ? v->Old : v->New);
        }
        writes.emplace_back(device, std::move(pairs));
    }
    // The tables' own writes may report back into the journal; FApplying makes Record and
    // RecordAction ignore them, and it is cleared before an exception passes on.
    FApplying = true;
    bool refused = false;
    try {
        for (auto& [device, pairs] : writes) {
            // Pairs are resolved again and grouped by table index, so each table gets one
            // KeyRestore with all its keys and an item's keys change together.
            const std::vector<TDeviceKeyTable> tables = DeviceKeyTables(device);
            std::map<int, TKeyPairs> perTable;
            for (const auto& [full, value] : pairs) {
                int t;
                QString key;
                if (ResolveDeviceKey(tables, full, t, key))
                    perTable[t].emplace_back(key, value);
            }
            for (auto& [t, p] : perTable) {
                tables[size_t(t)].Table->KeyRestore(p);
                // A value the device has no room for: the step stays where it is.
                if (!tables[size_t(t)].Table->KeyRefusal().isEmpty())
                    refused = true;
            }
        }
    } catch (...) {
        FApplying = false;
        throw;
    }
    FApplying = false;
    return !refused;
}

bool TUndoJournal::Undo()
{
    // A step moves to the other stack only once applied; on failure it stays where it was.
    if (FUndo.empty() || !Apply(FUndo.back(), true))
        return false;
    FRedo.push_back(std::move(FUndo.back()));
    FUndo.pop_back();
    Changed();
    return true;
}

bool TUndoJournal::Redo()
{
    if (FRedo.empty() || !Apply(FRedo.back(), false))
        return false;
    FUndo.push_back(std::move(FRedo.back()));
    FRedo.pop_back();
    Changed();
    return true;
}

void TUndoJournal::Clear()
{
    FUndo.clear();
    FRedo.clear();
    // An open gesture is ended too, and the spare buffer's room is freed.
    FPending = TStep{};
    FSpareValues = {};
    FGesture = 0;
    FValueCount = 0;
    for (auto& [device, server] : FWatched)
        server->UnregisterMsgOwner(this);
    FWatched.clear();
    Changed();
}

void TUndoJournal::Changed()
{
    if (OnChanged)
        OnChanged();
}

// ---------------------------------------------------------------------------------------------

namespace {

// A full key resolved to a table index and the key inside that table; Full stays empty for the
// extra keys WriteDeviceKeys reads around a written one.
struct TResolved {
    QString Full;
    int Table = -1;
    QString Key;
};

// Small inline lists: an edit names a few keys, and its lists should not cost allocations.
template <class T>
using TSmallList = QVarLengthArray<T, 4>;

// A pair list lent for one write and given back emptied with its room, so repeated edits do
// not allocate it again; a write made from inside another one's notices borrows its own.
class TLentPairs {
public:
    // Each lender takes its own list from the pool, so a write nested inside another never shares
    // one.
    TLentPairs()
    {
        if (!spares().empty()) {
            FPairs = std::move(spares().back());
            spares().pop_back();
        }
    }
    ~TLentPairs()
    {
        FPairs.clear();
        // At most 8 lists are kept, each with room for no more than 64 pairs; larger ones are
        // freed.
        if (spares().size() < 8 && FPairs.capacity() <= 64)
            spares().push_back(std::move(FPairs));
    }
    TLentPairs(const TLentPairs&) = delete;
    TLentPairs& operator=(const TLentPairs&) = delete;
    TKeyPairs& operator*() { return FPairs; }
    TKeyPairs* operator->() { return &FPairs; }

private:
    static std::vector<TKeyPairs>& spares()
    {
        thread_local std::vector<TKeyPairs> s;
        return s;
    }
    TKeyPairs FPairs;
};

using TSharedTables = std::shared_ptr<const std::vector<TDeviceKeyTable>>;

// ResolveDeviceKey over a kept table list, remembering for the last few keys which tables'
// paths lead them (longest first): an edit names the same keys again and again. The tables'
// own answers are still asked every time, so a key a table stops answering is never served.
bool resolveKept(const TSharedTables& kept, const QString& fullKey, int& table, QString& key)
{
    struct TCandidates {
        // Comparing list pointers is meaningful only because the entry keeps its list alive.
        TSharedTables Tables; // held, so its address names no other list meanwhile
        QString Key;
        QVarLengthArray<int, 2> Order;
    };
    thread_local std::array<TCandidates, 4> memo;
    thread_local unsigned next = 0;
    const std::vector<TDeviceKeyTable>& tables = *kept;
    TCandidates* hit = nullptr;
    for (TCandidates& m : memo)
        if (m.Tables == kept && m.Key == fullKey && !m.Key.isNull()) {
            hit = &m;
            break;
        }
    if (!hit) {
        hit = &memo[next++ % memo.size()];
        hit->Tables = kept;
        // Not owned texts (raw data, literals) are copied: the memo outlives the call.
        hit->Key = fullKey.data_ptr().isMutable() ? fullKey : QString(fullKey.constData(), fullKey.size());
        hit->Order.clear();
        // For "Out.Mix.Gain1.Value" with paths "Out" and "Out.Mix", both lead the key and the
        // order becomes Out.Mix, then Out.
        for (size_t i = 0; i < tables.size(); ++i)
            if (keys::UnderPath(fullKey, tables[i].Path))
                hit->Order.push_back(int(i));
        // Longest path first; among equals the first listed, as ResolveDeviceKey picks.
        std::stable_sort(hit->Order.begin(), hit->Order.end(),
                         [&](int a, int b) { return tables[size_t(a)].Path.size() > tables[size_t(b)].Path.size(); });
    }
    // The first candidate whose table answers the inner key wins; a longer path whose table does
    // not answer falls through to shorter ones.
    for (int i : hit->Order) {
        const QString& p = tables[size_t(i)].Path;
        QString inner = keys::KeyAfterPath(fullKey, p);
        if (tables[size_t(i)].Table->KeyKind(inner)) {
            table = i;
            key = std::move(inner);
            return true;
        }
    }
    return false;
}

// Stops at the first bad pair and returns "<full key>: <reason>". Every pair is checked before
// WriteDeviceKeys writes anything, so one bad pair means nothing is written.
QString checkResolved(const std::vector<TDeviceKeyTable>& tables, const TKeyPairs& pairs, TSmallList<TResolved>& out,
                      const TSharedTables& kept = nullptr)
{
    out.clear();
    out.reserve(pairs.size());
    for (const auto& [full, value] : pairs) {
        TResolved r{full, -1, QString()};
        if (!(kept ? resolveKept(kept, full, r.Table, r.Key) : ResolveDeviceKey(tables, full, r.Table, r.Key)))
            return full + QStringLiteral(": unknown key");
        const TDeviceKeyTable& t = tables[size_t(r.Table)];
        if (isLocked(t))
            return full + QStringLiteral(": block is locked");
        const QString why = t.Table->KeyCheck(r.Key, value);
        if (!why.isEmpty())
            return full + QStringLiteral(": ") + why;
        out.push_back(std::move(r));
    }
    return QString();
}

} // namespace

// Indices refer to the filtered list, which checkResolved both resolves against and looks up.
QString CheckDeviceKeys(TKanduObject* device, const TKeyPairs& pairs)
{
    TSmallList<TResolved> resolved;
    return checkResolved(DeviceKeyTablesOf(device, pairs), pairs, resolved);
}

QString WriteDeviceKeys(TKanduObject* device, const TKeyPairs& pairs, TUndoJournal* journal, const QString& label,
                        TKeyPairs* storedOtherwise)
{
    // The shared list is held for the whole call, so the table indices from checking stay valid
    // through the writes and the recording.
    const auto shared = SharedDeviceKeyTables(device);
    const std::vector<TDeviceKeyTable>& tables = *shared;
    TSmallList<TResolved> resolved;
    const QString error = checkResolved(tables, pairs, resolved, shared);
    if (!error.isEmpty())
        return error;

    // What the journal compares: every listed key of the items written (a delay in ms changes
    // its samples), read before and after.
    TSmallList<TResolved> affected;
    TSmallList<TKeyValue> before;
    // Per item read: its table, its text and the affected keys it added, [First, End).
    struct TItemRange {
        int Table;
        QString Item;
        qsizetype First, End;
    };
    TSmallList<TItemRange> items;
    // Writes made while the journal applies an undo or redo are not recorded again.
    const bool recording = journal && !journal->Applying();
    if (recording) {
        affected.reserve(4 * resolved.size());
        before.reserve(4 * resolved.size());
        items.reserve(resolved.size());
        TLentPairs item;
        // For each written key, every listed key of its item is read first: writing "Delay1.Ms"
        // also captures "Delay1.Samples". A key already captured through an earlier pair is
        // skipped.
        for (const TResolved& r : resolved) {
            const TDeviceKeyTable& t = tables[size_t(r.Table)];
            item->clear();
            QString itemText = keys::ItemOf(r.Key);
            t.Table->KeyReadItem(itemText, *item);
            const qsizetype first = affected.size();
            for (auto& [k, v] : *item) {
                if (std::any_of(affected.begin(), affected.end(), [&](const TResolved& a) { return a.Table == r.Table && a.Key == k; }))
                    continue;
                affected.push_back(TResolved{QString(), r.Table, std::move(k)}); // full key built when it changed
                before.push_back(std::move(v));
            }
            if (affected.size() > first)
                items.push_back(TItemRange{r.Table, std::move(itemText), first, affected.size()});
        }
    }

    // Consecutive pairs of one table go together, so an item's keys change it at once.
    qsizetype i = 0;
    TLentPairs run;
    // Only consecutive pairs of one table form a run: tables A, A, B, A give three writes. After a
    // refusal, earlier runs stay written and nothing is recorded.
    while (i < resolved.size()) {
        run->clear();
        const int t = resolved[i].Table;
        const size_t first = size_t(i);
        for (; i < resolved.size() && resolved[i].Table == t; ++i)
            run->emplace_back(resolved[i].Key, pairs[size_t(i)].second);
        tables[size_t(t)].Table->KeyWrite(*run);
        // No room in a section pool: the item stays as it was and the write stops here.
        const QString refusal = tables[size_t(t)].Table->KeyRefusal();
        if (!refusal.isEmpty())
            return pairs[first].first + QStringLiteral(": ") + refusal;
    }

    // Collects written keys whose table now holds something other than what was asked, with the
    // value it kept.
    if (storedOtherwise)
        for (qsizetype k = 0; k < resolved.size(); ++k) {
            std::optional<TKeyValue> now = tables[size_t(resolved[k].Table)].Table->KeyRead(resolved[k].Key);
            if (now && !sameValue(*now, pairs[size_t(k)].second))
                storedOtherwise->emplace_back(pairs[size_t(k)].first, *now);
        }
    if (recording) {
        // All changes of this write form one gesture; inside a gesture the caller opened, they
        // join that one.
        journal->BeginGesture(label);
        TLentPairs after;
        for (const TItemRange& range : items) {
            const TDeviceKeyTable& t = tables[size_t(range.Table)];
            // The item read again; a key it no longer lists is read alone.
            after->clear();
            t.Table->KeyReadItem(range.Item, *after);
            for (qsizetype k = range.First; k < range.End; ++k) {
                std::optional<TKeyValue> now;
                auto it = std::find_if(after->begin(), after->end(), [&](const auto& p) { return p.first == affected[k].Key; });
                if (it != after->end())
                    now = it->second;
                else
                    now = t.Table->KeyRead(affected[k].Key);
                if (!now || sameValue(before[k], *now))
                    continue;
                // A key the caller wrote is its own text (resolving it split exactly that);
                // others are made in one allocation.
                QString full;
                // A before-value may cover a key no pair named; its full key is then built from
                // the table path.
                for (qsizetype j = 0; j < resolved.size() && full.isNull(); ++j)
                    if (resolved[j].Table == range.Table && resolved[j].Key == affected[k].Key)
                        full = pairs[size_t(j)].first;
                if (full.isNull()) {
                    full.reserve(t.Path.size() + 1 + affected[k].Key.size());
                    full.append(t.Path).append(QLatin1Char('.')).append(affected[k].Key);
                }
                journal->Record(device, full, before[k], *now);
            }
        }
        journal->EndGesture();
    }
    return QString();
}

// Every listed key is read before and after the edit, and only keys read both times that changed
// are recorded. The table list from before the edit is used for both reads.
void RecordDeviceEdit(TKanduObject* device, TUndoJournal* journal, const QString& label, const std::function<void()>& edit)
{
    if (!journal) {
        edit();
        return;
    }
    const std::vector<TDeviceKeyTable> tables = DeviceKeyTables(device);
    const QStringList all = DeviceKeyList(device);
    const QHash<QString, TKeyValue> before = readKeys(tables, all);
    edit();
    const QHash<QString, TKeyValue> after = readKeys(tables, all);
    journal->BeginGesture(label);
    for (const QString& k : all)
        if (before.contains(k) && after.contains(k) && !sameValue(before.value(k), after.value(k)))
            journal->Record(device, k, before.value(k), after.value(k));
    journal->EndGesture();
}
