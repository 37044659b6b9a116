# JUCE's CMake modules are INTERFACE libraries that add their sources to every
# target linking them. They are compiled exactly once, here, and everything
# else (the core library, the plug-in, the host program, tests and benchmarks)
# links nemra_juce.
#
# The plug-in and the other programs share this one build of the modules, so
# every setting that changes what a module compiles is made here and only here:
# - JUCE_STANDALONE_APPLICATION is 0 for everybody (the plug-in's own definition,
#   JucePlugin_Build_Standalone, is 0 as well and is removed from the plug-in
#   target in the top-level CMakeLists.txt so the two never disagree).
# - JucePlugin_Build_Standalone and JucePlugin_Enable_ARA, the only plug-in
#   macros the modules look at, are undefined here and 0 in the plug-in, which
#   the preprocessor treats alike; JucePlugin_Name only names the accessibility
#   root, which the plug-in's editor does not depend on.
# - JUCE_PLUGINHOST_VST3=1 compiles the VST3 SDK implementation into
#   juce_audio_processors once; the plug-in's VST3 wrapper sees the same
#   definition and then includes the SDK headers only.
# - JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1 (JUCE's default): VST3 hosts send
#   pitch bend, channel pressure and every controller only through the plug-in's MIDI
#   mapping, which the wrapper answers with its own non-automatable parameters and turns
#   back into MIDI at their sample positions.
# - JUCE_USE_CURL=1: the update service fetches over HTTPS through libcurl.

# Debian's JUCE strips the bundled codec and image libraries: the system ones are linked.
pkg_check_modules(NEMRA_AUDIO_LIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
pkg_check_modules(NEMRA_IMAGE_LIBS REQUIRED IMPORTED_TARGET libpng libjpeg)
find_package(ZLIB REQUIRED)
pkg_check_modules(NEMRA_CURL REQUIRED IMPORTED_TARGET libcurl)

add_library(nemra_juce STATIC)
target_link_libraries(nemra_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_dsp
        juce::juce_cryptography
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_devices
        juce::juce_audio_processors
        juce::juce_audio_utils
    PUBLIC
        PkgConfig::NEMRA_AUDIO_LIBS
        PkgConfig::NEMRA_IMAGE_LIBS
        PkgConfig::NEMRA_CURL
        ZLIB::ZLIB)

# JUCE's recommended optimisation (-O3 in Release), except for a target that names its own in
# NEMRA_OPTIMISATION: the test programs, whose code needs no -O3 (the code they test has it).
target_compile_options(nemra_juce PUBLIC
    $<$<CONFIG:Debug>:-g -O0>
    $<$<CONFIG:Release>:$<IF:$<BOOL:$<TARGET_PROPERTY:NEMRA_OPTIMISATION>>,$<TARGET_PROPERTY:NEMRA_OPTIMISATION>,-O3>>)

target_compile_definitions(nemra_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=0
    JUCE_USE_CURL=1
    JUCE_WEB_BROWSER=0
    JUCE_PLUGINHOST_VST3=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCER_ENABLE_GPL_MODE=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# The modules end up inside the plug-in's shared object as well: keep their
# symbols private to whichever binary links them, so a host that has its own
# JUCE (nemra_host, the tests) never binds the plug-in to the host's copy.
set_target_properties(nemra_juce PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN TRUE)

# Consumers get the module include paths and definitions without the sources.
target_include_directories(nemra_juce INTERFACE
    $<TARGET_PROPERTY:nemra_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(nemra_juce INTERFACE
    $<TARGET_PROPERTY:nemra_juce,COMPILE_DEFINITIONS>)
