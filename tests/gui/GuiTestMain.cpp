// The editor's test program: a private HOME first, then JUCE's GUI initialiser for the
// program's life, then the tests. Under CTest each test runs as a program of its own, on a
// virtual display of its own.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS(); // listing needs no display

    auto home = nemra::test::prepareGuiProcess ("nemra-gui-home");
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    home.deleteRecursively();
    return result;
}
