/*
 * Checks how raw bytes become JUCE strings: a strict UTF-8 test, a repair that puts U+FFFD in
 * place of ill-formed parts, and readers for C strings, file bytes and whole files. A table of
 * byte sequences covers the test and the repair together, then the readers are tried on single
 * inputs. File reading uses real files in a temporary folder.
 */
#include "model/SafeText.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace nemra
{
namespace safeTextTests
{
namespace
{

const std::string kFffd = "\xef\xbf\xbd";

// How much one U+FFFD covers depends on where the sequence breaks: e2 82 is a valid start cut
// short and gives one, while e0 80 af gives three because 80 can't follow e0. Two surrogate halves
// in the right order are joined into one character, yet the input still fails the strict test.
TEST (SafeText, Utf8IsCheckedStrictlyAndEachIllFormedPartReplacedOnce)
{
    struct Case { std::string bytes; bool strict; std::string valid; };
    const Case cases[] = {
        { "plain", true, "plain" },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9" },
        { std::string ("a\0b", 3), true, std::string ("a\0b", 3) },               // zero bytes stay
        { "\xc0\x80", false, kFffd + kFffd },                                      // overlong NUL
        { "\xc1\xbf", false, kFffd + kFffd },                                      // overlong
        { "\xe0\x80\xaf", false, kFffd + kFffd + kFffd },                          // overlong '/'
        { "\xf0\x80\x80\xaf", false, kFffd + kFffd + kFffd + kFffd },              // overlong '/'
        { "\xed\xa0\x80", false, kFffd + kFffd + kFffd },                          // surrogate
        { "\xed\xa0\xbd\xed\xb8\x80!", false, "\xf0\x9f\x98\x80!" },                  // a pair in two halves
        { "\xed\xb8\x80\xed\xa0\xbd", false, kFffd + kFffd + kFffd + kFffd + kFffd + kFffd }, // the wrong way round
        { "\xf4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd },              // past U+10FFFF
        { "\xf5\x80", false, kFffd + kFffd },
        { "x\xc3", false, "x" + kFffd },                                           // lone lead byte
        { "\xe2\x82", false, kFffd },                                              // cut-off sequence
        { "\xe2\x82x", false, kFffd + "x" },
        { "\x80\xbf", false, kFffd + kFffd },                                      // lone continuations
        { "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf" },                          // U+10FFFF
    };

    for (const auto& c : cases)
    {
        // The length is passed along because a zero byte is valid content and must not end the
        // text.
        EXPECT_EQ (isStrictUtf8 (c.bytes.data(), c.bytes.size()), c.strict) << testing::PrintToString (c.bytes);
        EXPECT_EQ (toValidUtf8 (c.bytes), c.valid) << testing::PrintToString (c.bytes);
    }

    // JUCE sees only the checked bytes: an overlong '#' neither crashes nor becomes '#'.
    const std::string overlong = "#cm=\xc0\xa3\xe0\x80\xa3 end";
    const auto text = textFromUtf8 (overlong);
    EXPECT_EQ (text, juce::String::fromUTF8 (("#cm=" + kFffd + kFffd + kFffd + kFffd + kFffd + " end").c_str()));
    // 4 characters before, 5 replacements for the bytes c0 a3 and e0 80 a3, and 4 after make 13.
    EXPECT_EQ (text.length(), 13);
    EXPECT_EQ (textFromCString ("\xc3"), juce::String::fromUTF8 (kFffd.c_str()));
    EXPECT_TRUE (textFromCString (nullptr).isEmpty());
}

TEST (SafeText, FileBytesReadTheirByteOrderMarkAndFilesAreBounded)
{
    const std::string utf8Bom = "\xef\xbb\xbftheme=Dark";
    EXPECT_EQ (textFromFileBytes (utf8Bom.data(), utf8Bom.size()), "theme=Dark");

    // Little-endian units: 3d d8 and 79 df are D83D and DF79, which join to U+1F779. D800 has no
    // partner and the final x is half a unit, so each becomes U+FFFD.
    const unsigned char le[] = { 0xff, 0xfe, 'H', 0, 'i', 0, 0x3d, 0xd8, 0x79, 0xdf, 0x00, 0xd8, '!', 0, 'x' };
    EXPECT_EQ (textFromFileBytes (le, sizeof (le)),
               juce::String::fromUTF8 (("Hi\xf0\x9f\x9d\xb9" + kFffd + "!" + kFffd).c_str())); // unpaired surrogate, odd byte
    const unsigned char be[] = { 0xfe, 0xff, 0, 'O', 0, 'k' };
    EXPECT_EQ (textFromFileBytes (be, sizeof (be)), "Ok");

    const auto folder = test::makeTempFolder ("safe-text");
    const auto file = folder.getChildFile ("a.txt");
    ASSERT_TRUE (file.replaceWithText ("abc"));
    juce::String text ("old");
    // The limit is inclusive: 3 bytes fit a limit of 3. With 2 the read fails and clears the text
    // instead of leaving the earlier abc.
    EXPECT_TRUE (readTextFile (file, text, 3));
    EXPECT_EQ (text, "abc");
    EXPECT_FALSE (readTextFile (file, text, 2));
    EXPECT_TRUE (text.isEmpty());
    EXPECT_FALSE (readTextFile (folder.getChildFile ("missing.txt"), text));

    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that tried it would hang the test.
    const auto fifo = folder.getChildFile ("fifo.txt");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readTextFile (fifo, text)); // would block
    folder.deleteRecursively();
}

} // namespace
} // namespace safeTextTests
} // namespace nemra
