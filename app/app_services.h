#pragma once
// The application's widget-side services: questions on message boxes, file choices on file
// dialogs, the clipboard, idle dispatch, the control cloner, the chart painter, and the base of
// editor forms that an instance owns.

#include "app/model/clipboard_intf.h"
#include "app/model/globals_intf.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <map>
#include <vector>

class QAbstractEventDispatcher;
class QHBoxLayout;
class QPushButton;
class TBlockEdits;

// A counted reference from a plain interface pointer of a Kandu object.
template <class I>
Ref<I> RefOf(I* p)
{
    return p ? Ref<I>(p, dynamic_cast<TKanduObject*>(p)) : Ref<I>();
}

// Questions on QMessageBox. Escape or closing the box answers Closed.
class TMessageBoxPrompt final : public IPrompt {
public:
    // The parent of the boxes (the main window), asked each time.
    explicit TMessageBoxPrompt(std::function<QWidget*()> parent = {}) : FParent(std::move(parent)) {}
    TPromptAnswer AskYesNoCancel(const QString& text) override;
    TPromptAnswer AskYesNo(const QString& text) override;
    TPromptAnswer AskOkCancel(const QString& text) override;
    void ShowMessage(const QString& text) override;

private:
    TPromptAnswer ask(const QString& text, bool withCancel);
    std::function<QWidget*()> FParent;
};

// File choices on QFileDialog; a save name without a suffix gets ".pkf".
class TDialogFileChooser final : public IFileChooser {
public:
    explicit TDialogFileChooser(std::function<QWidget*()> parent = {}) : FParent(std::move(parent)) {}
    QString SaveFileName(const QString& title, const QString& filter) override;
    QString OpenFileName(const QString& title, const QString& filter) override;
    // The folder the next open dialog starts in (samples); cleared after use.
    void SetNextDirectory(const QString& dir) { FNextDir = dir; }

private:
    std::function<QWidget*()> FParent;
    QString FNextDir;
};

// The clipboard by format name. Which formats are present is cached from dataChanged, so idle
// handlers asking on every pass never round-trip to another program's clipboard owner.
class TClipboardService final : public QObject, public IClipboard {
    Q_OBJECT
public:
    explicit TClipboardService(QClipboard* clipboard, QObject* parent = nullptr);
    // A format name N is the MIME type application/x-qt-windows-mime;value="N"; "text/plain" and
    // other MIME types are taken as they are.
    static QString MimeOf(const QString& format);
    bool HasFormat(const QString& format) const override;
    QByteArray Data(const QString& format) const override;
    void SetBytes(const QString& format, const QByteArray& bytes) override { SetData({{format, bytes}}); }
    // The service of the window that holds this widget (the main window owns one), if any.
    static TClipboardService* Of(const QWidget* widget);
    // Replaces the clipboard's content with these formats.
    void SetData(const std::vector<std::pair<QString, QByteArray>>& formats, const QString& text = QString());
    int RefreshCount() const { return FRefreshes; }

Q_SIGNALS:
    // The formats present may have changed.
    void changed();

private:
    void refresh();
    QPointer<QClipboard> FClipboard;
    QStringList FFormats;
    int FRefreshes = 0;
};

// Runs the idle handlers when the event loop is about to wait, at most once per interval:
// never a polling timer, so an idle program sleeps.
class TIdleDispatcher final : public QObject {
    Q_OBJECT
public:
    explicit TIdleDispatcher(QObject* parent = nullptr, int minIntervalMs = 50);
    ~TIdleDispatcher() override;
    void Register(const void* owner, TApplicationIdleHandler proc);
    void Unregister(const void* owner);
    // The copy-and-paste notifications component: called first on every idle pass.
    void SetFirst(TApplicationIdleHandler proc) { FFirst = std::move(proc); }
    int HandlerCount() const { return int(FHandlers.size()); }
    int Passes() const { return FPasses; }
    // One idle pass now.
    void RunIdle();

private:
    void aboutToBlock();
    QPointer<QAbstractEventDispatcher> FDispatcher;
    TApplicationIdleHandler FFirst;
    std::vector<std::pair<const void*, TApplicationIdleHandler>> FHandlers;
    QElapsedTimer FLast;
    int FMinIntervalMs;
    int FPasses = 0;
    bool FRunning = false;
};

// Multiplies a designed group of controls. A template is a builder that makes one more group
// (with its connections) under the template's owner.
using TControlBuilder = std::function<QWidget*(QWidget* owner)>;

class TCloner final : public ICloner {
public:
    // The builders known by class name of the control to clone (set by the editor forms).
    static void RegisterBuilder(const QString& objectName, TControlBuilder builder);
    int BeginClonation(QObject* objectToClone, QObject* cloner) override;
    QObject* Clone(int index) override;
    void EndClonation(int index) override;
    int TemplateCount() const { return int(FTemplates.size()); }

private:
    struct TTemplate {
        QPointer<QWidget> Owner;
        TControlBuilder Builder;
        bool Used = false;
    };
    std::vector<TTemplate> FTemplates;
};

// The common look of response charts. A chart is any widget; the plot widget reads the
// properties "chartBackground" (QColor), "chartRoundness" (int), "legendVisible", "userZoom",
// "userPan", "buffered", "axesInFront" (bool) and repaints.
class TGraphPainter final : public IGraphPainter {
public:
    quint32 LineColor(int index, int importance, quint32 preferedColor) const override
    {
        return GraphLineColor(index, importance, preferedColor);
    }
    void PaintChart(QObject* chart) override;
};

// An editor form owned by an instance, which it does not hold (the instance holds its form
// holder). The owner's message server is left when the owner changes or the form goes.
class TFormInstOwned : public QWidget, public IInstOwned {
    Q_OBJECT
public:
    explicit TFormInstOwned(QWidget* parent = nullptr);
    ~TFormInstOwned() override;
    IInstance* GetInstOwner() const override { return FOwner; }
    void SetInstOwner(IInstance* owner) override;
    // A TKanduObject that stands for the form as handler owner on message servers.
    const TKanduObject* HandlerKey() const;

Q_SIGNALS:
    void ownerChanged(IInstance* owner);

protected:
    // Called after the owner changed, once the form's handlers on the previous owner are gone
    // (register handlers on the new owner here).
    virtual void OwnerChanged(IInstance* /*previous*/) {}
    // What a form does with a message: only its parameters matter.
    using TFormMsgHandler = std::function<void(const TMsgParams& params)>;
    // Handles each of types sent on server (the owner's or another block's) under the form's key.
    void Listen(IMsgServer* server, std::initializer_list<QUuid> types, const TFormMsgHandler& handler);
    // The same on the owner's server; nothing without an owner.
    void ListenToOwner(std::initializer_list<QUuid> types, const TFormMsgHandler& handler);
    // Drops every handler of the form's on instance's server (the owner's goes by itself when
    // the owner changes or the form goes).
    void Leave(IInstance* instance);
    // A block editor's Copy and Paste buttons, right-aligned in a row: they copy the edited
    // block to the clipboard and paste it back, then pasted() shows what the paste loaded.
    QHBoxLayout* CopyPasteRow(TBlockEdits& edits, QPushButton*& copy, QPushButton*& paste,
                              std::function<void()> pasted);
    IInstance* FOwner = nullptr;

private:
    Ref<TKanduObject> FKey;
};

// The owner of a form, when the form is an instance-owned one.
IInstOwned* InstOwnedOf(QObject* form);

// Moves every child widget of one container into another; with rescalable, two or more
// children (or one that is not already a scaling container) are first wrapped into a new
// container that then fills the destination.
void ChangeChildsParentWidgets(QWidget* from, QWidget* to, bool rescalable);
