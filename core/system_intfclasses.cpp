/*
 * Implements the Kandu base object. An aggregate keeps one reference count, at its root, and
 * members forward counting to their controller. AddMember also forwards upward, so the root's list
 * names every member of the aggregate however deep, and every other object's list stays empty. An
 * object starts with a count of 1, and AfterConstruction drops it to 0, so the first Ref raises it
 * to 1. A release to 0 runs BeforeDestruction and then delete, and the destructor frees members
 * last-registered first. FreeObject takes a member out of the root's list before deleting it.
 */
#include "core/system_intfclasses.h"

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

#include <algorithm>

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    // With no application object yet, every thread counts as the main one.
    return !app || QThread::currentThread() == app->thread();
}

void guarded(const char* context, const std::function<void()>& fn) noexcept
{
    try {
        fn();
    } catch (const Exception& e) {
        qWarning("%s: %s", context, e.what());
    } catch (const std::exception& e) {
        qWarning("%s: %s", context, e.what());
    } catch (...) {
        qWarning("%s: unknown exception", context);
    }
}

TKanduObject::TKanduObject(TKanduObject* controller)
{
    FController = controller;
    if (controller)
        controller->AddMember(this);
    // Cleared again by AfterConstruction.
    FObjectStatus |= ioCreating;
}

TKanduObject::~TKanduObject()
{
    // Members die with their controller, last registered first.
    while (!FIntfList.empty()) {
        TKanduObject* m = FIntfList.back();
        // Popped before FreeObject runs, so FreeObject's erase finds nothing and the loop never
        // sees a freed pointer.
        FIntfList.pop_back();
        m->FreeObject();
    }
}

void TKanduObject::AfterConstruction()
{
    // Runs only once, however often the factories call it.
    if (FConstructed)
        return;
    FConstructed = true;
    AfterConstructionSafe();
    // A member's list is empty; the root's names every member however deep.
    for (size_t i = 0; i < FIntfList.size(); ++i)
        FIntfList[i]->ControllerConstructed();
    // The creation count of 1 drops to 0. For a member this own count is never used again, since
    // counting forwards to the controller.
    FRefCount.fetch_sub(1);
    FObjectStatus &= ~ioCreating;
}

int TKanduObject::_AddRef() noexcept
{
    if (FController)
        return FController->_AddRef();
    return FRefCount.fetch_add(1) + 1;
}

int TKanduObject::_Release() noexcept
{
    if (FController)
        return FController->_Release();
    int n = FRefCount.fetch_sub(1) - 1;
    // When the last Ref goes, for example at count 1 → 0, the root is destroyed.
    if (n == 0)
        DestroyNow();
    return n;
}

void TKanduObject::DestroyNow() noexcept
{
    // Q_ASSERT_X checks this only in debug builds.
    Q_ASSERT_X(isMainThread(), "TKanduObject", "model objects are destroyed on the main thread only");
    try {
        BeforeDestruction();
    } catch (const std::exception& e) {
        qCritical("%s: exception while being destroyed: %s", qPrintable(className()), e.what());
    }
    delete this;
}

void TKanduObject::BeforeDestruction()
{
    FObjectStatus |= ioDestroying;
    // One more reference, so releases made during teardown cannot start a second destruction.
    if (FController)
        FController->_AddRef();
    else
        FRefCount.fetch_add(1);
    // Members hear of the teardown in reverse order of registration.
    for (auto it = FIntfList.rbegin(); it != FIntfList.rend(); ++it)
        (*it)->ControllerDestroying();
}

Ref<TKanduObject> TKanduObject::GetMember(int index) const
{
    if (index < 0 || index >= int(FIntfList.size()))
        return {};
    // This Ref constructor adds a reference, which goes to the root.
    return Ref<TKanduObject>(FIntfList[size_t(index)]);
}

Ref<TKanduObject> TKanduObject::GetRoot()
{
    return Ref<TKanduObject>(RootObject());
}

TKanduObjectStates TKanduObject::RootStatus() const
{
    return FController ? FController->RootStatus() : FObjectStatus;
}

TKanduObject* TKanduObject::RootObject()
{
    return FController ? FController->RootObject() : this;
}

void TKanduObject::AddMember(TKanduObject* member)
{
    if (FController) {
        FController->AddMember(member);
        return;
    }
    // Null, self and already-listed members are ignored.
    if (member && member != this && std::find(FIntfList.begin(), FIntfList.end(), member) == FIntfList.end())
        FIntfList.push_back(member);
}

void TKanduObject::BeginLoad()
{
    // Load brackets nest, and only the outermost pair runs the hooks. For example, Begin, Begin,
    // End leaves FLoading at 1 with ioLoading still set.
    if (FLoading == 0) {
        DoBeginLoad();
        for (size_t i = 0; i < FIntfList.size(); ++i)
            if (auto* l = dynamic_cast<IKanduLoad*>(FIntfList[i]))
                l->DoBeginLoad();
    }
    ++FLoading;
}

void TKanduObject::EndLoad()
{
    // An EndLoad without a matching BeginLoad is ignored.
    if (FLoading <= 0)
        return;
    if (--FLoading == 0) {
        DoEndLoad();
        for (size_t i = 0; i < FIntfList.size(); ++i)
            if (auto* l = dynamic_cast<IKanduLoad*>(FIntfList[i]))
                l->DoEndLoad();
    }
}

void TKanduObject::FreeObject()
{
    // A member being freed by its controller must leave the controller's list first, so the
    // controller's destructor never frees it twice.
    if (FController) {
        TKanduObject* root = FController->RootObject();
        auto& list = root->FIntfList;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    // The teardown hook runs here unless this object's own BeforeDestruction has already started.
    if (!(FObjectStatus & ioDestroying)) {
        try {
            BeforeDestruction();
        } catch (const std::exception& e) {
            qCritical("%s: exception while being destroyed: %s", qPrintable(className()), e.what());
        }
    }
    delete this;
}

bool SameIdentity(TKanduObject* a, TKanduObject* b)
{
    // A null pointer is the same identity only as another null.
    if (!a || !b)
        return a == b;
    // One root means one aggregate, whichever member or interface each side came through.
    return a->RootObject() == b->RootObject();
}
