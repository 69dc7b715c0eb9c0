#pragma once
// The editor-form holder of an aggregate: creates editor forms of one class on demand and
// keeps the non-shared ones until they are freed. Forms are QObjects (widgets live in app/).

#include "instances/nh_intf.h"

#include <QMetaObject>
#include <QPointer>

#include <vector>

class TInstForm : public TKanduObject, public IInstForm, public INotifyFormFree {
    KANDU_OBJECT("TInstForm")

    // IXMLPersist: a form holder writes and reads nothing.
    void SaveToXML(const Ref<IXMLNode>&) override {}
    void LoadFromXML(const Ref<IXMLNode>&, const TVersion&) override {}

    // IInstForm
    const TFormClass& GetFormClass() const override { return FFormClass; }
    QObject* GetForm() override;
    QObject* CreateNewForm(bool shareForm) override;
    bool CanReuseForm(QObject* form) const override;
    int FormCount() const override { return int(FFormList.size()); }

    // INotifyFormFree
    void FormFreed(QObject* form) override;

    // The dynamic property that records a form's class name.
    static const char* FormClassProperty;

protected:
    TInstForm(TKanduObject* controller, TFormClass formClass);
    void AfterConstructionSafe() override;
    void ControllerDestroying() override;
    void BeforeDestruction() override;

private:
    void FreeForms();
    std::vector<QObject*> FFormList;
    TFormClass FFormClass;
    bool FListening = false;
};

// Tells every registered listener when a watched form is destroyed.
class TFreeComponent {
public:
    static TFreeComponent& Instance();
    void AddListener(INotifyFormFree* listener);
    void RemoveListener(INotifyFormFree* listener);
    // Watches form: its destruction reaches every listener once.
    void FreeNotification(QObject* form);
    int ListenerCount() const { return int(FNotificationListeners.size()); }

private:
    void Freed(QObject* form);
    std::vector<INotifyFormFree*> FNotificationListeners;
    std::vector<std::pair<QObject*, QMetaObject::Connection>> FWatched;
};

Ref<IInstForm> CreateInstForm(TKanduObject* owner, const TFormClass& formClass);
