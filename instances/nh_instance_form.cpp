/*
 * Editor-form holders: TInstForm builds forms through its TFormClass, tags each with the class
 * name as a dynamic property and hands it the aggregate's IInstance. Non-shared forms are kept and
 * registered with the TFreeComponent singleton, which connects to each form's destroyed signal and
 * relays it to every listener; each TInstForm listens from AfterConstructionSafe on and drops
 * freed forms from its list. FreeForms deletes the remaining forms when the controller is going or
 * the holder is destroyed.
 */
#include "instances/nh_instance_form.h"

#include <QObject>
#include <QVariant>

#include <algorithm>

const char* TInstForm::FormClassProperty = "plandekFormClass";

TInstForm::TInstForm(TKanduObject* controller, TFormClass formClass)
    : TKanduObject(controller), FFormClass(std::move(formClass))
{
}

void TInstForm::AfterConstructionSafe()
{
    TFreeComponent::Instance().AddListener(this);
    FListening = true;
}

QObject* TInstForm::GetForm()
{
    // Reuses the oldest kept form, otherwise makes a non-shared one.
    if (!FFormList.empty())
        return FFormList.front();
    return CreateNewForm(false);
}

QObject* TInstForm::CreateNewForm(bool shareForm)
{
    // With no factory, or a factory returning null, the result is null.
    if (!FFormClass.Create)
        return nullptr;
    QObject* form = FFormClass.Create();
    if (!form)
        return nullptr;
    form->setProperty(FormClassProperty, FFormClass.ClassName);
    // Shared forms are neither kept nor watched, so FormCount leaves them out.
    if (!shareForm) {
        FFormList.push_back(form);
        TFreeComponent::Instance().FreeNotification(form);
    }
    if (auto* owned = dynamic_cast<IInstOwned*>(form))
        if (auto* inst = RootObject()->QueryRaw<IInstance>().first)
            owned->SetInstOwner(inst);
    return form;
}

bool TInstForm::CanReuseForm(QObject* form) const
{
    return form && form->property(FormClassProperty).toString() == FFormClass.ClassName;
}

void TInstForm::FormFreed(QObject* form)
{
    FFormList.erase(std::remove(FFormList.begin(), FFormList.end(), form), FFormList.end());
}

void TInstForm::FreeForms()
{
    while (!FFormList.empty()) {
        // Popping before delete means the destroyed relay back into FormFreed finds nothing left
        // to erase.
        QObject* form = FFormList.back();
        FFormList.pop_back();
        delete form;
    }
}

void TInstForm::ControllerDestroying()
{
    FreeForms();
}

void TInstForm::BeforeDestruction()
{
    TKanduObject::BeforeDestruction();
    FreeForms();
    // Listening stops only after the forms are gone.
    if (FListening) {
        TFreeComponent::Instance().RemoveListener(this);
        FListening = false;
    }
}

Ref<IInstForm> CreateInstForm(TKanduObject* owner, const TFormClass& formClass)
{
    return Ref<IInstForm>(New<TInstForm>(owner, formClass));
}

// ---------------------------------------------------------------------------------------------

TFreeComponent& TFreeComponent::Instance()
{
    static TFreeComponent instance;
    return instance;
}

void TFreeComponent::AddListener(INotifyFormFree* listener)
{
    // Null and repeated listeners are ignored, so each is told once per form.
    if (listener && std::find(FNotificationListeners.begin(), FNotificationListeners.end(), listener) ==
                        FNotificationListeners.end())
        FNotificationListeners.push_back(listener);
}

void TFreeComponent::RemoveListener(INotifyFormFree* listener)
{
    FNotificationListeners.erase(std::remove(FNotificationListeners.begin(), FNotificationListeners.end(), listener),
                                 FNotificationListeners.end());
}

void TFreeComponent::FreeNotification(QObject* form)
{
    if (!form)
        return;
    // A form already watched gets no second connection.
    for (const auto& w : FWatched)
        if (w.first == form)
            return;
    auto c = QObject::connect(form, &QObject::destroyed, [this, form] { guarded("form freed", [&] { Freed(form); }); });
    FWatched.emplace_back(form, c);
}

void TFreeComponent::Freed(QObject* form)
{
    FWatched.erase(std::remove_if(FWatched.begin(), FWatched.end(), [form](const auto& w) { return w.first == form; }),
                   FWatched.end());
    // A listener may leave while it is told.
    std::vector<INotifyFormFree*> listeners = FNotificationListeners;
    // Checking membership skips listeners removed during the loop; ones added during it are not
    // told about this form.
    for (INotifyFormFree* l : listeners)
        if (std::find(FNotificationListeners.begin(), FNotificationListeners.end(), l) != FNotificationListeners.end())
            l->FormFreed(form);
}
