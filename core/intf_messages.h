#pragma once
// The per-device publish/subscribe bus: declarations.

#include "core/system_intfclasses.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

// One message parameter: any basic value, a string, an object or an interface (as its object).
using TMsgParam = std::variant<std::monostate, bool, int64_t, double, QString, const void*, Ref<TKanduObject>>;
using TMsgParams = std::vector<TMsgParam>;

// Typed reading of a parameter by position; a missing or differently typed one gives def.
template <class T>
T MsgParam(const TMsgParams& params, size_t index, T def = T())
{
    if (index >= params.size())
        return def;
    const TMsgParam& p = params[index];
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (auto v = std::get_if<int64_t>(&p))
            return T(*v);
        if (auto v = std::get_if<bool>(&p))
            return T(*v);
        return def;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (auto v = std::get_if<double>(&p))
            return T(*v);
        if (auto v = std::get_if<int64_t>(&p))
            return T(*v);
        return def;
    } else {
        if (auto v = std::get_if<T>(&p))
            return *v;
        return def;
    }
}

struct IMsgServer;
using TMsgHandler = std::function<void(IMsgServer& server, const QUuid& type, void* customData, const TMsgParams& params)>;

PLANDEK_DECLARE_EXCEPTION(EMsgServer, Exception);
PLANDEK_DECLARE_EXCEPTION(EMsgGroup, Exception);

struct IMsgServer : IKanduFullUpdate {
    static constexpr QUuid IID = guid("{EF819839-204A-416E-87A2-3B3D6470CDE9}");
    // owner is the key for unregistering and the sender whose own messages it does not receive.
    virtual void RegisterMsgHandler(const QUuid& type, TMsgHandler handler, const TKanduObject* owner,
                                    void* customData = nullptr) = 0;
    virtual void RegisterMsgHandlers(const std::vector<QUuid>& types, const std::vector<TMsgHandler>& handlers,
                                     const std::vector<void*>& customData, const TKanduObject* owner) = 0;
    virtual void UnregisterMsgOwner(const TKanduObject* owner) = 0;
    virtual void NotifyMsg(const TKanduObject* sender, const QUuid& type, const TMsgParams& params = {}) = 0;

protected:
    ~IMsgServer() = default;
};

struct IMsgGroupManager {
    static constexpr QUuid IID = guid("{E0CD5942-5BE2-48B2-909B-861CE1CD4D29}");
    virtual void RegisterGroup(int group) = 0;
    virtual void UnregisterGroup(int group) = 0;

protected:
    ~IMsgGroupManager() = default;
};

// The server factory: every device, device-model preset and form block gets its own server.
Ref<IMsgServer> NewMsgServer();
// The single group manager, created on first use.
Ref<IMsgGroupManager> MsgGroupManager();
