#pragma once
// The graph canvas: blocks with input and output nodes, lines hooked to nodes, selection,
// moving, rubber-band selection, panning and zoom. It knows nothing of instances: it reports
// what the user does and leaves the model work to its owner.

#include <QGraphicsObject>
#include <QGraphicsView>
#include <QPointer>
#include <QTreeWidget>
#include <QVariant>

#include <functional>
#include <vector>

class TCustomGraphDrawer;
class TCustomBlock;
class TCustomNode;
class TCustomLine;

class TCustomObject : public QGraphicsObject {
    Q_OBJECT
public:
    ~TCustomObject() override;
    TCustomGraphDrawer* GetGraphDrawer() const { return FGraphDrawer; }
    bool CanDelete() const { return FCanDelete; }
    void SetCanDelete(bool v) { FCanDelete = v; }
    bool CanSelect() const { return FCanSelect; }
    void SetCanSelect(bool v) { FCanSelect = v; }
    bool Selected() const { return FSelected; }
    void Select(bool ASelected);
    QString ObjectName() const { return FObjectName; }
    void SetObjectName(const QString& name);
    void AddDependant(TCustomObject* o);
    void RemoveDependant(TCustomObject* o);
    // Moves the object so that its centre is at the point (canvas units).
    void Center(const QPointF& p);
    // The owner's attachment.
    QVariant Tag;

protected:
    explicit TCustomObject(TCustomGraphDrawer* drawer, QGraphicsItem* parentItem = nullptr);
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    virtual void MovedBy() {}
    friend class TCustomGraphDrawer;
    QPointer<TCustomGraphDrawer> FGraphDrawer;
    bool FCanDelete = true;
    bool FCanSelect = true;
    bool FSelected = false;
    QString FObjectName;
    std::vector<QPointer<TCustomObject>> FDependants;
};

class TCustomNode final : public TCustomObject {
    Q_OBJECT
public:
    static constexpr qreal Size = 10;
    TCustomBlock* BlockOwner() const { return FBlockOwner; }
    int Index() const { return FIndex; }
    bool IsInput() const { return FInput; }
    // Every node accepts every other.
    bool CanConnectTo(TCustomNode* /*ANode*/) const { return true; }
    QPointF CenterInScene() const { return mapToScene(QPointF(Size / 2, Size / 2)); }
    QRectF boundingRect() const override { return QRectF(0, 0, Size, Size); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    friend class TCustomBlock;
    TCustomNode(TCustomGraphDrawer* drawer, TCustomBlock* block, bool input, int index);
    TCustomBlock* FBlockOwner;
    bool FInput;
    int FIndex;
};

class TCustomBlock : public TCustomObject {
    Q_OBJECT
public:
    static constexpr qreal Width = 40;
    static constexpr qreal ColumnWidth = 10;
    static constexpr qreal Margin = 20;
    static constexpr qreal NodePitch = 12; // 10 units and 1 above and below

    TCustomBlock(TCustomGraphDrawer* drawer);
    int InputNumber() const { return int(FInputsList.size()); }
    int OutputNumber() const { return int(FOutputsList.size()); }
    void SetInputNumber(int n);
    void SetOutputNumber(int n);
    TCustomNode* Input(int i) const { return FInputsList.at(size_t(i)); }
    TCustomNode* Output(int i) const { return FOutputsList.at(size_t(i)); }
    QString ObjectClassName() const { return FObjectClassName; }
    void SetObjectClassName(const QString& s);
    bool ObjectClassNameVisible() const { return FObjectClassNameVisible; }
    void SetObjectClassNameVisible(bool v);
    QSizeF Size() const { return FSize; }
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), FSize); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;

protected:
    void MovedBy() override;

private:
    void relayout();
    void setCount(std::vector<TCustomNode*>& list, bool input, int n);
    std::vector<TCustomNode*> FInputsList;
    std::vector<TCustomNode*> FOutputsList;
    QString FObjectClassName;
    bool FObjectClassNameVisible = false;
    QSizeF FSize{Width, Margin * 2};
};

class TCustomLine final : public TCustomObject {
    Q_OBJECT
public:
    explicit TCustomLine(TCustomGraphDrawer* drawer);
    ~TCustomLine() override;
    void AddPoint(const QPointF& p);
    void RemovePoint(int index);
    QPointF getPoint(int index) const { return FPoints.at(size_t(index)); }
    void setPoint(int index, const QPointF& p);
    int GetPointCount() const { return int(FPoints.size()); }
    void HookPoint(int index, TCustomNode* node);
    void UnhookPoint(int index);
    TCustomNode* getHookNodes(int index) const { return FNodes.at(size_t(index)); }
    int GetHookNodesCount() const;
    // Puts every hooked point back on its node's centre.
    void FollowNodes();
    void SetHitTestable(bool v) { FHitTestable = v; }
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override;

private:
    QPainterPath path() const;
    std::vector<QPointF> FPoints;
    std::vector<QPointer<TCustomNode>> FNodes;
    bool FHitTestable = false;
};

// A drag source that can make canvas objects.
struct ICustomObjectGenerator {
    // The kind of object to create (empty: none).
    virtual bool WantsNewBlock() = 0;
    virtual void CreatedNewObject(TCustomObject* object) = 0;

protected:
    ~ICustomObjectGenerator() = default;
};

class TCustomGraphDrawer : public QGraphicsView {
    Q_OBJECT
public:
    static constexpr qreal MinZoom = 0.1;
    static constexpr qreal MaxZoom = 8.0;

    explicit TCustomGraphDrawer(QWidget* parent = nullptr);
    ~TCustomGraphDrawer() override;

    TCustomBlock* CreateNewBlock(const QPointF& at);
    // Asks the generator, creates, then tells the generator; none when it wants none.
    TCustomBlock* CreateNewBlock(ICustomObjectGenerator* generator, const QPointF& at);
    void SelectAll();
    void SelectNone();
    TCustomObject* getObjects(int i) const { return FObjects.at(size_t(i)); }
    int GetObjectsCount() const { return int(FObjects.size()); }
    TCustomObject* getObjectsSelected(int i) const { return FSelectedObjects.at(size_t(i)); }
    int GetObjectsSelectedCount() const { return int(FSelectedObjects.size()); }
    QPointF AbsoluteToClient(const QPoint& global) const { return mapToScene(mapFromGlobal(global)); }
    QPoint ClientToAbsolute(const QPointF& canvas) const { return mapToGlobal(mapFromScene(canvas)); }
    qreal Zoom() const { return transform().m11(); }
    // Scales by the factor around the canvas point, clamped to MinZoom..MaxZoom.
    void ZoomAt(qreal factor, const QPointF& canvasPoint);
    // The Delete key.
    void DeleteSelected();
    // A drop from a generator at a viewport point.
    TCustomBlock* dropItem(ICustomObjectGenerator* generator, const QPoint& viewportPos);
    TCustomLine* DrawingLine() const { return FDrawingLine; }

    // Events. OnObjectDelete may free the object itself and answer a null object.
    std::function<void(TCustomGraphDrawer*, TCustomObject*& object, bool& canDelete)> OnObjectDelete;

Q_SIGNALS:
    void objectSelection();
    void objectDoubleClick(TCustomObject* object);
    void objectMoved(TCustomObject* object);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    friend class TCustomObject;
    void registerObject(TCustomObject* o);
    void objectGone(TCustomObject* o);
    void setSelected(TCustomObject* o, bool on, bool notify);
    TCustomObject* objectAt(const QPoint& viewportPos) const;
    void clickOn(TCustomObject* o, Qt::KeyboardModifiers mods);

    enum TState { sLeftDown = 1, sRightDown = 2, sDragging = 4, sDrawingLine = 8, sBandPending = 16, sBandShown = 32, sDoubleClick = 64 };
    QGraphicsScene* FScene;
    std::vector<TCustomObject*> FObjects;
    std::vector<TCustomObject*> FSelectedObjects;
    int FDrawerState = 0;
    QPointer<TCustomLine> FDrawingLine;
    QGraphicsRectItem* FSelectionRect = nullptr;
    QPointF FMouseDownPos;
    QPointF FMouseOldPos;
    QPointer<TCustomObject> FPressedOn;
    Qt::MouseButtons FScrollerSS = Qt::RightButton;
    Qt::MouseButtons FZoomSS = Qt::LeftButton | Qt::RightButton;
    bool FDestroying = false;
};

// A tree of device types that is a drag source of blocks: an item with non-zero data makes a
// block; OnCreatedNewObject tells the owner which data the block came from.
class TGDTreeView final : public QTreeWidget, public ICustomObjectGenerator {
    Q_OBJECT
public:
    static constexpr int DataRole = Qt::UserRole + 1;
    static QString MimeType() { return QStringLiteral("application/x-plandek-canvas-block"); }
    explicit TGDTreeView(QWidget* parent = nullptr);
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const QString& text, intptr_t data);
    bool WantsNewBlock() override;
    void CreatedNewObject(TCustomObject* object) override;
    std::function<void(TGDTreeView*, TCustomObject*, intptr_t data)> OnCreatedNewObject;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
};
