/*
 * Records a block's edits in an undo journal and moves a block's data through the program's
 * clipboard. A TBlockJournal looks up, when it is built, the device and key table that hold the
 * block. Recording() is true only when that lookup succeeds; Edit and EditAll then read the
 * affected keys, run the edit, read them again, and record each changed key as one journal step.
 * Begin and End open and close the user's gestures, and a counter keeps End from closing more
 * gestures than Begin opened. The clipboard helpers take the format from the root object's
 * IXMLEdit, and a paste parses the data before touching the block.
 */
#include "app/editor_context.h"

#include "core/xml_intf.h"
#include "instances/nh_instance.h"

// If any step of the lookup fails, FDevice and FTable stay null, so Recording() is false and every
// edit runs unrecorded.
TBlockJournal::TBlockJournal(TUndoJournal* journal, IInstance* block) : FJournal(journal)
{
    if (!journal || !block)
        return;
    // The device is the first parent that is not a preset's instance: key tables name the blocks
    // of a preset as the device's own.
    Ref<IInstance> parent = block->GetParent();
    // Preset instances are skipped, so the blocks of a preset are looked up under the device that
    // contains the preset.
    while (parent && dynamic_cast<IPresetInstance*>(parent.get()))
        parent = parent->GetParent();
    if (!parent)
        return;
    TKanduObject* device = parent.object() ? parent.object()->RootObject() : nullptr;
    const QString path = block->GetName();
    if (!device)
        return;
    // A table matches only if both the path and the instance pointer are equal, and the first
    // match is used.
    for (const TDeviceKeyTable& t : DeviceKeyTables(device))
        if (t.Path == path && t.Instance == block) {
            FDevice = device;
            FBlock = block;
            FTable = t.Table;
            FPath = path;
            return;
        }
}

void TBlockJournal::Begin(const QString& label)
{
    if (!FJournal)
        return;
    // FOpen counts the gestures opened here, so End can ignore calls that have no Begin to match.
    ++FOpen;
    FJournal->BeginGesture(label);
}

void TBlockJournal::End()
{
    // An End without an open Begin is dropped, so the journal's gesture nesting stays balanced.
    if (!FJournal || FOpen <= 0)
        return;
    --FOpen;
    FJournal->EndGesture();
}

void TBlockJournal::Edit(const QStringList& items, const std::function<void()>& edit, const QString& label)
{
    // If the edit cannot be recorded, it still runs.
    if (!Recording()) {
        edit();
        return;
    }
    QStringList keys;
    // Each item expands, through the key table, to all of the keys under it.
    for (const QString& item : items)
        keys << FTable->KeyItemKeys(item);
    // With no label given, the step is named after the block's path.
    run(keys, edit, label.isEmpty() ? FPath : label);
}

void TBlockJournal::EditAll(const std::function<void()>& edit, const QString& label)
{
    if (!Recording()) {
        edit();
        return;
    }
    run(FTable->KeyList(), edit, label);
}

void TBlockJournal::run(const QStringList& keys, const std::function<void()>& edit, const QString& label)
{
    std::vector<std::optional<TKeyValue>> before;
    before.reserve(size_t(keys.size()));
    // A key that cannot be read before the edit gets an empty optional, so it is never recorded.
    for (const QString& k : keys)
        before.push_back(FTable->KeyRead(k));
    edit();
    // Keys are named by the block's name as it is now.
    FPath = FBlock->GetName();
    // The table may have changed shape (a paste of another band count): read again by key.
    FJournal->BeginGesture(label);
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const std::optional<TKeyValue> now = FTable->KeyRead(keys[i]);
        // A key is recorded only if it can be read both before and after and its value changed; it
        // is stored under the block's path and the key, joined by '.'.
        if (before[size_t(i)] && now && !(*before[size_t(i)] == *now))
            FJournal->Record(FDevice, FPath + QLatin1Char('.') + keys[i], *before[size_t(i)], *now);
    }
    FJournal->EndGesture();
}

namespace {
QString formatOf(TKanduObject* object)
{
    // A null object gives an empty format, which every caller treats as "cannot copy or paste".
    if (!object)
        return QString();
    Ref<IXMLEdit> e = object->RootObject()->Query<IXMLEdit>();
    return e ? e->getClipBoardFormat() : QString();
}
} // namespace

bool ClipboardHoldsFormatOf(TClipboardService* clipboard, TKanduObject* object)
{
    const QString format = formatOf(object);
    return clipboard && !format.isEmpty() && clipboard->HasFormat(format);
}

bool CopyBlockToClipboard(TClipboardService* clipboard, TKanduObject* object)
{
    const QString format = formatOf(object);
    if (!clipboard || format.isEmpty())
        return false;
    // The root object's bytes are stored under that object's own format.
    clipboard->SetData({{format, CopyInstanceToBytes(object->RootObject())}});
    return true;
}

QString PasteBlockFromClipboard(TClipboardService* clipboard, TKanduObject* object, TBlockJournal* journal)
{
    if (!ClipboardHoldsFormatOf(clipboard, object))
        return QStringLiteral("nothing to paste");
    const QByteArray bytes = clipboard->Data(formatOf(object));
    // Parsed whole before the block is touched: unreadable data changes nothing.
    Ref<IXMLNode> probe = NewXMLNode();
    try {
        probe->LoadFromBytes(bytes);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    QString error;
    // The paste catches its own exception, so the journal run still finishes and records any keys
    // that were changed before the failure.
    auto paste = [&] {
        try {
            PasteInstanceFromBytes(object->RootObject(), bytes);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    };
    if (journal)
        journal->EditAll(paste, QStringLiteral("Paste"));
    else
        paste();
    // The result is empty on success and holds the paste's error message otherwise.
    return error;
}
