#pragma once
// What the block editors share with the program (its clipboard and its undo journal), and the
// edits a form makes on its block: each gesture one undo step, copy and paste of the block.

#include <QString>

#include <functional>

class QWidget;
class TClipboardService;
class TUndoJournal;
class TKanduObject;
struct IInstance;

// Handed to the forms when they are registered; either may be missing (no step, no clipboard).
struct TEditorServices {
    TClipboardService* Clipboard = nullptr;
    TUndoJournal* Journal = nullptr;
};

class TBlockEdits {
public:
    explicit TBlockEdits(const TEditorServices* services = nullptr) : FServices(services) {}
    ~TBlockEdits();
    TBlockEdits(const TBlockEdits&) = delete;
    TBlockEdits& operator=(const TBlockEdits&) = delete;

    void SetServices(const TEditorServices* services) { FServices = services; }
    const TEditorServices* Services() const { return FServices; }
    // The block edited (the form's owner); an open gesture ends first.
    void SetBlock(IInstance* block);

    // Every edit between Begin and End is one undo step (a drag from press to release).
    void Begin(const QString& label);
    void End();
    bool InGesture() const { return FDepth > 0; }
    // Runs an edit of the block: part of the open gesture, otherwise a step of its own. Without
    // a journal, or when the block belongs to no device, the edit just runs.
    void Edit(const QString& label, const std::function<void()>& edit);

    // The block's XML under its clipboard format; false without clipboard or format.
    bool Copy();
    // Loads the clipboard's copy into the block as one step. False, with the block unchanged,
    // when the clipboard holds no readable copy of this kind of block.
    bool Paste();
    // The same on bytes (what Copy puts on the clipboard).
    QByteArray CopyBytes() const;
    bool PasteBytes(const QByteArray& bytes);
    // The block's clipboard format ("" when it has none).
    QString Format() const;

private:
    TKanduObject* blockObject() const;
    // The device whose key tables hold the block, and the block's path there.
    TKanduObject* findDevice(QString& path) const;

    const TEditorServices* FServices = nullptr;
    IInstance* FBlock = nullptr;
    int FDepth = 0;
    TKanduObject* FGestureDevice = nullptr;
    QString FGesturePath;
};
