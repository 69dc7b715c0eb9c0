#pragma once
// The section pool: caps how many sections the containers drawing from it (equalizers,
// crossovers) may hold at once. Places are counted per (container, section index).

#include "core/system_intfclasses.h"

#include <map>
#include <vector>

struct ISOSPool;

struct ISOSContainer {
    static constexpr QUuid IID = guid("{3D7A9C14-6E2B-4F85-A0C9-7B1E5D3F8A62}");
    virtual Ref<ISOSPool> GetSOSPool() const = 0;
    virtual void SetSOSPool(const Ref<ISOSPool>& pool) = 0;

protected:
    ~ISOSContainer() = default;
};

struct ISOSPool {
    static constexpr QUuid IID = guid("{A5E2F7C3-1B9D-4A6E-8C47-2F0D9B3E6C15}");
    virtual int GetNSOS() const = 0;
    virtual int GetUsedSOS() const = 0;
    virtual int GetFreeSOS() const = 0;
    // Gives the place back when the container holds it.
    virtual void ReleaseSOS(const ISOSContainer* container, int index) = 0;
    // True when the container holds the index already or a free place was taken for it.
    virtual bool AquireSOS(const ISOSContainer* container, int index) = 0;
    // Whether the container holds the index.
    virtual bool HoldsSOS(const ISOSContainer* container, int index) const = 0;
    // Gives back every place of the container (a container that goes away).
    virtual void ReleaseContainer(const ISOSContainer* container) = 0;

protected:
    ~ISOSPool() = default;
};

class TSOSPool : public TKanduObject, public ISOSPool {
    KANDU_OBJECT("TSOSPool")
public:
    int GetNSOS() const override { return FNSOS; }
    int GetUsedSOS() const override { return FUsed; }
    int GetFreeSOS() const override { return FNSOS > FUsed ? FNSOS - FUsed : 0; }
    void ReleaseSOS(const ISOSContainer* container, int index) override;
    bool AquireSOS(const ISOSContainer* container, int index) override;
    bool HoldsSOS(const ISOSContainer* container, int index) const override;
    void ReleaseContainer(const ISOSContainer* container) override;

protected:
    // A negative capacity holds nothing.
    explicit TSOSPool(int capacity) : FNSOS(capacity > 0 ? capacity : 0) {}

private:
    int FNSOS;
    int FUsed = 0;
    std::map<const ISOSContainer*, std::vector<int>> FHeld;
};

// The pool creator.
Ref<ISOSPool> NewSOSPool(int capacity);
