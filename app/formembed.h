#pragma once
// Showing a block's editor inside another editor: the block's own form (one per slot, reused
// while its class matches) or just the control of one channel of a multi-channel block's form.

#include "instances/nh_intf.h"

#include <QPointer>
#include <QWidget>

// Shows instance's editor form in container (which needs a layout). The form in slot is handed
// the new instance when its class fits, otherwise freed and replaced by a new shared form of the
// instance's class. Returns the form shown, nullptr when the block's class has no editor.
QWidget* EmbedInstanceForm(IInstance* instance, QPointer<QWidget>& slot, QWidget* container);
// (The slot's form is freed with container or with the form that holds it.)

// Shows, in container, the control that edits one channel of form (a form answering
// IChanneledForm); the control shown before is handed back to its form. Returns the control,
// nullptr when the form has none for that channel.
QWidget* EmbedChannelControl(QWidget* form, TChannelType type, int index, QPointer<QWidget>& control,
                             QWidget* container);

// The form of a block's instance, made once as a shared form and kept in slot, a hidden child of
// keeper until it is shown somewhere.
QWidget* SharedFormOf(IInstance* instance, QPointer<QWidget>& slot, QWidget* keeper);
