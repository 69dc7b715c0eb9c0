#pragma once
// One program-wide object made on first use and released on request (the media and the device
// server). Main thread only; Release runs the object's own stop step first when given one.

#include "core/system_intfclasses.h"

#include <functional>

template <class T>
class TLazySingleton {
public:
    Ref<T> Get()
    {
        if (!FObject)
            FObject = Make<T>();
        return FObject;
    }
    // The object when it exists, without making it.
    Ref<T> Peek() const { return FObject; }
    // Stops the object while it is still the one answered, then drops it.
    void Release(const std::function<void(T&)>& AStop = {})
    {
        if (Ref<T> object = FObject; object && AStop)
            AStop(*object);
        FObject = nullptr;
    }

private:
    Ref<T> FObject;
};
