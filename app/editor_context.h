#pragma once
// What block editors reach beyond their block: the undo journal their gestures go to and the
// program's clipboard. The session owns both and hands this to the form classes it registers.

#include "app/app_services.h"
#include "instances/nh_undo.h"

#include <QPointer>

#include <functional>

struct TEditorContext {
    Ref<TUndoJournal> Journal;
    QPointer<TClipboardService> Clipboard;
};

// Where a block's keys live in the journal: the device that holds the block and the block's
// path in the device's key tables. Blocks outside a device have none (their edits are not
// recorded).
class TBlockJournal {
public:
    TBlockJournal() = default;
    TBlockJournal(TUndoJournal* journal, IInstance* block);
    bool Recording() const { return FJournal && FDevice && FTable; }

    // A gesture of the user (a drag from press to release): the edits between make one step.
    void Begin(const QString& label);
    void End();
    // Runs an edit of the given items of the block ("Band3", "Out2.In1") and records the keys
    // it changed, as a step of its own or as part of the open gesture.
    void Edit(const QStringList& items, const std::function<void()>& edit, const QString& label = QString());
    // Records every key of the block an edit changed (a paste).
    void EditAll(const std::function<void()>& edit, const QString& label);

private:
    void run(const QStringList& keys, const std::function<void()>& edit, const QString& label);
    TUndoJournal* FJournal = nullptr;
    TKanduObject* FDevice = nullptr;
    IInstance* FBlock = nullptr; // not counted: the form's owner
    IKeyTable* FTable = nullptr;
    QString FPath;
    int FOpen = 0;
};

// Copies an instance to the clipboard under its own format; false without a clipboard or when
// the object does not copy itself.
bool CopyBlockToClipboard(TClipboardService* clipboard, TKanduObject* object);
// Pastes the clipboard's data in the object's format into it; an empty string when it did,
// else why not (nothing of that format, unreadable data).
QString PasteBlockFromClipboard(TClipboardService* clipboard, TKanduObject* object, TBlockJournal* journal);
// Whether the clipboard holds data in the object's format.
bool ClipboardHoldsFormatOf(TClipboardService* clipboard, TKanduObject* object);
