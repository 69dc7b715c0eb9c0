/*
 * Declares the concrete bus server and the group manager. TMsgServer keeps one heap-held THandler
 * per message type, each with heap-held TOwnedMethod entries, so their addresses survive changes
 * to the vectors during a pass. Counters on both levels let a notification pass defer removals and
 * block reentry. Constructors are protected, so instances come from Make, as NewMsgServer does.
 */
#pragma once
#include "core/intf_messages.h"

#include <memory>

class TMsgServer : public TKanduObject, public IMsgServer {
public:
    KANDU_OBJECT("TMsgServer")

    struct TOwnedMethod {
        const TKanduObject* Owner = nullptr;
        QString OwnerName;
        TMsgHandler Method;
        void* CustomData = nullptr;
        // Nonzero while this entry's function is running; NotifyMsg skips the entry then.
        int InsideHandler = 0;
        // Set by UnregisterMsgOwner during a pass over the type; the entry is erased by cleanup
        // when the outermost pass ends.
        bool MarkForDeletion = false;
    };
    struct THandler {
        QUuid HndType;
        // Depth of notification passes over this type: removals wait for the outermost one.
        int HandlerNotifying = 0;
        std::vector<std::unique_ptr<TOwnedMethod>> Handlers;
    };

    void RegisterMsgHandler(const QUuid& type, TMsgHandler handler, const TKanduObject* owner,
                            void* customData = nullptr) override;
    void RegisterMsgHandlers(const std::vector<QUuid>& types, const std::vector<TMsgHandler>& handlers,
                             const std::vector<void*>& customData, const TKanduObject* owner) override;
    void UnregisterMsgOwner(const TKanduObject* owner) override;
    void NotifyMsg(const TKanduObject* sender, const QUuid& type, const TMsgParams& params = {}) override;

    bool IsFullUpdating() const override { return FUpdating > 0; }
    void BeginFullUpdate() override { ++FUpdating; }
    // An unmatched end is ignored, so the count never goes below zero; nested begin and end pairs
    // are counted.
    void EndFullUpdate() override
    {
        if (FUpdating > 0)
            --FUpdating;
    }

    // Counts message types with registered handlers, not single handlers.
    int TypeCount() const { return int(FHandlers.size()); }

    // Receives the report of handlers left registered at destruction (a programming error);
    // the default logs it with qCritical.
    static std::function<void(const QString&)>& LeftoverReport();

protected:
    TMsgServer() = default;
    ~TMsgServer() override;

private:
    THandler* find(const QUuid& type, bool fromEnd);
    void cleanup(THandler* h);

    std::vector<std::unique_ptr<THandler>> FHandlers;
    int FUpdating = 0;
};

class TMsgGroupManager : public TKanduObject, public IMsgGroupManager {
public:
    KANDU_OBJECT("TMsgGroupManager")
    void RegisterGroup(int group) override;
    void UnregisterGroup(int group) override;

protected:
    TMsgGroupManager() = default;

private:
    std::vector<int> FGroups;
};
