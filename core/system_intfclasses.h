#pragma once
// The base of every model class: an intrusive reference count, aggregation (members share
// their controller's count and answer for one another), life-cycle hooks and the load bracket.
// See core/README.md for how model classes use it.

#include <QString>
#include <QUuid>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------------------------
// GUIDs as compile-time constants: guid("{D19B6262-0000-0001-0000-000000000000}").

namespace kandu_detail {
constexpr unsigned hexDigit(char c)
{
    return (c >= '0' && c <= '9') ? unsigned(c - '0')
        : (c >= 'a' && c <= 'f')  ? unsigned(c - 'a' + 10)
        : (c >= 'A' && c <= 'F')  ? unsigned(c - 'A' + 10)
                                  : throw "bad hex digit in GUID";
}
constexpr uint64_t hexField(const char* s, int from, int len)
{
    uint64_t v = 0;
    for (int i = 0; i < len; ++i)
        v = (v << 4) | hexDigit(s[from + i]);
    return v;
}
} // namespace kandu_detail

// Braced GUID text, 38 characters.
constexpr QUuid guid(const char (&s)[39])
{
    using namespace kandu_detail;
    return QUuid(uint(hexField(s, 1, 8)), ushort(hexField(s, 10, 4)), ushort(hexField(s, 15, 4)),
                 uchar(hexField(s, 20, 2)), uchar(hexField(s, 22, 2)), uchar(hexField(s, 25, 2)),
                 uchar(hexField(s, 27, 2)), uchar(hexField(s, 29, 2)), uchar(hexField(s, 31, 2)),
                 uchar(hexField(s, 33, 2)), uchar(hexField(s, 35, 2)));
}

// ---------------------------------------------------------------------------------------------
// Exceptions carry a message text, as every failure of the model does.

class Exception : public std::exception {
public:
    explicit Exception(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toUtf8()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

#define PLANDEK_DECLARE_EXCEPTION(Name, Base)            \
    class Name : public Base {                           \
    public:                                              \
        using Base::Base;                                \
    }

// True on the thread that owns the model (the application's thread, or any thread before a
// QCoreApplication exists).
bool isMainThread();

// Runs fn and swallows any exception, reporting it through qWarning with the context text.
// Every timer, slot and socket handler goes through this: nothing may cross Qt's event loop.
void guarded(const char* context, const std::function<void()>& fn) noexcept;

// ---------------------------------------------------------------------------------------------

enum TKanduObjectState : uint8_t { ioCreating = 1, ioDestroying = 2, ioLoading = 4 };
using TKanduObjectStates = uint8_t;

class TKanduObject;

struct IKanduLoad {
    static constexpr QUuid IID = guid("{E9C4B3A3-E280-4FD3-B13C-77BB97DB82A0}");
    virtual void DoBeginLoad() = 0;
    virtual void DoEndLoad() = 0;

protected:
    ~IKanduLoad() = default;
};

struct IKanduFullUpdate {
    static constexpr QUuid IID = guid("{C57CEADD-C631-4B4B-A6A9-65015FF0156C}");
    virtual bool IsFullUpdating() const = 0;
    virtual void BeginFullUpdate() = 0;
    virtual void EndFullUpdate() = 0;

protected:
    ~IKanduFullUpdate() = default;
};

// Counted reference to an interface I of a Kandu object. Counting goes to the object, which
// forwards to its controller when it is a member.
template <class I>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(I* p, TKanduObject* o) noexcept : FPtr(p), FObj(p ? o : nullptr) { acquire(); }
    // From an object that is both the interface and a Kandu object.
    template <class T, std::enable_if_t<std::is_base_of_v<TKanduObject, T> && std::is_convertible_v<T*, I*>, int> = 0>
    Ref(T* t) noexcept : FPtr(t), FObj(t)
    {
        acquire();
    }
    Ref(const Ref& r) noexcept : FPtr(r.FPtr), FObj(r.FObj) { acquire(); }
    Ref(Ref&& r) noexcept : FPtr(std::exchange(r.FPtr, nullptr)), FObj(std::exchange(r.FObj, nullptr)) {}
    template <class J, std::enable_if_t<std::is_convertible_v<J*, I*>, int> = 0>
    Ref(const Ref<J>& r) noexcept : FPtr(r.get()), FObj(r.object())
    {
        acquire();
    }
    ~Ref() { release(); }

    Ref& operator=(const Ref& r) noexcept
    {
        Ref(r).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& r) noexcept
    {
        Ref(std::move(r)).swap(*this);
        return *this;
    }
    Ref& operator=(std::nullptr_t) noexcept
    {
        Ref().swap(*this);
        return *this;
    }
    void swap(Ref& r) noexcept
    {
        std::swap(FPtr, r.FPtr);
        std::swap(FObj, r.FObj);
    }

    I* get() const noexcept { return FPtr; }
    I* operator->() const noexcept { return FPtr; }
    I& operator*() const noexcept { return *FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }
    // The Kandu object behind the interface (the member itself, not the root).
    TKanduObject* object() const noexcept { return FObj; }

    friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.FPtr == b.FPtr; }
    friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.FPtr == nullptr; }

private:
    inline void acquire() noexcept;
    inline void release() noexcept;
    I* FPtr = nullptr;
    TKanduObject* FObj = nullptr;
};

struct IKanduObject {
    static constexpr QUuid IID = guid("{3B79E813-7739-4F85-A6E7-70BE19D44A12}");
    virtual Ref<TKanduObject> GetMember(int index) const = 0;
    virtual int MemberCount() const = 0;
    virtual Ref<TKanduObject> GetRoot() = 0;
    virtual TKanduObjectStates RootStatus() const = 0;
    virtual TKanduObject* RootObject() = 0;
    virtual void AddMember(TKanduObject* member) = 0;
    virtual void BeginLoad() = 0;
    virtual void EndLoad() = 0;
    virtual void FreeObject() = 0;

protected:
    ~IKanduObject() = default;
};

class TKanduObject : public IKanduObject, public IKanduLoad {
public:
    TKanduObject(const TKanduObject&) = delete;
    TKanduObject& operator=(const TKanduObject&) = delete;

    // The class name written into files and error texts.
    virtual QString className() const { return QStringLiteral("TKanduObject"); }

    // IInterface counting. Members forward to their controller.
    int _AddRef() noexcept;
    int _Release() noexcept;
    int RefCount() const noexcept { return FRefCount.load(); }

    // The delegating query: a member's TKanduObject/IKanduObject identity is its root's; then the
    // object itself; then its controller; at the root, its members' own interfaces in order.
    template <class I>
    Ref<I> Query()
    {
        auto [p, o] = QueryRaw<I>();
        return Ref<I>(p, o);
    }
    // Step 2 of the query alone, never delegated.
    template <class I>
    Ref<I> QueryOwnInterface()
    {
        return Ref<I>(dynamic_cast<I*>(this), this);
    }
    template <class I>
    std::pair<I*, TKanduObject*> QueryRaw()
    {
        if constexpr (std::is_same_v<I, TKanduObject> || std::is_same_v<I, IKanduObject>) {
            TKanduObject* r = FController ? FController->RootObject() : this;
            return {static_cast<I*>(r), r};
        } else {
            if (auto p = dynamic_cast<I*>(this))
                return {p, this};
            if (FController)
                return FController->QueryRaw<I>();
            for (TKanduObject* m : FIntfList)
                if (auto p = dynamic_cast<I*>(m))
                    return {p, m};
            return {nullptr, nullptr};
        }
    }

    // IKanduObject
    Ref<TKanduObject> GetMember(int index) const override;
    int MemberCount() const override { return int(FIntfList.size()); }
    Ref<TKanduObject> GetRoot() override;
    TKanduObjectStates RootStatus() const override;
    TKanduObject* RootObject() override;
    void AddMember(TKanduObject* member) override;
    void BeginLoad() override;
    void EndLoad() override;
    void FreeObject() override;

    // IKanduLoad: the per-object hooks.
    void DoBeginLoad() override { FObjectStatus |= ioLoading; }
    void DoEndLoad() override { FObjectStatus &= ~ioLoading; }

    TKanduObject* Controller() const noexcept { return FController; }
    TKanduObjectStates ObjectStatus() const noexcept { return FObjectStatus; }
    const std::vector<TKanduObject*>& Members() const noexcept { return FIntfList; }

    // Called by the factories once the outermost constructor has returned.
    void AfterConstruction();

protected:
    // A free-standing object, or a member of controller's aggregate when controller is given.
    explicit TKanduObject(TKanduObject* controller = nullptr);
    virtual ~TKanduObject();

    virtual void ControllerDestroying() {}
    virtual void ControllerConstructed() {}
    virtual void AfterConstructionSafe() {}
    // Runs while the object is still whole, before delete. Overrides call the base last.
    virtual void BeforeDestruction();

    // Lets derived classes set their own states.
    void SetObjectStatus(TKanduObjectStates s) noexcept { FObjectStatus = s; }

private:
    void DestroyNow() noexcept;

    std::atomic<int> FRefCount{1};
    TKanduObject* FController = nullptr;
    TKanduObjectStates FObjectStatus = 0;
    int FLoading = 0;
    std::vector<TKanduObject*> FIntfList;
    bool FConstructed = false;
};

template <class I>
inline void Ref<I>::acquire() noexcept
{
    if (FObj)
        FObj->_AddRef();
}
template <class I>
inline void Ref<I>::release() noexcept
{
    if (FObj)
        std::exchange(FObj, nullptr)->_Release();
    FPtr = nullptr;
}

// Creates a T and runs the after-construction step. The result has a count of 0, as a Delphi
// object does before its first interface reference; prefer Make.
template <class T, class... A>
T* New(A&&... args)
{
    T* t = new T(std::forward<A>(args)...);
    t->AfterConstruction();
    return t;
}

// Creates a T (pass the controller as the constructor's first argument for a member).
template <class T, class... A>
Ref<T> Make(A&&... args)
{
    return Ref<T>(New<T>(std::forward<A>(args)...));
}

// Interface query on anything that leads to a Kandu object ("Supports" in the model's texts).
template <class I>
Ref<I> Supports(TKanduObject* o)
{
    return o ? o->Query<I>() : Ref<I>();
}
template <class I, class J>
Ref<I> Supports(const Ref<J>& r)
{
    return r ? r.object()->template Query<I>() : Ref<I>();
}

// Whether two references denote one object (one aggregate).
bool SameIdentity(TKanduObject* a, TKanduObject* b);
template <class I, class J>
bool SameIdentity(const Ref<I>& a, const Ref<J>& b)
{
    return SameIdentity(a.object(), b.object());
}

using TGetControlled = std::function<Ref<TKanduObject>(const Ref<TKanduObject>&)>;

// Declares a model class's file name and lets the factories reach its protected constructors.
#define KANDU_OBJECT(Name)                                                   \
public:                                                                      \
    QString className() const override { return QStringLiteral(Name); }     \
    template <class KT_, class... KA_>                                       \
    friend KT_* ::New(KA_&&...);                                             \
                                                                             \
public:
