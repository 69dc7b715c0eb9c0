/*
 * Keeps, for each container pointer, the list of section indices it holds, and keeps FUsed equal
 * to the total length of those lists. Acquiring an index the container already holds costs
 * nothing. A new index is refused once FUsed reaches FNSOS. Releasing a single index, or a whole
 * container, gives its places back, and a container whose list becomes empty is removed from the
 * map.
 */
#include "dsp/equ_sospool.h"

#include <algorithm>

bool TSOSPool::HoldsSOS(const ISOSContainer* container, int index) const
{
    auto it = FHeld.find(container);
    return it != FHeld.end() && std::find(it->second.begin(), it->second.end(), index) != it->second.end();
}

bool TSOSPool::AquireSOS(const ISOSContainer* container, int index)
{
    if (!container)
        return false;
    if (HoldsSOS(container, index))
        return true;
    // Only reached when the index is new for this container, so repeated acquires of one index
    // take a single place; with a capacity of 0 every new index is refused.
    if (FUsed >= FNSOS)
        return false;
    FHeld[container].push_back(index);
    ++FUsed;
    return true;
}

void TSOSPool::ReleaseSOS(const ISOSContainer* container, int index)
{
    auto it = FHeld.find(container);
    if (it == FHeld.end())
        return;
    auto& list = it->second;
    auto pos = std::find(list.begin(), list.end(), index);
    if (pos == list.end())
        return;
    list.erase(pos);
    --FUsed;
    if (list.empty())
        FHeld.erase(it);
}

void TSOSPool::ReleaseContainer(const ISOSContainer* container)
{
    auto it = FHeld.find(container);
    if (it == FHeld.end())
        return;
    // Every index in the list counted as one place, so a container holding indices 2, 5 and 7
    // gives back 3 at once.
    FUsed -= int(it->second.size());
    FHeld.erase(it);
}

Ref<ISOSPool> NewSOSPool(int capacity)
{
    return Make<TSOSPool>(capacity);
}
