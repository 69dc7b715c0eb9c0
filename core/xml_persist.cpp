/*
 * Saves and loads an object's whole aggregate through XML. The root's class name goes into a
 * "Class" attribute, then the root and each member that has its own IXMLPersist interface save or
 * load in turn. Loading is bracketed by BeginLoad and EndLoad on the root, even when a member
 * throws. A registry keyed by class name lets CreateObjectFromXML build an object from a node's
 * "Class" attribute and then load its state.
 */
#include "core/xml_persist.h"

#include <QHash>

namespace {

QHash<QString, TXMLConstructor>& registry()
{
    // A function-local static, so the registry is created on its first use.
    static QHash<QString, TXMLConstructor> r;
    return r;
}

// The root's own state, then each member's, in registration order. Each member is asked through
// its own interface only: the aggregate query would hand a member without one its sibling's,
// which would then be written or read twice.
template <class Fn>
void ForEachPersistent(TKanduObject* root, Fn fn)
{
    Ref<IXMLPersist> own = root->QueryOwnInterface<IXMLPersist>();
    if (own)
        fn(*own);
    for (int i = 0; i < root->MemberCount(); ++i) {
        Ref<TKanduObject> m = root->GetMember(i);
        if (!m)
            continue;
        Ref<IXMLPersist> p = m->QueryOwnInterface<IXMLPersist>();
        if (p && p.get() != own.get())
            fn(*p);
    }
}

} // namespace

void SaveObjectToXML(const Ref<IXMLNode>& ANode, TKanduObject* AObject)
{
    if (!ANode || !AObject)
        return;
    // Save and load always act on the root, so passing any member of an aggregate gives the same
    // result as passing the root.
    Ref<TKanduObject> root(AObject->RootObject());
    ANode->AddAttribute(QStringLiteral("Class"))->SetAsStr(root->className());
    ForEachPersistent(root.get(), [&](IXMLPersist& p) { p.SaveToXML(ANode); });
}

void LoadObjectFromXML(const Ref<IXMLNode>& ANode, TKanduObject* AObject, const TVersion& AVersion)
{
    if (!AObject)
        return;
    Ref<TKanduObject> root(AObject->RootObject());
    root->BeginLoad();
    try {
        ForEachPersistent(root.get(), [&](IXMLPersist& p) { p.LoadFromXML(ANode, AVersion); });
    } catch (...) {
        // EndLoad runs before the exception propagates, so a failed member load never leaves the
        // root in its loading state.
        root->EndLoad();
        throw;
    }
    root->EndLoad();
}

void RegisterXMLConstructor(const QString& AClassName, TXMLConstructor AConstructor)
{
    // insert replaces any constructor registered earlier under the same name.
    registry().insert(AClassName, std::move(AConstructor));
}

bool IsXMLConstructorRegistered(const QString& AClassName)
{
    return registry().contains(AClassName);
}

Ref<TKanduObject> CreateObjectFromXML(const Ref<IXMLNode>& ANode, const TVersion& AVersion)
{
    if (!ANode)
        return {};
    Ref<IXMLAttribute> cls = ANode->Attribute(QStringLiteral("Class"));
    if (!cls)
        return {};
    const auto it = registry().constFind(cls->AsStr());
    // An unknown class name and an empty constructor both give a null result rather than an error.
    if (it == registry().constEnd() || !*it)
        return {};
    Ref<TKanduObject> obj = (*it)(ANode);
    // A null object from the constructor is returned as is, and nothing is loaded.
    if (obj)
        LoadObjectFromXML(ANode, obj.get(), AVersion);
    return obj;
}
