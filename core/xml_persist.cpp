#include "core/xml_persist.h"

#include <QHash>

namespace {

QHash<QString, TXMLConstructor>& registry()
{
    static QHash<QString, TXMLConstructor> r;
    return r;
}

} // namespace

void SaveObjectToXML(const Ref<IXMLNode>& ANode, TKanduObject* AObject)
{
    if (!ANode || !AObject)
        return;
    Ref<TKanduObject> root(AObject->RootObject());
    ANode->AddAttribute(QStringLiteral("Class"))->SetAsStr(root->className());
    Ref<IXMLPersist> own = root->QueryOwnInterface<IXMLPersist>();
    if (own)
        own->SaveToXML(ANode);
    // Each member through its own interface only: the aggregate query would hand a member
    // without one its sibling's, which would then save twice.
    for (int i = 0; i < root->MemberCount(); ++i) {
        Ref<TKanduObject> m = root->GetMember(i);
        if (!m)
            continue;
        Ref<IXMLPersist> p = m->QueryOwnInterface<IXMLPersist>();
        if (p && p.get() != own.get())
            p->SaveToXML(ANode);
    }
}

void LoadObjectFromXML(const Ref<IXMLNode>& ANode, TKanduObject* AObject, const TVersion& AVersion)
{
    if (!AObject)
        return;
    Ref<TKanduObject> root(AObject->RootObject());
    root->BeginLoad();
    try {
        Ref<IXMLPersist> own = root->QueryOwnInterface<IXMLPersist>();
        if (own)
            own->LoadFromXML(ANode, AVersion);
        for (int i = 0; i < root->MemberCount(); ++i) {
            Ref<TKanduObject> m = root->GetMember(i);
            if (!m)
                continue;
            Ref<IXMLPersist> p = m->QueryOwnInterface<IXMLPersist>();
            if (p && p.get() != own.get())
                p->LoadFromXML(ANode, AVersion);
        }
    } catch (...) {
        root->EndLoad();
        throw;
    }
    root->EndLoad();
}

void RegisterXMLConstructor(const QString& AClassName, TXMLConstructor AConstructor)
{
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
    if (it == registry().constEnd() || !*it)
        return {};
    Ref<TKanduObject> obj = (*it)(ANode);
    if (obj)
        LoadObjectFromXML(ANode, obj.get(), AVersion);
    return obj;
}
