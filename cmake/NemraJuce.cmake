# JUCE's CMake modules are INTERFACE libraries that add their sources to every
# target linking them. They are compiled exactly once, here, and everything
# else links nemra_juce.

pkg_check_modules(NEMRA_AUDIO_LIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg)
find_package(ZLIB REQUIRED)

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
    PUBLIC
        juce::juce_recommended_config_flags
        PkgConfig::NEMRA_AUDIO_LIBS
        ZLIB::ZLIB)

target_compile_definitions(nemra_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCER_ENABLE_GPL_MODE=1
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Consumers get the module include paths and definitions without the sources.
target_include_directories(nemra_juce INTERFACE
    $<TARGET_PROPERTY:nemra_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(nemra_juce INTERFACE
    $<TARGET_PROPERTY:nemra_juce,COMPILE_DEFINITIONS>)
