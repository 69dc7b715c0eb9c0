/*
 * Applies a block editor's changes to one block and records them in the undo journal as key-value
 * differences against the device that holds the block. Begin and End nest. Only the outermost pair
 * opens a journal gesture and looks up the device and key path, which Edit reuses while the
 * gesture is open. Copy writes the block's XML under its clipboard format. Paste checks the node
 * name, class and top-level shape against the block's own current XML before loading, and runs the
 * load through Edit so it becomes one undo step.
 */
#include "app/blockedits.h"

#include "app/app_services.h"
#include "core/xml_intf.h"
#include "instances/nh_intf.h"
#include "instances/nh_keys.h"
#include "instances/nh_undo.h"
#include "plandek_version.h"

#include <QHash>

namespace {

QHash<QString, TKeyValue> readAll(IKeyTable& table, const QStringList& keys)
{
    QHash<QString, TKeyValue> out;
    for (const QString& k : keys)
        if (std::optional<TKeyValue> v = table.KeyRead(k))
            out.insert(k, *v);
    return out;
}

// Every attribute and child the block writes at the top level must be in a copy it loads, so a
// truncated or foreign copy is refused before anything is touched.
bool sameShape(const Ref<IXMLNode>& want, const Ref<IXMLNode>& have)
{
    // Only the top level is compared, and extra attributes or children in the copy are allowed.
    for (int i = 0; i < want->AttributeCount(); ++i)
        if (!have->Attribute(want->Attribute(i)->Name()))
            return false;
    for (int i = 0; i < want->ChildCount(); ++i)
        if (!have->Child(want->Child(i)->NodeName()))
            return false;
    return true;
}

} // namespace

TBlockEdits::~TBlockEdits()
{
    // Closes any gesture left open, so the journal is not left inside one.
    while (FDepth > 0)
        End();
}

void TBlockEdits::SetBlock(IInstance* block)
{
    // A gesture on the old block is closed before switching, since its device and path belong to
    // the old block.
    while (FDepth > 0)
        End();
    FBlock = block;
}

TKanduObject* TBlockEdits::blockObject() const
{
    auto* o = dynamic_cast<TKanduObject*>(FBlock);
    return o ? o->RootObject() : nullptr;
}

TKanduObject* TBlockEdits::findDevice(QString& path) const
{
    TKanduObject* block = blockObject();
    if (!block)
        return nullptr;
    for (Ref<IInstance> p = FBlock->GetParent(); p; p = p->GetParent()) {
        auto* d = dynamic_cast<TKanduObject*>(p.get());
        if (!d)
            continue;
        for (const TDeviceKeyTable& t : DeviceKeyTables(d))
            if (t.Object == block) {
                path = t.Path;
                return d->RootObject();
            }
    }
    return nullptr;
}

void TBlockEdits::Begin(const QString& label)
{
    // Only the outermost Begin opens a gesture. Nested calls only count.
    if (FDepth++ > 0)
        return;
    FGesturePath.clear();
    FGestureDevice = findDevice(FGesturePath);
    if (FServices && FServices->Journal)
        FServices->Journal->BeginGesture(label);
}

void TBlockEdits::End()
{
    // An End without a matching Begin is ignored. Only the call that brings the depth back to zero
    // closes the gesture.
    if (FDepth <= 0 || --FDepth > 0)
        return;
    if (FServices && FServices->Journal)
        FServices->Journal->EndGesture();
    FGestureDevice = nullptr;
}

void TBlockEdits::Edit(const QString& label, const std::function<void()>& edit)
{
    TUndoJournal* journal = FServices ? FServices->Journal : nullptr;
    TKanduObject* block = blockObject();
    Ref<IKeyTable> table = block ? block->Query<IKeyTable>() : Ref<IKeyTable>();
    QString path = FGesturePath;
    TKanduObject* device = FDepth > 0 ? FGestureDevice : nullptr;
    // Outside a gesture the device is looked up on each call. Inside one, the device found by
    // Begin is reused.
    if (journal && table && FDepth == 0)
        device = findDevice(path);
    // Edits made while the journal applies an undo or redo, or on a block outside any device, run
    // without being recorded.
    if (!journal || journal->Applying() || !table || !device) {
        edit();
        return;
    }
    // Only the block's own keys: a device holds hundreds, a drag step reads these few.
    QStringList keys = table->KeyList();
    const QHash<QString, TKeyValue> before = readAll(*table, keys);
    edit();
    // Keys that appear during the edit are added, but only keys readable both before and after are
    // compared.
    for (const QString& k : table->KeyList())
        if (!keys.contains(k))
            keys << k;
    const QHash<QString, TKeyValue> after = readAll(*table, keys);
    journal->BeginGesture(label);
    for (const QString& k : keys) {
        auto b = before.constFind(k);
        auto a = after.constFind(k);
        if (b != before.constEnd() && a != after.constEnd() && !(*b == *a))
            journal->Record(device, path + QLatin1Char('.') + k, *b, *a);
    }
    journal->EndGesture();
}

QString TBlockEdits::Format() const
{
    TKanduObject* block = blockObject();
    Ref<IXMLEdit> x = block ? block->Query<IXMLEdit>() : Ref<IXMLEdit>();
    return x ? x->getClipBoardFormat() : QString();
}

QByteArray TBlockEdits::CopyBytes() const
{
    TKanduObject* block = blockObject();
    Ref<IXMLEdit> x = block ? block->Query<IXMLEdit>() : Ref<IXMLEdit>();
    if (!x)
        return {};
    Ref<IXMLNode> node = NewXMLNode();
    node->SetNodeName(x->getClipBoardFormat());
    // The class name is stored so that a paste can refuse data copied from a different block type.
    node->AddAttribute(QStringLiteral("Class"))->SetAsStr(block->className());
    x->SaveToXML(node);
    return node->SaveToBytes();
}

bool TBlockEdits::Copy()
{
    const QString format = Format();
    if (!FServices || !FServices->Clipboard || format.isEmpty())
        return false;
    // Only the block's own format is placed on the clipboard, with no text version.
    FServices->Clipboard->SetData({{format, CopyBytes()}});
    return true;
}

bool TBlockEdits::PasteBytes(const QByteArray& bytes)
{
    TKanduObject* block = blockObject();
    Ref<IXMLEdit> x = block ? block->Query<IXMLEdit>() : Ref<IXMLEdit>();
    // A locked block refuses the paste before any parsing.
    if (!x || bytes.isEmpty() || FBlock->GetIsLocked())
        return false;
    Ref<IXMLNode> node = NewXMLNode();
    try {
        node->LoadFromBytes(bytes);
    } catch (...) {
        // Bytes that do not parse are refused without touching the block.
        return false;
    }
    Ref<IXMLAttribute> cls = node->Attribute(QStringLiteral("Class"));
    if (node->NodeName() != x->getClipBoardFormat() || !cls || cls->AsStr() != block->className())
        return false;
    Ref<IXMLNode> keep = NewXMLNode();
    keep->SetNodeName(x->getClipBoardFormat());
    // The block's current state is saved as the reference for the shape check and as the fallback
    // if loading fails.
    x->SaveToXML(keep);
    if (!sameShape(keep, node))
        return false;
    const TVersion running = {PLANDEK_VERSION_MAJOR, PLANDEK_VERSION_MINOR, PLANDEK_VERSION_PATCH, PLANDEK_VERSION_TWEAK};
    bool ok = true;
    Edit(QStringLiteral("Paste"), [&] {
        try {
            x->LoadFromXML(node, running);
        } catch (...) {
            // A value the block could not take: back to what it held.
            ok = false;
            try {
                // Errors from restoring are swallowed. The paste still reports failure.
                x->LoadFromXML(keep, running);
            } catch (...) {
            }
        }
    });
    return ok;
}

bool TBlockEdits::Paste()
{
    const QString format = Format();
    // Uses the cached format list, so the clipboard's data is read only when the format is
    // present.
    if (!FServices || !FServices->Clipboard || format.isEmpty() || !FServices->Clipboard->HasFormat(format))
        return false;
    return PasteBytes(FServices->Clipboard->Data(format));
}
