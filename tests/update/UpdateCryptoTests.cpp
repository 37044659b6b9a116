/*
 * Checks signature verification and SHA-512 against fixed expected values. Hex text is turned into
 * bytes, and each signature must be accepted as given and refused once altered. The hash is fed in
 * one piece and then in several, on the same object, to show that the split makes no difference.
 */
#include "update/UpdateCrypto.h"

#include <gtest/gtest.h>

namespace updateCryptoTests
{

namespace
{

juce::MemoryBlock fromHex (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return block;
}

TEST (UpdateCrypto, Ed25519MatchesTheReferenceVectors)
{
    struct Vector
    {
        const char* key;
        const char* message;
        const char* signature;
    };
    const Vector vectors[] = {
        { "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
          "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
        { "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
          "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
        { "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
          "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
    };

    for (const auto& v : vectors)
    {
        // Keys have 32 bytes and signatures 64, as Ed25519 requires; both are passed as bare
        // pointers, so only the message carries a length.
        const auto key = fromHex (v.key), message = fromHex (v.message);
        // Not const, because a bit is flipped in place below.
        auto signature = fromHex (v.signature);
        const auto* k = static_cast<const std::uint8_t*> (key.getData());
        auto* s = static_cast<std::uint8_t*> (signature.getData());

        EXPECT_TRUE (nemra::crypto::verifyEd25519 (s, k, message.getData(), message.getSize())) << v.key;

        s[10] ^= 1; // one flipped bit
        EXPECT_FALSE (nemra::crypto::verifyEd25519 (s, k, message.getData(), message.getSize())) << v.key;
    }
}

TEST (UpdateCrypto, Sha512StreamsInPieces)
{
    // 512 bits make 128 hex digits. The comparison is case-sensitive, so finishHex() has to write
    // lower case.
    const juce::String abc = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                             "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";
    nemra::crypto::Sha512 sha;
    // A length of 3 leaves out the string's closing zero.
    sha.update ("abc", 3);
    EXPECT_EQ (sha.finishHex(), abc);

    // The same digest fed byte by byte, and the hash starts over after finishing.
    for (const char c : std::string ("abc"))
        sha.update (&c, 1);
    EXPECT_EQ (sha.finishHex(), abc);
}

} // namespace

} // namespace updateCryptoTests
