/*
 * Moves block editor forms and single-channel controls into host containers. SharedFormOf keeps
 * one form per slot. It reuses that form when the block's IInstForm accepts it, passing it the new
 * owner, and otherwise deletes it and makes a new hidden one under keeper. EmbedInstanceForm
 * places that form in the container. EmbedChannelControl borrows one control from a channeled
 * form, tags it with that form so it can go back there, and ties its lifetime to the form.
 */
#include "app/formembed.h"

#include "app/app_services.h"

#include <QLayout>
#include <QVariant>

namespace {

void placeInto(QWidget* w, QWidget* container)
{
    // Reparents only when needed, so a form already in container keeps its place.
    if (w->parentWidget() != container)
        w->setParent(container);
    // A form made with the container as parent is not in its layout yet: without this it keeps its first size.
    if (QLayout* l = container->layout(); l && l->indexOf(w) < 0)
        l->addWidget(w);
    w->show();
}

// Returns null when the block has no form interface or its form is not a widget; a non-widget
// object is deleted here rather than leaked.
QWidget* newSharedForm(IInstance* instance)
{
    Ref<IInstForm> holder = Supports<IInstForm>(RefOf(instance));
    if (!holder)
        return nullptr;
    QObject* o = holder->CreateNewForm(true);
    auto* w = qobject_cast<QWidget*>(o);
    if (!w)
        delete o;
    return w;
}

} // namespace

QWidget* SharedFormOf(IInstance* instance, QPointer<QWidget>& slot, QWidget* keeper)
{
    if (!instance)
        return nullptr;
    Ref<IInstForm> holder = Supports<IInstForm>(RefOf(instance));
    if (slot && holder && holder->CanReuseForm(slot)) {
        if (IInstOwned* owned = InstOwnedOf(slot); owned && owned->GetInstOwner() != instance)
            owned->SetInstOwner(instance);
        return slot;
    }
    // The form that cannot be reused is freed before its replacement is made. A null slot deletes
    // nothing.
    delete slot.data();
    slot = newSharedForm(instance);
    if (slot) {
        slot->hide();
        slot->setParent(keeper);
    }
    return slot;
}

QWidget* EmbedInstanceForm(IInstance* instance, QPointer<QWidget>& slot, QWidget* container)
{
    QWidget* form = SharedFormOf(instance, slot, container);
    if (form)
        placeInto(form, container);
    return form;
}

QWidget* EmbedChannelControl(QWidget* form, TChannelType type, int index, QPointer<QWidget>& control,
                             QWidget* container)
{
    // This property names the form a borrowed control belongs to, so it can go back there.
    static const char* ownerProperty = "plandekControlForm";
    auto* channeled = dynamic_cast<IChanneledForm*>(form);
    QWidget* next = channeled ? qobject_cast<QWidget*>(channeled->GetChannelControl(type, index)) : nullptr;
    if (next != control.data()) {
        // The control shown so far goes back to the form it came from.
        if (QWidget* old = control.data()) {
            old->hide();
            auto* owner = qobject_cast<QWidget*>(old->property(ownerProperty).value<QObject*>());
            old->setParent(owner);
            // A control with no recorded form has nowhere to go back to and is deleted.
            if (!owner)
                delete old;
        }
        control = next;
    }
    if (next && next->parentWidget() != container) {
        // The property is only set once, so the destroyed connection is also made only once per
        // control.
        if (!next->property(ownerProperty).value<QObject*>()) {
            next->setProperty(ownerProperty, QVariant::fromValue(static_cast<QObject*>(form)));
            // Away from its form, the control still dies with it.
            QObject::connect(form, &QObject::destroyed, next, [next] { delete next; });
        }
    }
    if (next)
        placeInto(next, container);
    return next;
}
