/*
 * Keeps one plain value per registry parameter, with the bookkeeping by which readers notice
 * writes. A normal write goes through `set`, which leaves a changed bit, a change count and a new
 * version behind; the morph's write-back leaves only a new version.
 */
#include "engine/ParamStore.h"

#include <algorithm>

namespace nemra
{

ParamStore::ParamStore()
    : registry (&paramRegistry()),
      count ((std::int32_t) registry->params.size()),
      values (new std::atomic<float>[(size_t) count]),
      changeCounters (new std::atomic<std::int32_t>[(size_t) count]),
      lockFlags (new std::atomic<std::uint8_t>[(size_t) count]),
      changedWordCount ((count + 63) / 64),
      changedWords (new std::atomic<std::uint64_t>[(size_t) changedWordCount])
{
    for (int w = 0; w < changedWordCount; ++w)
        changedWords[(size_t) w].store (0, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        values[(size_t) i].store (registry->params[(size_t) i].defaultValue, std::memory_order_relaxed);
        changeCounters[(size_t) i].store (0, std::memory_order_relaxed);
        lockFlags[(size_t) i].store (kParamFree, std::memory_order_relaxed);
    }
    version.fetch_add (1);
}

void ParamStore::set (int index, float plain) noexcept
{
    values[(size_t) index].store (constrain (*registry->params[(size_t) index].spec, plain), std::memory_order_relaxed);
    // The release pairs with the acquire in `takeChanged`, so the value has to be stored first.
    // Index 70 sets bit 6 of word 1 (70 >> 6 = 1, 70 & 63 = 6).
    changedWords[(size_t) (index >> 6)].fetch_or (std::uint64_t { 1 } << (index & 63), std::memory_order_release);
    changeCounters[(size_t) index].fetch_add (1);
    // Bumped last: a reader that saw the new version before the bit would miss this write until
    // the next bump.
    version.fetch_add (1);
}

void ParamStore::setAll (const std::vector<float>& patchValues) noexcept
{
    const auto n = std::min ((size_t) count, patchValues.size());
    for (size_t i = 0; i < n; ++i)
        set ((int) i, patchValues[i]);
}

void ParamStore::setFromMorph (int index, float plain) noexcept
{
    values[(size_t) index].store (plain, std::memory_order_relaxed);
    version.fetch_add (1);
}

bool ParamStore::lockEdited (int index) noexcept
{
    std::uint8_t expected = kParamFree;
    if (! lockFlags[(size_t) index].compare_exchange_strong (expected, kParamLockedByEdit, std::memory_order_relaxed))
        return false;
    lockVersion.fetch_add (1);
    return true;
}

} // namespace nemra
