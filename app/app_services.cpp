/*
 * Adapts the application's prompt, file-chooser, clipboard, idle, cloner and chart interfaces to
 * Qt widgets, and gives instance-owned editor forms their message-server bookkeeping. The prompt
 * and chooser ask their parent getter each time, so boxes attach to whatever window the getter
 * returns at that moment. The clipboard service caches the list of present formats on each change
 * and serves later questions from that cache. The idle dispatcher runs its handlers from the event
 * loop's aboutToBlock signal. Instance-owned forms register every message handler under one
 * private key object, so a single unregister call drops them all.
 */
#include "app/app_services.h"

#include "app/blockedits.h"
#include "app/model/project_file.h"
#include "core/resstrings.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// Questions

TPromptAnswer TMessageBoxPrompt::ask(const QString& text, bool withCancel)
{
    // A getter that is unset, or that returns null, gives a box with no parent.
    QMessageBox box(FParent ? FParent() : nullptr);
    box.setWindowTitle(QStringLiteral("Plandek 2"));
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText); // names in questions may come from files or the network
    box.setText(text);
    // Each answer is decided by comparing the clicked button's pointer with these, not by reading
    // the box's standard-button result.
    QAbstractButton* yes = box.addButton(QMessageBox::Yes);
    QAbstractButton* no = box.addButton(QMessageBox::No);
    QAbstractButton* cancel = withCancel ? box.addButton(QMessageBox::Cancel) : nullptr;
    // Escape and the window's close button press this hidden button, so they are told apart
    // from a real No.
    QPushButton* closed = box.addButton(rs("Close"), QMessageBox::RejectRole);
    closed->hide();
    box.setEscapeButton(closed);
    // Enter answers Yes. Escape goes to the hidden close button set just above.
    box.setDefaultButton(static_cast<QPushButton*>(yes));
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (clicked == yes)
        return TPromptAnswer::Yes;
    if (clicked == no)
        return TPromptAnswer::No;
    // The cancel pointer is checked first because it is null when no Cancel button was added, so a
    // null clicked button is never read as Cancel.
    if (cancel && clicked == cancel)
        return TPromptAnswer::Cancel;
    // Reached through the hidden button, and also when no button was recorded as clicked.
    return TPromptAnswer::Closed;
}

TPromptAnswer TMessageBoxPrompt::AskYesNoCancel(const QString& text) { return ask(text, true); }
TPromptAnswer TMessageBoxPrompt::AskYesNo(const QString& text) { return ask(text, false); }

// Ok maps to Yes. Every other way out, including Escape and closing the window, maps to Cancel.
TPromptAnswer TMessageBoxPrompt::AskOkCancel(const QString& text)
{
    QMessageBox box(FParent ? FParent() : nullptr);
    box.setWindowTitle(QStringLiteral("Plandek 2"));
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QAbstractButton* ok = box.addButton(QMessageBox::Ok);
    QAbstractButton* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so pressing Enter without choosing does
    // not confirm.
    box.setDefaultButton(static_cast<QPushButton*>(cancel));
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok ? TPromptAnswer::Yes : TPromptAnswer::Cancel;
}

void TMessageBoxPrompt::ShowMessage(const QString& text)
{
    QMessageBox box(FParent ? FParent() : nullptr);
    box.setWindowTitle(QStringLiteral("Plandek 2"));
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.addButton(QMessageBox::Ok);
    box.exec();
}

// ---------------------------------------------------------------------------------------------
// File choices

QString TDialogFileChooser::SaveFileName(const QString& title, const QString& filter)
{
    QString file = QFileDialog::getSaveFileName(FParent ? FParent() : nullptr, title, QString(),
                                                filter + QStringLiteral(";;") + rs("All files (*.*)"));
    // An empty name means the dialog was cancelled. It is returned as it is, without a suffix.
    if (file.isEmpty())
        return file;
    return WithProjectSuffix(file);
}

QString TDialogFileChooser::OpenFileName(const QString& title, const QString& filter)
{
    // The directory is used by one dialog only. An empty value leaves the dialog on its own
    // default folder.
    QString dir = FNextDir;
    FNextDir.clear();
    return QFileDialog::getOpenFileName(FParent ? FParent() : nullptr, title, dir,
                                        filter + QStringLiteral(";;") + rs("All files (*.*)"));
}

// ---------------------------------------------------------------------------------------------
// Clipboard

TClipboardService::TClipboardService(QClipboard* clipboard, QObject* parent) : QObject(parent), FClipboard(clipboard)
{
    if (FClipboard)
        connect(FClipboard, &QClipboard::dataChanged, this, &TClipboardService::refresh);
    // Fills the format cache at once, so HasFormat answers correctly before the first dataChanged
    // arrives.
    refresh();
}

QString TClipboardService::MimeOf(const QString& format)
{
    // Names holding a slash are treated as MIME types: "text/plain" stays "text/plain", while
    // "Foo" becomes application/x-qt-windows-mime;value="Foo".
    if (format.contains(QLatin1Char('/')))
        return format;
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(format);
}

void TClipboardService::refresh()
{
    // The counter grows on every refresh, whether it came from a signal or from SetData.
    ++FRefreshes;
    const QMimeData* data = FClipboard ? FClipboard->mimeData() : nullptr;
    FFormats = data ? data->formats() : QStringList();
    Q_EMIT changed();
}

TClipboardService* TClipboardService::Of(const QWidget* widget)
{
    // Only direct children are searched at each level, from the widget itself up through its
    // parents. The nearest window that holds a service wins.
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (auto* s = w->findChild<TClipboardService*>(QString(), Qt::FindDirectChildrenOnly))
            return s;
    return nullptr;
}

bool TClipboardService::HasFormat(const QString& format) const { return FFormats.contains(MimeOf(format)); }

QByteArray TClipboardService::Data(const QString& format) const
{
    // The cached list is checked first, so a format missing from it returns empty without reading
    // the clipboard's data.
    if (!FClipboard || !HasFormat(format))
        return {};
    const QMimeData* data = FClipboard->mimeData();
    return data ? data->data(MimeOf(format)) : QByteArray();
}

void TClipboardService::SetData(const std::vector<std::pair<QString, QByteArray>>& formats, const QString& text)
{
    if (!FClipboard)
        return;
    // The clipboard takes ownership of the mime data passed to setMimeData, so it is not deleted
    // here.
    auto* data = new QMimeData;
    for (const auto& [name, bytes] : formats)
        data->setData(MimeOf(name), bytes);
    // A null text adds no text format. An empty but non-null text does set one.
    if (!text.isNull())
        data->setText(text);
    FClipboard->setMimeData(data);
    // Some platforms report the change later or not at all for our own data.
    refresh();
}

// ---------------------------------------------------------------------------------------------
// Idle dispatch

TIdleDispatcher::TIdleDispatcher(QObject* parent, int minIntervalMs)
    : QObject(parent), FDispatcher(QAbstractEventDispatcher::instance(QThread::currentThread())), FMinIntervalMs(minIntervalMs)
{
    // With no dispatcher on this thread nothing connects, and handlers run only when RunIdle is
    // called directly.
    if (FDispatcher)
        connect(FDispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TIdleDispatcher::aboutToBlock);
}

TIdleDispatcher::~TIdleDispatcher() = default;

void TIdleDispatcher::Register(const void* owner, TApplicationIdleHandler proc)
{
    // There is one entry per owner. Registering the same owner again replaces its handler but
    // keeps its place in the running order.
    for (auto& h : FHandlers)
        if (h.first == owner) {
            h.second = std::move(proc);
            return;
        }
    FHandlers.emplace_back(owner, std::move(proc));
}

void TIdleDispatcher::Unregister(const void* owner)
{
    // An unknown owner is a no-op.
    std::erase_if(FHandlers, [owner](const auto& h) { return h.first == owner; });
}

void TIdleDispatcher::aboutToBlock()
{
    // Throttled: a busy loop that blocks often for a moment runs the handlers a few times a
    // second, not once per event.
    if (FLast.isValid() && FLast.elapsed() < FMinIntervalMs)
        return;
    RunIdle();
}

void TIdleDispatcher::RunIdle()
{
    // Guards against re-entry when a handler spins a nested event loop that blocks again.
    if (FRunning)
        return;
    FRunning = true;
    // Restarting the timer here means that a direct call also delays the next throttled pass.
    FLast.start();
    ++FPasses;
    bool done = true;
    try {
        // The first handler always runs before the registered ones, whatever order they were
        // registered in.
        if (FFirst)
            FFirst(done);
        // A handler may unregister itself or another: walk a copy of the owners.
        std::vector<const void*> owners;
        for (const auto& h : FHandlers)
            owners.push_back(h.first);
        for (const void* o : owners) {
            // Each owner is looked up again, so one unregistered earlier in this pass is skipped.
            // One registered during the pass waits for the next pass.
            auto it = std::find_if(FHandlers.begin(), FHandlers.end(), [o](const auto& h) { return h.first == o; });
            if (it != FHandlers.end() && it->second) {
                // Calling a copy keeps the function alive if the handler unregisters itself and
                // its vector entry is destroyed.
                TApplicationIdleHandler proc = it->second;
                proc(done);
            }
        }
    } catch (const std::exception& e) {
        // An exception ends this pass for the handlers still left, but FRunning is still reset
        // below, so later passes run normally.
        qWarning("idle handler: %s", e.what());
    } catch (...) {
        qWarning("idle handler failed");
    }
    FRunning = false;
}

// ---------------------------------------------------------------------------------------------
// Cloner

namespace {
std::map<QString, TControlBuilder>& builders()
{
    // A function-local static, shared by every TCloner and created on first use.
    static std::map<QString, TControlBuilder> b;
    return b;
}
} // namespace

void TCloner::RegisterBuilder(const QString& objectName, TControlBuilder builder)
{
    // Keyed by object name. A second registration under the same name replaces the first.
    builders()[objectName] = std::move(builder);
}

int TCloner::BeginClonation(QObject* objectToClone, QObject* cloner)
{
    auto* widget = qobject_cast<QWidget*>(objectToClone);
    if (!widget)
        return -1;
    // Controls with no registered builder cannot be cloned. -1 also covers non-widgets.
    auto it = builders().find(widget->objectName());
    if (it == builders().end())
        return -1;
    // When the cloner is not a widget, clones go under the cloned control's parent.
    QWidget* owner = qobject_cast<QWidget*>(cloner);
    if (!owner)
        owner = widget->parentWidget();
    TTemplate t{owner, it->second, true};
    // Reuses the first free slot. With slots [used, free, used], the new template gets index 1, so
    // live indexes never move.
    for (size_t i = 0; i < FTemplates.size(); ++i)
        if (!FTemplates[i].Used) {
            FTemplates[i] = t;
            return int(i);
        }
    FTemplates.push_back(t);
    return int(FTemplates.size()) - 1;
}

QObject* TCloner::Clone(int index)
{
    // Returns null for an index that was never handed out, or that has already been ended.
    if (index < 0 || index >= int(FTemplates.size()) || !FTemplates[size_t(index)].Used)
        return nullptr;
    TTemplate& t = FTemplates[size_t(index)];
    return t.Builder ? t.Builder(t.Owner) : nullptr;
}

void TCloner::EndClonation(int index)
{
    if (index < 0 || index >= int(FTemplates.size()))
        return;
    // Ending an index that is already free just clears it again.
    FTemplates[size_t(index)] = TTemplate{};
    // Only trailing free slots are dropped. Ending index 2 of [used, free, used] leaves [used],
    // while ending index 0 would leave the vector at three slots.
    while (!FTemplates.empty() && !FTemplates.back().Used)
        FTemplates.pop_back();
}

// ---------------------------------------------------------------------------------------------
// Chart look

void TGraphPainter::PaintChart(QObject* chart)
{
    if (!chart)
        return;
    // These are set as dynamic properties, which the chart widget reads by name.
    chart->setProperty("chartBackground", QColor::fromRgba(GraphChartBackground));
    chart->setProperty("chartRoundness", GraphChartRoundness);
    chart->setProperty("legendVisible", false);
    chart->setProperty("userZoom", false);
    chart->setProperty("userPan", false);
    chart->setProperty("buffered", false);
    chart->setProperty("axesInFront", true);
    if (auto* w = qobject_cast<QWidget*>(chart)) {
        QPalette p = w->palette();
        // Autofill is switched off, so this palette colour is only seen if the widget paints its
        // own Window background.
        p.setColor(QPalette::Window, QColor::fromRgba(GraphChartBackground));
        w->setPalette(p);
        w->setAutoFillBackground(false);
        w->update();
    }
}

// ---------------------------------------------------------------------------------------------
// Instance-owned forms

namespace {
// It carries no data. It only gives each form a distinct object to register its message handlers
// under.
class TFormHandlerKey : public TKanduObject {
    KANDU_OBJECT("TFormHandlerKey")
protected:
    TFormHandlerKey() = default;
};
} // namespace

TFormInstOwned::TFormInstOwned(QWidget* parent) : QWidget(parent), FKey(Make<TFormHandlerKey>()) {}

// Drops the form's handlers from its owner's server, so the server is never left calling a
// destroyed form.
TFormInstOwned::~TFormInstOwned() { Leave(FOwner); }

const TKanduObject* TFormInstOwned::HandlerKey() const { return FKey.get(); }

void TFormInstOwned::SetInstOwner(IInstance* owner)
{
    // Setting the same owner again does nothing, so OwnerChanged does not re-register duplicate
    // handlers.
    if (owner == FOwner)
        return;
    IInstance* previous = FOwner;
    // The old handlers are removed before FOwner changes, so OwnerChanged sees a form with none
    // left.
    Leave(previous);
    FOwner = owner;
    OwnerChanged(previous);
    Q_EMIT ownerChanged(owner);
}

void TFormInstOwned::Listen(IMsgServer* server, std::initializer_list<QUuid> types, const TFormMsgHandler& handler)
{
    if (!server)
        return;
    for (const QUuid& t : types)
        server->RegisterMsgHandler(t, [handler](IMsgServer&, const QUuid&, void*, const TMsgParams& p) { handler(p); },
                                   FKey.get());
}

void TFormInstOwned::ListenToOwner(std::initializer_list<QUuid> types, const TFormMsgHandler& handler)
{
    // Without an owner nothing registers, so forms call this again from OwnerChanged once an owner
    // exists.
    if (FOwner)
        Listen(FOwner->GetMsgServer().get(), types, handler);
}

void TFormInstOwned::Leave(IInstance* instance)
{
    if (instance)
        if (Ref<IMsgServer> s = instance->GetMsgServer())
            s->UnregisterMsgOwner(FKey.get());
}

QHBoxLayout* TFormInstOwned::CopyPasteRow(TBlockEdits& edits, QPushButton*& copy, QPushButton*& paste,
                                          std::function<void()> pasted)
{
    // The buttons are parented to the form, but the row is returned with no parent: the caller
    // must put it into a layout.
    auto* row = new QHBoxLayout;
    copy = new QPushButton(QStringLiteral("Copy"), this);
    paste = new QPushButton(QStringLiteral("Paste"), this);
    copy->setObjectName(QStringLiteral("Copy"));
    paste->setObjectName(QStringLiteral("Paste"));
    row->addStretch(1);
    row->addWidget(copy);
    row->addWidget(paste);
    // The edits object is captured by reference, so it must outlive both buttons.
    connect(copy, &QPushButton::clicked, this, [&edits] { edits.Copy(); });
    connect(paste, &QPushButton::clicked, this, [&edits, pasted = std::move(pasted)] {
        edits.Paste();
        // Runs whether or not the paste succeeded.
        pasted();
    });
    return row;
}

// Null when the object is not an instance-owned form.
IInstOwned* InstOwnedOf(QObject* form) { return dynamic_cast<IInstOwned*>(form); }

void ChangeChildsParentWidgets(QWidget* from, QWidget* to, bool rescalable)
{
    // Null arguments, or moving a widget into itself, do nothing. A source with no direct child
    // widgets does the same.
    if (!from || !to || from == to)
        return;
    QList<QWidget*> children = from->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (children.isEmpty())
        return;
    // A target with no layout gets a margin-free vertical one, so the moved widgets fill it.
    if (!to->layout()) {
        auto* l = new QVBoxLayout(to);
        l->setContentsMargins(0, 0, 0, 0);
    }
    // Whether to wrap: with rescalable, three children are wrapped, while a single child already
    // marked as a scaling container is moved as it is, so repeated moves do not nest wrappers.
    bool wrap = rescalable && (children.size() > 1 || !children.front()->property("scalingContainer").toBool());
    if (wrap) {
        // The wrapper keeps the source's arrangement at its present size and fills the target.
        auto* container = new QWidget(to);
        container->setProperty("scalingContainer", true);
        container->resize(from->size());
        for (QWidget* c : children)
            c->setParent(container);
        to->layout()->addWidget(container);
        container->show();
        return;
    }
    for (QWidget* c : children) {
        c->setParent(to);
        to->layout()->addWidget(c);
        c->show();
    }
}
