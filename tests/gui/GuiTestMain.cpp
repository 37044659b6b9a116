// The editor's test program: a private HOME first, then JUCE's GUI initialiser for the
// program's life, then the tests.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    auto home = nemra::test::prepareGuiProcess ("nemra-gui-home");
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
