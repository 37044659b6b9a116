#pragma once

#include "factory/FactoryLibrary.h"

#include <gtest/gtest.h>

#include <memory>

namespace nemra::test
{

/** A suite over the whole factory library: built once for the suite's tests, gone when the suite
    ends, so that it holds the built-in tables its patches use no longer than that. */
class WholeFactoryLibrary : public ::testing::Test
{
public:
    static const FactoryLibrary& library() { return *built; }

protected:
    static void SetUpTestSuite() { built = std::make_unique<const FactoryLibrary> (buildFactoryLibrary()); }
    static void TearDownTestSuite() { built.reset(); }

private:
    static inline std::unique_ptr<const FactoryLibrary> built;
};

} // namespace nemra::test
