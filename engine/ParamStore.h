#pragma once

#include "model/ParamRegistry.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace nemra
{

/** Lock byte values of the parameter store. */
constexpr std::uint8_t kParamFree = 0;
constexpr std::uint8_t kParamLockedByUser = 1;
constexpr std::uint8_t kParamLockedByEdit = 2; // edited while the morph was driving it

/** The live value of every registry parameter, shared by the processor, the host parameters,
    the engine and the offline render. No lock guards it: values and lock bytes are relaxed
    atomics, counters and versions atomic increments. Sized once in the constructor; never
    copied. Every operation here is allocation-free and lock-free except the constructor. */
class ParamStore
{
public:
    /** Sized to the process-wide registry; every value at its instance default; version 1. */
    ParamStore();

    ParamStore (const ParamStore&) = delete;
    ParamStore& operator= (const ParamStore&) = delete;

    /** The write path of every writer except the morph write-back: the value constrained by
        its spec, its changed bit set, then its change counter and the version bumped. No range
        check of index. */
    void set (int index, float plain) noexcept;

    /** `set` for every registry index with the patch value of that index (entries missing from
        a short vector are left alone). */
    void setAll (const std::vector<float>& patchValues) noexcept;

    /** The morph write-back of the engine: stores the value and bumps `version`, leaving the
        change counter alone so that the engine never locks a parameter by its own writes. */
    void setFromMorph (int index, float plain) noexcept;

    float value (int index) const noexcept { return values[(size_t) index].load (std::memory_order_relaxed); }

    std::int32_t changeCount (int index) const noexcept
    {
        return changeCounters[(size_t) index].load (std::memory_order_relaxed);
    }

    std::uint8_t lockFlag (int index) const noexcept { return lockFlags[(size_t) index].load (std::memory_order_relaxed); }

    /** Clears and returns word w of the changed bits: bit b stands for index 64 w + b, set by
        `set` since the last take (the values written are visible once their bit is seen). The
        engine, the one reader, takes them to refresh only what changed. */
    std::uint64_t takeChanged (int w) noexcept { return changedWords[(size_t) w].exchange (0, std::memory_order_acquire); }

    /** Stores a lock byte; the caller bumps `lockVersion` once per batch of lock changes. */
    void setLockFlag (int index, std::uint8_t flag) noexcept
    {
        lockFlags[(size_t) index].store (flag, std::memory_order_relaxed);
    }

    /** 0 -> 2 for a free parameter (the morph's lock on an edit), bumping `lockVersion`;
        a byte that is already set is left alone. True when the byte changed. */
    bool lockEdited (int index) noexcept;

    std::atomic<std::int32_t> version { 0 };
    std::atomic<std::int32_t> lockVersion { 0 };
    const ParamRegistry* const registry;
    const std::int32_t count;
    const std::unique_ptr<std::atomic<float>[]> values;
    const std::unique_ptr<std::atomic<std::int32_t>[]> changeCounters;
    const std::unique_ptr<std::atomic<std::uint8_t>[]> lockFlags;
    const std::int32_t changedWordCount;
    const std::unique_ptr<std::atomic<std::uint64_t>[]> changedWords;
};

} // namespace nemra
