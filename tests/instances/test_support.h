/*
 * Test helpers shared by the instance and project tests. TTestNode owns a message server and an
 * instance made through the default create record. MakeNode builds a node and returns it as
 * IInstance, and RegisterTestNode lets XML loading construct nodes by the name TTestNode. TMsgLog
 * handles chosen message types on one or more servers and keeps each message's parameters, turning
 * object references into raw pointers; ParamInstance turns those pointers back into an IInstance.
 * The PrintTo overloads make gtest show QString and QStringList values as text.
 */
#pragma once
// Small aggregates and helpers shared by the instance and project tests.

#include "core/xml_intf.h"
#include "instances/nh_instance.h"

#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
// Items are joined with " | ", so an empty list and a list holding one empty string both print as
// [].
inline void PrintTo(const QStringList& l, std::ostream* os)
{
    *os << '[' << l.join(QStringLiteral(" | ")).toStdString() << ']';
}

// A minimal aggregate whose content is its instance: what projects, groups and devices are.
class TTestNode : public TKanduObject, public IXMLPersist {
    KANDU_OBJECT("TTestNode")

    void SaveToXML(const Ref<IXMLNode>&) override {}
    void LoadFromXML(const Ref<IXMLNode>&, const TVersion&) override {}
    IInstance* Instance() const { return FInstance; }

protected:
    // FServer is created first because both creation paths are given this node's own server.
    // ownerServer is passed only to CreatePresetInstance and is ignored when preset is false.
    explicit TTestNode(const QString& name = QString(), bool preset = false, Ref<IMsgServer> ownerServer = nullptr)
    {
        const TCreateRec& rec = DefaultCreateRec();
        FServer = rec.CreateMsgServer();
        if (preset)
            FInstance = rec.CreatePresetInstance(this, ownerServer, FServer).get();
        else
            FInstance = rec.CreateInstance(this, FServer).get();
        // Every node reports the instance type name Node. The name is set only when it is
        // non-empty, so an empty name leaves the instance's own default.
        FInstance->SetInstanceTypeName(QStringLiteral("Node"));
        if (!name.isEmpty())
            FInstance->SetName(name);
    }

private:
    Ref<IMsgServer> FServer;
    // Only the raw pointer from the Ref returned by the create call is kept here, not a counted
    // reference.
    IInstance* FInstance = nullptr;
};

inline Ref<IInstance> MakeNode(const QString& name = QString())
{
    // Always a non-preset node. The IInstance reference comes from querying the node through
    // Supports, not from Instance().
    return Supports<IInstance>(Ref<TKanduObject>(New<TTestNode>(name)));
}

inline void RegisterTestNode()
{
    // Call this before loading XML that names TTestNode. The constructor ignores its XML argument
    // and makes an unnamed, non-preset node, and TTestNode's LoadFromXML reads nothing.
    RegisterXMLConstructor(QStringLiteral("TTestNode"),
                           [](const Ref<IXMLNode>&) { return Ref<TKanduObject>(New<TTestNode>()); });
}

// Records the messages of some types that reach a server.
class TMsgLog : public TKanduObject {
    KANDU_OBJECT("TMsgLog")
public:
    struct Entry {
        QUuid Type;
        TMsgParams Params;
    };
    // May be called for several servers. Each one is kept in FServers so that BeforeDestruction
    // can unregister this log from all of them, and each handler is registered with this as its
    // owner.
    void Watch(const Ref<IMsgServer>& server, std::vector<QUuid> types)
    {
        FServers.push_back(server);
        for (const QUuid& t : types)
            server->RegisterMsgHandler(
                t,
                [this](IMsgServer&, const QUuid& type, void*, const TMsgParams& p) {
                    // Objects are kept as plain pointers: a counted reference must not outlive
                    // an object that announces its destruction.
                    TMsgParams kept;
                    for (const TMsgParam& v : p) {
                        // Only Ref<TKanduObject> values are replaced, by their raw pointer as
                        // const void*. Every other parameter is copied unchanged, so readers must
                        // fetch object parameters as const void*.
                        if (auto r = std::get_if<Ref<TKanduObject>>(&v))
                            kept.emplace_back(static_cast<const void*>(r->get()));
                        else
                            kept.push_back(v);
                    }
                    FEntries.push_back({type, kept});
                },
                this);
    }
    // This is a linear scan over all entries, and it gives 0 after Reset or for a type that was
    // never watched.
    int Count(const QUuid& type) const
    {
        int n = 0;
        for (const Entry& e : FEntries)
            n += e.Type == type ? 1 : 0;
        return n;
    }
    const std::vector<Entry>& Entries() const { return FEntries; }
    void Reset() { FEntries.clear(); }

protected:
    TMsgLog() = default;
    // Removes this log as message owner from each watched server, then drops the server
    // references, and only then runs the base class teardown.
    void BeforeDestruction() override
    {
        for (auto& s : FServers)
            s->UnregisterMsgOwner(this);
        FServers.clear();
        TKanduObject::BeforeDestruction();
    }

private:
    std::vector<Ref<IMsgServer>> FServers;
    std::vector<Entry> FEntries;
};

// The instance a logged message parameter names.
inline IInstance* ParamInstance(const TMsgParams& p, size_t i)
{
    // This is only meaningful for entries recorded by TMsgLog, where objects were stored as
    // TKanduObject pointers. A null pointer gives null.
    auto* o = static_cast<TKanduObject*>(const_cast<void*>(MsgParam<const void*>(p, i)));
    return o ? o->QueryRaw<IInstance>().first : nullptr;
}
