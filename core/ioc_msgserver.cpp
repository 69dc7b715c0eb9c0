/*
 * Keeps, per message type, a list of handlers with their owners and delivers each message to them.
 * RegisterMsgHandler adds the type record on first use and appends a heap-held entry to it.
 * NotifyMsg walks a snapshot of the type's entries, newest first, and counts its passes on the
 * record. While any pass over that type is running, UnregisterMsgOwner only marks entries; the end
 * of the outermost pass erases the marked ones and drops the record once it is empty. A full
 * update in progress drops every message. The group manager keeps a list of reserved numbers and
 * throws on a duplicate reservation or on releasing an unknown number.
 */
#include "core/ioc_msgserver.h"

#include "core/wait_helper.h"

#include <QVarLengthArray>
#include <QtGlobal>

#include <algorithm>

// The function is a function-local static, created on the first call; callers may replace it
// through the returned reference, or set it empty to silence the report.
std::function<void(const QString&)>& TMsgServer::LeftoverReport()
{
    static std::function<void(const QString&)> report = [](const QString& text) {
        qCritical("%s", qPrintable(text));
    };
    return report;
}

TMsgServer::~TMsgServer()
{
    // A component forgot to unregister. Destruction must not throw: report and free.
    if (!FHandlers.empty()) {
        const THandler& first = *FHandlers.front();
        QString firstOwner = first.Handlers.empty() ? QString() : first.Handlers.front()->OwnerName;
        // The count in the text is FHandlers.size(), the number of message types still registered,
        // not the number of single handlers.
        QString text = QStringLiteral("Not all handlers have been removed. Number of remaining handlers=%1.")
                           .arg(FHandlers.size())
            + QStringLiteral("\n\r") + QStringLiteral("Class Name of the first handler: %1").arg(firstOwner)
            + QStringLiteral("\r\n") + QStringLiteral("GUID: %1").arg(first.HndType.toString(QUuid::WithBraces).toUpper());
        // An empty function is skipped, so the destructor never calls an empty std::function.
        if (auto& report = LeftoverReport())
            report(text);
    }
}

// RegisterMsgHandler creates a record only when none exists for the type, so each type has at most
// one record, and the direction changes only the search order, not the result.
TMsgServer::THandler* TMsgServer::find(const QUuid& type, bool fromEnd)
{
    if (fromEnd) {
        for (auto it = FHandlers.rbegin(); it != FHandlers.rend(); ++it)
            if ((*it)->HndType == type)
                return it->get();
    } else {
        for (auto& h : FHandlers)
            if (h->HndType == type)
                return h.get();
    }
    return nullptr;
}

void TMsgServer::RegisterMsgHandler(const QUuid& type, TMsgHandler handler, const TKanduObject* owner, void* customData)
{
    // A second registration of the same owner and type adds a second entry; both are called on
    // each message.
    THandler* h = find(type, false);
    if (!h) {
        FHandlers.push_back(std::make_unique<THandler>());
        h = FHandlers.back().get();
        h->HndType = type;
    }
    auto m = std::make_unique<TOwnedMethod>();
    m->Owner = owner;
    // The class name is taken now, so the leftover report can still name the owner after that
    // object is gone.
    m->OwnerName = owner ? owner->className() : QString();
    m->Method = std::move(handler);
    m->CustomData = customData;
    h->Handlers.push_back(std::move(m));
}

void TMsgServer::RegisterMsgHandlers(const std::vector<QUuid>& types, const std::vector<TMsgHandler>& handlers,
                                     const std::vector<void*>& customData, const TKanduObject* owner)
{
    // All three vectors must have the same length; otherwise this throws before registering
    // anything.
    if (types.size() != handlers.size() || types.size() != customData.size())
        throw Exception(QStringLiteral("Length of parameters for register handlers is invalid."));
    for (size_t i = 0; i < types.size(); ++i)
        RegisterMsgHandler(types[i], handlers[i], owner, customData[i]);
}

// Runs when the outermost pass over h ends. If the last entry goes, the record is destroyed, so h
// must not be used after this call.
void TMsgServer::cleanup(THandler* h)
{
    auto& list = h->Handlers;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& m) { return m->MarkForDeletion; }), list.end());
    if (list.empty()) {
        FHandlers.erase(std::remove_if(FHandlers.begin(), FHandlers.end(), [h](const auto& e) { return e.get() == h; }),
                        FHandlers.end());
    }
}

void TMsgServer::UnregisterMsgOwner(const TKanduObject* owner)
{
    // Both loops go backwards, so erasing at an index never shifts entries not yet visited. A null
    // owner matches entries registered without an owner.
    for (size_t i = FHandlers.size(); i-- > 0;) {
        THandler* h = FHandlers[i].get();
        for (size_t j = h->Handlers.size(); j-- > 0;) {
            if (h->Handlers[j]->Owner != owner)
                continue;
            h->Handlers[j]->MarkForDeletion = true;
            // Inside a pass over this type the entry stays allocated, only marked, because the
            // pass holds its address in a snapshot.
            if (h->HandlerNotifying == 0)
                h->Handlers.erase(h->Handlers.begin() + std::ptrdiff_t(j));
        }
        // Other records may be erased while a pass over another type runs; records are heap-held,
        // so that pass's record keeps its address.
        if (h->Handlers.empty() && h->HandlerNotifying == 0)
            FHandlers.erase(FHandlers.begin() + std::ptrdiff_t(i));
    }
}

void TMsgServer::NotifyMsg(const TKanduObject* sender, const QUuid& type, const TMsgParams& params)
{
    Q_ASSERT_X(isMainThread(), "TMsgServer", "messages are published on the main thread only");
    // Messages published during a full update are not queued; they are lost.
    if (FUpdating > 0)
        return;
    THandler* h = find(type, true);
    if (!h)
        return;
    // Keep the server alive for the pass: a handler may drop the last outside reference.
    Ref<TKanduObject> keep(this);
    ++h->HandlerNotifying;
    // The records are heap-held, so their addresses stay put while the list changes under the
    // pass; take the ones registered before it began.
    QVarLengthArray<TOwnedMethod*, 16> snapshot;
    // Handlers registered by a handler during this pass are not in the snapshot, so they first
    // receive the next message of this type.
    snapshot.reserve(qsizetype(h->Handlers.size()));
    for (auto& m : h->Handlers)
        snapshot.push_back(m.get());

    // The destructor also runs when a handler throws, so the pass depth is always decremented and
    // the deferred cleanup still happens.
    struct PassEnd {
        TMsgServer* self;
        THandler* h;
        ~PassEnd()
        {
            if (--h->HandlerNotifying == 0)
                self->cleanup(h);
        }
    } passEnd{this, h};

    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        TOwnedMethod* m = *it;
        // Marked records stay allocated until the outermost pass ends, so m is valid here.
        if (m->MarkForDeletion || m->InsideHandler > 0 || (sender && m->Owner == sender))
            continue;
        ++m->InsideHandler;
        struct Inside {
            TOwnedMethod* m;
            ~Inside() { --m->InsideHandler; }
        } inside{m};
        // A handler that unregisters itself only marks its record while a pass over this type
        // runs, so the record and the function it holds outlive the call.
        TNoWaitScope noWait;
        m->Method(*this, type, m->CustomData, params);
    }
}

void TMsgGroupManager::RegisterGroup(int group)
{
    // Reserving a number already reserved throws EMsgGroup and leaves the list as it was.
    if (std::find(FGroups.begin(), FGroups.end(), group) != FGroups.end())
        throw EMsgGroup(QStringLiteral("The messages group %1 is already reserved.").arg(group));
    FGroups.push_back(group);
}

void TMsgGroupManager::UnregisterGroup(int group)
{
    auto it = std::find(FGroups.begin(), FGroups.end(), group);
    if (it == FGroups.end())
        throw EMsgGroup(QStringLiteral("The messages group %1 is not reserved!").arg(group));
    FGroups.erase(it);
}

Ref<IMsgServer> NewMsgServer()
{
    return Make<TMsgServer>();
}

Ref<IMsgGroupManager> MsgGroupManager()
{
    // A function-local static, created once on the first call; every caller shares this instance.
    static Ref<IMsgGroupManager> instance = Make<TMsgGroupManager>();
    return instance;
}
