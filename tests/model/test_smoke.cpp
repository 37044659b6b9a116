/*
 * Checks that the core model code and JUCE both link.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include "model/ParamSpec.h"

TEST (Smoke, LinksJuceAndCore)
{
    EXPECT_EQ (nemra::roundHalfAway (2.5f), 3.0f);
    EXPECT_EQ (juce::String ("x").length(), 1);
}
