/*
 * Tests the update helpers one by one, then the parser that turns a signed token into an update
 * notice. basePayload builds a JSON object that the parser accepts, payloadWith lets a test alter
 * it and turns it into text, and TestSigner from the support header signs that text with a key
 * pair made on the spot. The member rules are tested by changing one thing in an accepted payload,
 * so a failure points at a single rule. The public key and the address prefix are arguments of the
 * parser, so a test can also pass wrong ones.
 */
#include "update/UpdateManager.h"
#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

namespace updateNoticeTests
{

namespace
{

using nemra::parseUpdateNotice;
using nemra::test::base64Url;
using nemra::test::TestSigner;

// The prefix that a notice's url must start with. The .invalid domain is reserved and never
// resolves.
const juce::String kSite = "https://example.invalid/";

// Makes a new object on each call, so the edit of one case cannot leak into the next.
juce::var basePayload()
{
    // The var returned at the end holds the object by reference count and frees it, so no delete
    // is needed.
    auto* object = new juce::DynamicObject();
    object->setProperty ("v", 1);
    object->setProperty ("typ", "update");
    object->setProperty ("size", 1000);
    object->setProperty ("version", "2.1.0");
    object->setProperty ("url", kSite + "download/Nemra-2.1.0.pkg");
    // 8 repeats of 16 digits make the 128 hex characters of a 512-bit hash.
    object->setProperty ("sha512", juce::String::repeatedString ("0123456789abcdef", 8));
    object->setProperty ("date", "2026-12-01");
    object->setProperty ("notes", juce::Array<juce::var> { "Faster start", "New presets" });
    return juce::var (object);
}

// The edit works on the object inside the var, so its changes are in the text made afterwards.
// Passing {} gives an empty std::function, which would throw if called; the null test leaves the
// payload as it is.
juce::String payloadWith (const std::function<void (juce::DynamicObject&)>& edit)
{
    auto payload = basePayload();
    if (edit != nullptr)
        edit (*payload.getDynamicObject());
    return juce::JSON::toString (payload, true);
}

// Parts compare as numbers, not as text: 2.10.0 is above 2.9.9. Missing parts count as 0, and a
// part ends at its first non-digit, so 3a reads as 3 and x as 0.
TEST (UpdateHelpers, CompareVersions)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        { "2.0", "2.0.0", 0 },  { "2.10.0", "2.9.9", 1 }, { "1.9.9", "2.0", -1 }, { "2.0.1", "2.0.0", 1 },
        { "2.0.0", "2.0.1", -1 }, { "", "0", 0 },          { "2.x", "2.0", 0 },    { "3a.1", "3.1", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (nemra::compareVersions (c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST (UpdateHelpers, DecodeHexKeyTakesExactly64HexCharacters)
{
    std::array<std::uint8_t, 32> key {};
    const auto valid = juce::String::repeatedString ("0aF9", 16);
    ASSERT_TRUE (nemra::decodeHexKey (valid, key));
    EXPECT_EQ (key[0], 0x0a);
    EXPECT_EQ (key[1], 0xf9);

    // One character short, one too long, a letter outside the hex range, a leading blank and no
    // text at all: none may pass as a shorter or partly read key.
    for (const auto& bad : { valid.dropLastCharacters (1), valid + "0", valid.replaceSection (5, 1, "g"),
                             valid.replaceSection (0, 1, " "), juce::String() })
        EXPECT_FALSE (nemra::decodeHexKey (bad, key)) << bad;
}

TEST (UpdateHelpers, DecodeBase64UrlRejectsPaddingAndStandardAlphabet)
{
    juce::MemoryBlock bytes;
    // The characters stand for 62, 63 and 60, in bits 111110 111111 111100. The first 16 bits are
    // the two bytes; the last two bits are left over.
    ASSERT_TRUE (nemra::decodeBase64Url ("-_8", bytes)); // 0xfb 0xff
    ASSERT_EQ (bytes.getSize(), 2u);
    EXPECT_EQ ((std::uint8_t) bytes[0], 0xfb);
    EXPECT_EQ ((std::uint8_t) bytes[1], 0xff);

    for (const char* bad : { "", "YQ==", "a+b", "a/b", "a b" })
        EXPECT_FALSE (nemra::decodeBase64Url (bad, bytes)) << bad;
}

TEST (UpdateHelpers, JsonInteger)
{
    EXPECT_EQ (nemra::jsonInteger (juce::var (7)), 7);
    EXPECT_EQ (nemra::jsonInteger (juce::var ((juce::int64) 1 << 40)), (std::int64_t) 1 << 40);
    EXPECT_EQ (nemra::jsonInteger (juce::var (1.0)), 1);
    EXPECT_EQ (nemra::jsonInteger (juce::var (-9.0e15)), (std::int64_t) -9000000000000000);
    for (const auto& bad : { juce::var (1.5), juce::var (9.1e15), juce::var ("1"), juce::var(), juce::var (true),
                             juce::var (std::numeric_limits<double>::quiet_NaN()) })
        EXPECT_FALSE (nemra::jsonInteger (bad).has_value()) << bad.toString();
}

TEST (UpdateNotice, AcceptsASignedNotice)
{
    const TestSigner signer;
    // The blanks and the line break around the token must not spoil it.
    const auto notice = parseUpdateNotice ("  " + signer.token (payloadWith ({})) + "\n", signer.publicKey, kSite);
    ASSERT_TRUE (notice.valid);
    EXPECT_EQ (notice.version, "2.1.0");
    EXPECT_EQ (notice.url, kSite + "download/Nemra-2.1.0.pkg");
    EXPECT_EQ (notice.size, 1000);
    EXPECT_EQ (notice.date, "2026-12-01");
    EXPECT_EQ (notice.notes, juce::StringArray ({ "Faster start", "New presets" }));
}

TEST (UpdateNotice, RejectsBrokenTokens)
{
    const TestSigner signer, other;
    const auto payload = payloadWith ({});
    const auto token = signer.token (payload);
    const auto encodedPayload = token.upToFirstOccurrenceOf (".", false, false);
    const auto sig = signer.signature (payload);

    struct Case
    {
        const char* what;
        juce::String token;
    };
    // 63 bytes encode to 84 characters with no padding, so that case is proper base64url and is
    // wrong only in its length. The signature by the other key has the right length and is wrong
    // only for this key.
    const Case cases[] = {
        { "two dots", token + ".AAAA" },
        { "leading dot", token.fromFirstOccurrenceOf (".", true, false) },
        { "no dot", encodedPayload },
        { "padding", token + "=" },
        { "63-byte signature", encodedPayload + "." + base64Url (sig.data(), 63) },
        { "signature of other bytes", encodedPayload + "." + base64Url (other.signature (payload).data(), 64) },
        { "empty", "" },
    };
    for (const auto& c : cases)
        EXPECT_FALSE (parseUpdateNotice (c.token, signer.publicKey, kSite).valid) << c.what;

    EXPECT_FALSE (parseUpdateNotice (token, other.publicKey, kSite).valid) << "wrong key";

    // Signed payloads that are not strict UTF-8 or that JUCE's parser cannot read safely.
    const auto signedBytes = [&signer] (const std::string& bytes)
    {
        // Signs raw bytes, because TestSigner::token takes a juce::String, which is unfit to carry
        // broken UTF-8.
        std::array<std::uint8_t, 64> s {};
        crypto_sign_detached (s.data(), nullptr, reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size(),
                              signer.secretKey.data());
        return base64Url (bytes.data(), bytes.size()) + "." + base64Url (s.data(), s.size());
    };
    const auto good = payload.toStdString();
    // Cutting the last character removes the closing brace, so the tails continue the object. They
    // hold an overlong form of a slash, a quote in single quotes before 8000 open brackets, a
    // 19-digit number and a lone minus at the end. The signatures are right, so the refusal must
    // come from the checks on the content.
    for (const auto& bytes : { good.substr (0, good.size() - 1) + ",\"x\":\"\xc0\xaf\"}",
                               good.substr (0, good.size() - 1) + ",\"x\":['\"'," + std::string (8000, '['),
                               good.substr (0, good.size() - 1) + ",\"x\":1234567890123456789}",
                               good.substr (0, good.size() - 1) + ",\"x\":-" })
        EXPECT_FALSE (parseUpdateNotice (signedBytes (bytes), signer.publicKey, kSite).valid) << bytes.substr (good.size() - 1);
    // Proves that signedBytes makes acceptable tokens; otherwise a mistake in it could explain the
    // refusals above.
    EXPECT_TRUE (parseUpdateNotice (signedBytes (good), signer.publicKey, kSite).valid);
}

// The signature takes 86 characters and the dot 1, which leaves 16297 of the 16384 for the
// payload. Unpadded base64 never has a length of 4n + 1, so the search ends at 16383 characters
// (12222 payload bytes) for below and 16385 for above.
TEST (UpdateNotice, TokenLengthLimit)
{
    const TestSigner signer;
    juce::String below, above;
    // 11000 is low enough for the first token to stay under the limit, so below is filled before
    // above ends the loop.
    for (int length = 11000; above.isEmpty(); ++length)
    {
        const auto token = signer.token (payloadWith ([length] (auto& o) { o.setProperty ("date", juce::String::repeatedString ("d", length)); }));
        (token.length() <= 16384 ? below : above) = token;
    }
    EXPECT_TRUE (parseUpdateNotice (below, signer.publicKey, kSite).valid);
    EXPECT_FALSE (parseUpdateNotice (above, signer.publicKey, kSite).valid);
}

TEST (UpdateNotice, EnforcesEveryMemberRule)
{
    const TestSigner signer;
    using Edit = std::function<void (juce::DynamicObject&)>;
    struct Case
    {
        const char* what;
        Edit edit;
        bool valid;
    };
    // The size limit is 2^29 bytes, 512 MiB, and is itself allowed. A version of 2.1a is refused
    // here although compareVersions reads such text. The address has to end in a file name, so a
    // closing slash, a dot and two dots fail, the last even with a query behind it.
    const Case cases[] = {
        { "v 1.0", [] (auto& o) { o.setProperty ("v", 1.0); }, true },
        { "v 2", [] (auto& o) { o.setProperty ("v", 2); }, false },
        { "v text", [] (auto& o) { o.setProperty ("v", "1"); }, false },
        { "v missing", [] (auto& o) { o.removeProperty ("v"); }, false },
        { "typ other", [] (auto& o) { o.setProperty ("typ", "other"); }, false },
        { "size 0", [] (auto& o) { o.setProperty ("size", 0); }, false },
        { "size max", [] (auto& o) { o.setProperty ("size", 536870912); }, true },
        { "size over", [] (auto& o) { o.setProperty ("size", 536870913); }, false },
        { "size fraction", [] (auto& o) { o.setProperty ("size", 10.5); }, false },
        { "version letter", [] (auto& o) { o.setProperty ("version", "2.1a"); }, false },
        { "version empty", [] (auto& o) { o.setProperty ("version", ""); }, false },
        { "url elsewhere", [] (auto& o) { o.setProperty ("url", "https://example.org/Nemra.pkg"); }, false },
        { "url plain http", [] (auto& o) { o.setProperty ("url", "http://example.invalid/Nemra.pkg"); }, false },
        { "url folder", [] (auto& o) { o.setProperty ("url", kSite + "download/"); }, false },
        { "url dot", [] (auto& o) { o.setProperty ("url", kSite + "download/."); }, false },
        { "url dot dot", [] (auto& o) { o.setProperty ("url", kSite + "download/..?x=1"); }, false },
        { "sha512 upper case", [] (auto& o) { o.setProperty ("sha512", juce::String::repeatedString ("0123456789ABCDEF", 8)); }, false },
        { "sha512 127", [] (auto& o) { o.setProperty ("sha512", juce::String::repeatedString ("a", 127)); }, false },
        { "notes not array", [] (auto& o) { o.setProperty ("notes", "text"); }, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseUpdateNotice (signer.token (payloadWith (c.edit)), signer.publicKey, kSite).valid, c.valid) << c.what;

    // A signed payload that is not a JSON object.
    EXPECT_FALSE (parseUpdateNotice (signer.token ("[1,2]"), signer.publicKey, kSite).valid);
    // Deep nesting has to end in an invalid notice, not in a stack overflow.
    EXPECT_FALSE (parseUpdateNotice (signer.token (juce::String::repeatedString ("[", 5000)), signer.publicKey, kSite).valid);
    // No site prefix configured accepts no address.
    EXPECT_FALSE (parseUpdateNotice (signer.token (payloadWith ({})), signer.publicKey, {}).valid);
}

TEST (UpdateNotice, NotesAreCutToTwelveOf300AndNonTextSkipped)
{
    const TestSigner signer;
    const auto many = payloadWith ([] (auto& o)
    {
        juce::Array<juce::var> notes;
        // The remainder keeps the repeated text to one digit; the number 10 would give 800
        // characters. Notes 10 and 11 thus repeat 0 and 1, as the check below expects.
        for (int i = 0; i < 18; ++i)
            notes.add (juce::String::repeatedString (juce::String (i % 10), 400));
        o.setProperty ("notes", notes);
    });
    const auto notice = parseUpdateNotice (signer.token (many), signer.publicKey, kSite);
    ASSERT_TRUE (notice.valid);
    ASSERT_EQ (notice.notes.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (notice.notes[i], juce::String::repeatedString (juce::String (i % 10), 300));

    // A number, a void and an array are dropped, even when the array holds text, and the strings
    // left keep their order.
    const auto mixed = payloadWith ([] (auto& o)
    { o.setProperty ("notes", juce::Array<juce::var> { 5, "one", juce::var(), juce::Array<juce::var> { "x" }, "two" }); });
    EXPECT_EQ (parseUpdateNotice (signer.token (mixed), signer.publicKey, kSite).notes, juce::StringArray ({ "one", "two" }));
}

} // namespace

} // namespace updateNoticeTests
