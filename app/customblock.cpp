/*
 * Implements a node-graph canvas: blocks with input and output nodes, polylines wired between
 * nodes, and a tree whose entries can be dragged onto the canvas to create blocks. Blocks and
 * lines built without a parent item register with the drawer and report back when destroyed, so
 * the drawer's object list and selection follow them; nodes live as child items of their block.
 * When a block moves or relayouts, MovedBy makes each dependant line snap its hooked points back
 * to the node centres. The drawer's mouse handlers keep bit flags for buttons, dragging, the
 * rubber band and the line being drawn.
 */
#include "app/customblock.h"

#include <QDragEnterEvent>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPathStroker>
#include <QScrollBar>

#include <algorithm>

namespace {
const QColor BlockFill(0xFF4A5560);
const QColor BlockSelected(0xFFE8A33D);
const QColor TextColour(0xFFF0F0F0);
} // namespace

// ---------------------------------------------------------------------------------------------

TCustomObject::TCustomObject(TCustomGraphDrawer* drawer, QGraphicsItem* parentItem)
    : QGraphicsObject(parentItem), FGraphDrawer(drawer)
{
    // Without this flag itemChange never receives ItemPositionHasChanged, so MovedBy would not run
    // and hooked lines would stay behind when a block moves.
    setFlag(ItemSendsGeometryChanges);
    // Only top-level objects (blocks and lines) join the drawer's list and the scene. Nodes have
    // their block as parent item, enter the scene with it, and never appear in FObjects.
    if (drawer && !parentItem)
        drawer->registerObject(this);
}

TCustomObject::~TCustomObject()
{
    // Mirrors registration: only unparented objects report their end to the drawer.
    if (FGraphDrawer && !parentItem())
        FGraphDrawer->objectGone(this);
}

void TCustomObject::Select(bool ASelected)
{
    // Nodes clear FCanSelect, so selecting them is a no-op; this path always notifies listeners.
    if (!FCanSelect || !FGraphDrawer)
        return;
    FGraphDrawer->setSelected(this, ASelected, true);
}

void TCustomObject::SetObjectName(const QString& name)
{
    FObjectName = name;
    update();
}

void TCustomObject::AddDependant(TCustomObject* o)
{
    // A duplicate is ignored, so a line with two points on the same block lists that block once.
    for (const auto& d : FDependants)
        if (d == o)
            return;
    FDependants.emplace_back(o);
}

void TCustomObject::RemoveDependant(TCustomObject* o)
{
    // Also prunes dependants that are already destroyed, whose guarded pointers have turned null.
    std::erase_if(FDependants, [o](const QPointer<TCustomObject>& d) { return !d || d == o; });
}

void TCustomObject::Center(const QPointF& p)
{
    // pos is where the bounding rectangle's origin goes, so subtracting the rectangle's centre
    // puts that centre on p.
    setPos(p - boundingRect().center());
}

QVariant TCustomObject::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // Runs after every position change. For blocks this drags the hooked lines along.
    if (change == ItemPositionHasChanged)
        MovedBy();
    return QGraphicsObject::itemChange(change, value);
}

// ---------------------------------------------------------------------------------------------

TCustomNode::TCustomNode(TCustomGraphDrawer* drawer, TCustomBlock* block, bool input, int index)
    : TCustomObject(drawer, block), FBlockOwner(block), FInput(input), FIndex(index)
{
    // Nodes belong to their block: the Delete key never removes them, and a click on one starts or
    // finishes a line instead of selecting it.
    FCanDelete = false;
    FCanSelect = false;
}

void TCustomNode::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    p->setPen(QPen(QColor(0xFF1E1E1E), 1));
    p->setBrush(FInput ? QColor(0xFF7FB3D5) : QColor(0xFFA9DFBF));
    // The half-pixel inset keeps the 1-pixel pen inside the bounding rectangle.
    p->drawRect(boundingRect().adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------------------------------------

TCustomBlock::TCustomBlock(TCustomGraphDrawer* drawer) : TCustomObject(drawer)
{
    // With no nodes yet, the first layout gives a block of height 2 * Margin.
    relayout();
}

void TCustomBlock::setCount(std::vector<TCustomNode*>& list, bool input, int n)
{
    // A negative count is treated as zero.
    n = std::max(0, n);
    // Nodes are removed from the end, so the ones that remain keep their indices. A line hooked to
    // a deleted node keeps a null guarded pointer and stops following.
    while (int(list.size()) > n) {
        TCustomNode* last = list.back();
        list.pop_back();
        delete last;
    }
    while (int(list.size()) < n)
        list.push_back(new TCustomNode(FGraphDrawer, this, input, int(list.size())));
    relayout();
}

void TCustomBlock::SetInputNumber(int n) { setCount(FInputsList, true, n); }
void TCustomBlock::SetOutputNumber(int n) { setCount(FOutputsList, false, n); }

void TCustomBlock::relayout()
{
    // Must come before FSize changes, so the scene drops the old bounds.
    prepareGeometryChange();
    // The height is set by the longer column: 3 inputs and 5 outputs give 5 rows, so the height is
    // 5 * NodePitch + 2 * Margin.
    size_t rows = std::max(FInputsList.size(), FOutputsList.size());
    FSize = QSizeF(Width, qreal(rows) * NodePitch + 2 * Margin);
    for (size_t i = 0; i < FInputsList.size(); ++i)
        FInputsList[i]->setPos(0, Margin + qreal(i) * NodePitch + 1);
    for (size_t i = 0; i < FOutputsList.size(); ++i)
        FOutputsList[i]->setPos(Width - ColumnWidth, Margin + qreal(i) * NodePitch + 1);
    // Nodes moved in the scene even though the block did not, so the lines must follow them again.
    MovedBy();
    update();
}

void TCustomBlock::SetObjectClassName(const QString& s)
{
    FObjectClassName = s;
    update();
}

void TCustomBlock::SetObjectClassNameVisible(bool v)
{
    FObjectClassNameVisible = v;
    update();
}

void TCustomBlock::MovedBy()
{
    // Only dependants that are lines react. A destroyed dependant yields null data, which the cast
    // rejects.
    for (const auto& d : FDependants)
        if (auto* line = qobject_cast<TCustomLine*>(d.data()))
            line->FollowNodes();
}

void TCustomBlock::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    QRectF r = boundingRect().adjusted(1, 1, -1, -1);
    // A selected block gets a 2-pixel highlight border; otherwise the border is 1 pixel.
    p->setPen(QPen(FSelected ? BlockSelected : QColor(0xFF20262C), FSelected ? 2 : 1));
    p->setBrush(BlockFill);
    p->drawRoundedRect(r, 3, 3);
    p->setPen(TextColour);
    QFont f = p->font();
    f.setPixelSize(7);
    p->setFont(f);
    // The name fills the top margin band; the class name, when shown, fills the bottom one.
    p->drawText(QRectF(0, 2, Width, Margin - 4), Qt::AlignCenter | Qt::TextWordWrap, FObjectName);
    if (FObjectClassNameVisible)
        p->drawText(QRectF(0, FSize.height() - Margin + 2, Width, Margin - 4), Qt::AlignCenter, FObjectClassName);
}

// ---------------------------------------------------------------------------------------------

TCustomLine::TCustomLine(TCustomGraphDrawer* drawer) : TCustomObject(drawer) { setZValue(1); }

// Blocks hold lines through guarded pointers, so a destroyed line turns null in their dependant
// lists and is pruned by the next RemoveDependant.
TCustomLine::~TCustomLine() = default;

void TCustomLine::AddPoint(const QPointF& p)
{
    prepareGeometryChange();
    // FPoints and FNodes are kept the same length, index for index. A new point starts unhooked.
    FPoints.push_back(p);
    FNodes.emplace_back();
    update();
}

void TCustomLine::RemovePoint(int index)
{
    if (index < 0 || index >= int(FPoints.size()))
        return;
    // Unhooking first keeps the block's dependant list right. After the erase, later points keep
    // their own hooks because both lists shift together.
    UnhookPoint(index);
    prepareGeometryChange();
    FPoints.erase(FPoints.begin() + index);
    FNodes.erase(FNodes.begin() + index);
    update();
}

void TCustomLine::setPoint(int index, const QPointF& p)
{
    if (index < 0 || index >= int(FPoints.size()))
        return;
    prepareGeometryChange();
    // Moving a point leaves its hook alone; FollowNodes moves a hooked point back on the next
    // block move.
    FPoints[size_t(index)] = p;
    update();
}

void TCustomLine::HookPoint(int index, TCustomNode* node)
{
    if (index < 0 || index >= int(FPoints.size()) || !node)
        return;
    // Re-hooking a point first releases the node it held before.
    UnhookPoint(index);
    FNodes[size_t(index)] = node;
    if (TCustomBlock* b = node->BlockOwner())
        b->AddDependant(this);
    // The point snaps to the node's centre at once.
    setPoint(index, node->CenterInScene());
}

void TCustomLine::UnhookPoint(int index)
{
    if (index < 0 || index >= int(FNodes.size()))
        return;
    // The guarded pointer is copied before the slot is cleared, so the scan below does not count
    // this point's own hook.
    QPointer<TCustomNode> node = FNodes[size_t(index)];
    FNodes[size_t(index)] = nullptr;
    if (!node)
        return;
    // Stay a dependant while another point is hooked to the same block.
    for (const auto& n : FNodes)
        if (n && n->BlockOwner() == node->BlockOwner())
            return;
    if (TCustomBlock* b = node->BlockOwner())
        b->RemoveDependant(this);
}

int TCustomLine::GetHookNodesCount() const
{
    // Counts only hooks whose node still exists.
    return int(std::count_if(FNodes.begin(), FNodes.end(), [](const QPointer<TCustomNode>& n) { return !n.isNull(); }));
}

void TCustomLine::FollowNodes()
{
    // Relies on FNodes being as long as FPoints.
    for (size_t i = 0; i < FPoints.size(); ++i)
        if (FNodes[i])
            setPoint(int(i), FNodes[i]->CenterInScene());
}

QPainterPath TCustomLine::path() const
{
    QPainterPath path;
    if (FPoints.empty())
        return path;
    path.moveTo(FPoints.front());
    for (size_t i = 1; i < FPoints.size(); ++i)
        path.lineTo(FPoints[i]);
    return path;
}

// The 3-pixel margin covers the 2-pixel pen on each side of the path.
QRectF TCustomLine::boundingRect() const { return path().boundingRect().adjusted(-3, -3, 3, 3); }

QPainterPath TCustomLine::shape() const
{
    // A line still being drawn has an empty shape, so clicks go through it to the nodes below.
    // clickOn turns hit-testing on when the line is finished.
    if (!FHitTestable)
        return {};
    QPainterPathStroker s;
    // Clicks land on the line within a 4-pixel-wide band along its polyline.
    s.setWidth(4);
    return s.createStroke(path());
}

void TCustomLine::paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*)
{
    p->setPen(QPen(FSelected ? BlockSelected : QColor(0xFFCFD8DC), 2));
    p->setBrush(Qt::NoBrush);
    p->drawPath(path());
}

// ---------------------------------------------------------------------------------------------

TCustomGraphDrawer::TCustomGraphDrawer(QWidget* parent) : QGraphicsView(parent), FScene(new QGraphicsScene(this))
{
    setScene(FScene);
    // The canvas is a fixed 2000 by 1500 area of scene units.
    FScene->setSceneRect(0, 0, 2000, 1500);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAcceptDrops(true);
    setBackgroundBrush(QColor(0xFF2B2F33));
    setRenderHint(QPainter::Antialiasing);
    // With no anchor, ZoomAt keeps the point under the mouse by moving the scroll bars itself.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    // Focus is needed for the Delete key to reach keyPressEvent; each mouse press also calls
    // setFocus.
    setFocusPolicy(Qt::StrongFocus);
}

TCustomGraphDrawer::~TCustomGraphDrawer()
{
    // From here on, objectGone returns at once, so items destroyed by the scene's clear do not
    // touch the drawer's lists.
    FDestroying = true;
    // The items go now, while the canvas is still whole: they must not report back into a
    // half-destroyed one.
    FObjects.clear();
    FSelectedObjects.clear();
    FSelectionRect = nullptr;
    FScene->clear();
}

void TCustomGraphDrawer::registerObject(TCustomObject* o)
{
    // The scene takes ownership of the item.
    FObjects.push_back(o);
    FScene->addItem(o);
}

void TCustomGraphDrawer::objectGone(TCustomObject* o)
{
    if (FDestroying)
        return;
    std::erase(FObjects, o);
    // The line being drawn is gone, so drawing ends as well.
    if (FDrawingLine == o) {
        FDrawingLine = nullptr;
        FDrawerState &= ~sDrawingLine;
    }
    auto it = std::find(FSelectedObjects.begin(), FSelectedObjects.end(), o);
    // The selection signal is emitted only when the object was selected.
    if (it != FSelectedObjects.end()) {
        FSelectedObjects.erase(it);
        Q_EMIT objectSelection();
    }
    // Lines hooked to a block that goes let go of its nodes (which go with it).
    if (auto* block = qobject_cast<TCustomBlock*>(o)) {
        for (TCustomObject* other : FObjects)
            if (auto* line = qobject_cast<TCustomLine*>(other))
                for (int i = 0; i < line->GetPointCount(); ++i)
                    if (TCustomNode* n = line->getHookNodes(i); n && n->BlockOwner() == block)
                        line->UnhookPoint(i);
    }
}

void TCustomGraphDrawer::setSelected(TCustomObject* o, bool on, bool notify)
{
    // Null and unselectable objects are ignored, so nodes never join the selection.
    if (!o || !o->FCanSelect)
        return;
    auto it = std::find(FSelectedObjects.begin(), FSelectedObjects.end(), o);
    bool listed = it != FSelectedObjects.end();
    // Nothing changes, and no signal is sent, when the list and the object's flag already agree.
    if (on == listed && o->FSelected == on)
        return;
    if (on && !listed)
        FSelectedObjects.push_back(o);
    if (!on && listed)
        FSelectedObjects.erase(it);
    o->FSelected = on;
    o->update();
    // Batch callers pass false and emit one signal at the end.
    if (notify)
        Q_EMIT objectSelection();
}

TCustomBlock* TCustomGraphDrawer::CreateNewBlock(const QPointF& at)
{
    // The constructor registers the block and adds it to the scene.
    auto* b = new TCustomBlock(this);
    b->setPos(at);
    b->show();
    return b;
}

TCustomBlock* TCustomGraphDrawer::CreateNewBlock(ICustomObjectGenerator* generator, const QPointF& at)
{
    if (!generator || !generator->WantsNewBlock())
        return nullptr;
    // The guard lets the generator delete the block inside CreatedNewObject without leaving a
    // dangling result.
    QPointer<TCustomBlock> b = CreateNewBlock(at);
    generator->CreatedNewObject(b);
    return b; // null when the owner took it away again
}

void TCustomGraphDrawer::SelectAll()
{
    bool changed = false;
    // Each object is selected silently, and one signal follows if anything changed.
    for (TCustomObject* o : FObjects)
        if (o->FCanSelect && !o->FSelected) {
            setSelected(o, true, false);
            changed = true;
        }
    if (changed)
        Q_EMIT objectSelection();
}

void TCustomGraphDrawer::SelectNone()
{
    if (FSelectedObjects.empty())
        return;
    // A copy is needed because setSelected erases from FSelectedObjects during the loop.
    std::vector<TCustomObject*> was = FSelectedObjects;
    for (TCustomObject* o : was)
        setSelected(o, false, false);
    Q_EMIT objectSelection();
}

void TCustomGraphDrawer::ZoomAt(qreal factor, const QPointF& canvasPoint)
{
    qreal now = Zoom();
    // The factor multiplies the current zoom, and the result is clamped to the range MinZoom to
    // MaxZoom. When the zoom is already at a limit, the target equals the current value and
    // nothing happens.
    qreal target = std::clamp(now * factor, MinZoom, MaxZoom);
    if (qFuzzyCompare(target, now))
        return;
    // The point's viewport position is taken before the transform changes.
    QPoint viewPos = mapFromScene(canvasPoint);
    QTransform t;
    t.scale(target, target);
    setTransform(t);
    // Keep the point under the mouse.
    QPointF after = mapToScene(viewPos);
    // The scene-unit drift is scaled to pixels. If, at zoom 2, the mouse now lies over (90, 40)
    // instead of (100, 50), both scroll bars move by 20.
    QPointF d = (canvasPoint - after) * target;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(d.x()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(d.y()));
}

void TCustomGraphDrawer::DeleteSelected()
{
    // The owner may free objects (this one or others) from its handler: walk a snapshot of
    // guarded pointers, last to first, and skip what is already gone.
    std::vector<QPointer<TCustomObject>> snapshot(FSelectedObjects.begin(), FSelectedObjects.end());
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        QPointer<TCustomObject> o = *it;
        if (!o || !o->FCanDelete)
            continue;
        // The object is deleted only if the handler left canDelete true, ref is still set, and the
        // object still exists.
        TCustomObject* ref = o;
        bool canDelete = true;
        if (OnObjectDelete)
            OnObjectDelete(this, ref, canDelete);
        if (canDelete && ref && o)
            delete o.data();
    }
}

TCustomObject* TCustomGraphDrawer::objectAt(const QPoint& viewportPos) const
{
    // items() lists the topmost item first. The band rectangle and the line being drawn are
    // skipped, so a click reaches what lies beneath them.
    for (QGraphicsItem* item : items(viewportPos)) {
        if (item == FSelectionRect)
            continue;
        if (auto* o = dynamic_cast<TCustomObject*>(item)) {
            if (o == FDrawingLine)
                continue;
            return o;
        }
    }
    return nullptr;
}

void TCustomGraphDrawer::clickOn(TCustomObject* o, Qt::KeyboardModifiers mods)
{
    // Releasing at the end of a drag does not count as a click.
    if (FDrawerState & sDragging)
        return;
    // Without Shift, a click replaces the selection rather than adding to it.
    if (!(mods & Qt::ShiftModifier))
        SelectNone();
    if (auto* node = qobject_cast<TCustomNode*>(o)) {
        // The first node clicked starts a line of two points: point 0 is hooked to the node, and
        // point 1 is a loose end that mouseMoveEvent keeps under the mouse.
        if (!FDrawingLine) {
            auto* line = new TCustomLine(this);
            line->AddPoint(node->CenterInScene());
            line->HookPoint(0, node);
            line->AddPoint(node->CenterInScene());
            FDrawingLine = line;
            FDrawerState |= sDrawingLine;
            return;
        }
        TCustomLine* line = FDrawingLine;
        // The second node clicked hooks the last point only if both nodes accept each other.
        // Either way the line is finished and stays.
        int last = line->GetPointCount() - 1;
        TCustomNode* first = line->getHookNodes(0);
        if (first && first->CanConnectTo(node) && node->CanConnectTo(first))
            line->HookPoint(last, node);
        line->SetHitTestable(true);
        FDrawingLine = nullptr;
        FDrawerState &= ~sDrawingLine;
        return;
    }
    // A click on a block or a line toggles its selection.
    setSelected(o, !o->FSelected, true);
}

void TCustomGraphDrawer::mousePressEvent(QMouseEvent* e)
{
    // The first press after a double click is ignored. It clears every flag except sDrawingLine.
    if (FDrawerState & sDoubleClick) {
        FDrawerState = FDrawerState & sDrawingLine;
        return;
    }
    QPointF pos = mapToScene(e->position().toPoint());
    // The press position is recorded only for the first button of a chord.
    if (!(FDrawerState & (sLeftDown | sRightDown))) {
        FMouseDownPos = pos;
        FMouseOldPos = pos;
    }
    if (e->button() == Qt::LeftButton)
        FDrawerState |= sLeftDown;
    if (e->button() == Qt::RightButton)
        FDrawerState |= sRightDown;
    TCustomObject* o = objectAt(e->position().toPoint());
    FPressedOn = o;
    // A press on empty canvas clears the selection, unless a line is being drawn. With the left
    // button it also arms a band, which appears only once the mouse moves.
    if (!o) {
        if (!FDrawingLine) {
            SelectNone();
            if (e->button() == Qt::LeftButton)
                FDrawerState |= sBandPending;
        }
        if (e->button() == FScrollerSS)
            viewport()->setCursor(Qt::ClosedHandCursor);
    } else if (qobject_cast<TCustomBlock*>(o) && !(e->modifiers() & Qt::ShiftModifier) && !o->FSelected) {
        SelectNone();
        setSelected(o, true, true);
    }
    // Zooming compares the whole button mask, so it fires only for exactly the FZoomSS chord.
    if (e->buttons() == FZoomSS)
        ZoomAt(1.5, pos);
    setFocus();
}

void TCustomGraphDrawer::mouseMoveEvent(QMouseEvent* e)
{
    QPointF pos = mapToScene(e->position().toPoint());
    // The loose end of a line being drawn follows the mouse.
    if (FDrawingLine)
        FDrawingLine->setPoint(FDrawingLine->GetPointCount() - 1, pos);
    if ((e->buttons() & Qt::LeftButton) && (FDrawerState & sLeftDown)) {
        FDrawerState |= sDragging;
        if (FDrawerState & (sBandPending | sBandShown)) {
            if (!FSelectionRect) {
                FSelectionRect = FScene->addRect(QRectF(), QPen(QColor(0xFF120863)), QBrush(QColor(0xFF6EA8C1)));
                FSelectionRect->setOpacity(0.3);
                FSelectionRect->setZValue(10);
                FSelectionRect->setAcceptedMouseButtons(Qt::NoButton);
            }
            FDrawerState = (FDrawerState & ~sBandPending) | sBandShown;
            // The band spans the press point and the current point in either direction.
            FSelectionRect->setRect(QRectF(FMouseDownPos, pos).normalized());
        } else {
            QPointF delta = pos - FMouseOldPos;
            // Handlers of objectMoved may delete objects, so the loop walks a guarded snapshot.
            // Lines are skipped because they move through their hooked nodes.
            std::vector<QPointer<TCustomObject>> moving(FSelectedObjects.begin(), FSelectedObjects.end());
            for (const auto& o : moving) {
                if (!o || qobject_cast<TCustomLine*>(o.data()))
                    continue;
                o->moveBy(delta.x(), delta.y());
                if (o)
                    Q_EMIT objectMoved(o);
            }
        }
    } else if ((e->buttons() & FScrollerSS) && e->buttons() != FZoomSS && (FDrawerState & sRightDown)) {
        // The scene delta is scaled to pixels, and the scroll runs against it so the canvas
        // follows the mouse.
        QPointF d = (pos - FMouseOldPos) * Zoom();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - int(d.x()));
        verticalScrollBar()->setValue(verticalScrollBar()->value() - int(d.y()));
        // pos is mapped again after scrolling, so the next delta is measured in the view as it now
        // stands.
        pos = mapToScene(e->position().toPoint());
    }
    FMouseOldPos = pos;
}

void TCustomGraphDrawer::mouseReleaseEvent(QMouseEvent* e)
{
    // A click is a press and a release over the same object. FPressedOn is cleared first, so it
    // never outlives this release.
    QPointer<TCustomObject> o = FPressedOn;
    FPressedOn = nullptr;
    if (o && o == objectAt(e->position().toPoint()))
        clickOn(o, e->modifiers());
    if (e->button() == Qt::LeftButton) {
        if (FDrawerState & sBandShown) {
            QRectF band = FSelectionRect ? FSelectionRect->rect() : QRectF();
            bool changed = false;
            std::vector<TCustomObject*> all = FObjects;
            for (TCustomObject* obj : all) {
                // Band selection only adds unselected blocks; lines are never selected by a band.
                if (!obj->FCanSelect || obj->FSelected || qobject_cast<TCustomLine*>(obj))
                    continue;
                QRectF r = obj->mapRectToScene(obj->boundingRect());
                // The last clause is a closed-interval overlap, so rectangles that merely touch
                // the band's edge also count, which intersects() alone would miss.
                if (r.intersects(band) || band.contains(r.topLeft())
                    || (r.right() >= band.left() && r.left() <= band.right() && r.bottom() >= band.top() && r.top() <= band.bottom())) {
                    setSelected(obj, true, false);
                    changed = true;
                }
            }
            if (changed)
                Q_EMIT objectSelection();
        }
        // Every left release removes the band and ends any drag.
        delete FSelectionRect;
        FSelectionRect = nullptr;
        FDrawerState &= ~(sLeftDown | sDragging | sBandPending | sBandShown);
    }
    if (e->button() == Qt::RightButton)
        FDrawerState &= ~sRightDown;
    viewport()->unsetCursor();
}

void TCustomGraphDrawer::mouseDoubleClickEvent(QMouseEvent* e)
{
    FDrawerState |= sDoubleClick;
    if (TCustomObject* o = objectAt(e->position().toPoint()))
        Q_EMIT objectDoubleClick(o);
}

void TCustomGraphDrawer::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Delete) {
        DeleteSelected();
        return;
    }
    QGraphicsView::keyPressEvent(e);
}

TCustomBlock* TCustomGraphDrawer::dropItem(ICustomObjectGenerator* generator, const QPoint& viewportPos)
{
    return CreateNewBlock(generator, mapToScene(viewportPos));
}

void TCustomGraphDrawer::dragEnterEvent(QDragEnterEvent* e)
{
    // Only drags started by a widget that acts as ICustomObjectGenerator are accepted.
    if (dynamic_cast<ICustomObjectGenerator*>(e->source()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TCustomGraphDrawer::dragMoveEvent(QDragMoveEvent* e)
{
    if (dynamic_cast<ICustomObjectGenerator*>(e->source()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TCustomGraphDrawer::dropEvent(QDropEvent* e)
{
    auto* generator = dynamic_cast<ICustomObjectGenerator*>(e->source());
    if (!generator) {
        e->ignore();
        return;
    }
    // The new block appears at the drop point in scene coordinates. Whether a block is made at all
    // is decided by the generator's current item, through WantsNewBlock.
    dropItem(generator, e->position().toPoint());
    e->acceptProposedAction();
}

// ---------------------------------------------------------------------------------------------

TGDTreeView::TGDTreeView(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
}

QTreeWidgetItem* TGDTreeView::AddItem(QTreeWidgetItem* parent, const QString& text, intptr_t data)
{
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, text);
    // The value is stored as qlonglong under DataRole. A value of 0 marks an entry that creates no
    // block.
    item->setData(0, DataRole, QVariant::fromValue<qlonglong>(data));
    // The whole tree is expanded again after each addition.
    expandAll();
    return item;
}

bool TGDTreeView::WantsNewBlock()
{
    QTreeWidgetItem* item = currentItem();
    return item && item->data(0, DataRole).toLongLong() != 0;
}

void TGDTreeView::CreatedNewObject(TCustomObject* object)
{
    QTreeWidgetItem* item = currentItem();
    if (OnCreatedNewObject && item)
        OnCreatedNewObject(this, object, intptr_t(item->data(0, DataRole).toLongLong()));
}

QMimeData* TGDTreeView::mimeData(const QList<QTreeWidgetItem*>& items) const
{
    auto* data = new QMimeData;
    // The payload is the first item's value as decimal text; an empty selection gives an empty
    // payload.
    data->setData(MimeType(), items.isEmpty() ? QByteArray() : QByteArray::number(items.front()->data(0, DataRole).toLongLong()));
    return data;
}
