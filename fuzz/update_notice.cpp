// The update notice: the fetched body (its JSON parsed before the signature is checked) and a
// notice payload that passes the signature check, signed here with a key of this process.
#include "fuzz/FuzzSupport.h"
#include "model/SafeJson.h"
#include "update/UpdateManager.h"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace
{

juce::String base64Url (const void* data, std::size_t size)
{
    return juce::Base64::toBase64 (data, size).replaceCharacter ('+', '-').replaceCharacter ('/', '_').trimCharactersAtEnd ("=");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static std::array<std::uint8_t, 32> publicKey {};
    static std::array<std::uint8_t, 64> secretKey {};
    static const bool keyMade = sodium_init() >= 0 && crypto_sign_keypair (publicKey.data(), secretKey.data()) == 0;
    if (! keyMade)
        std::abort();

    juce::var body;
    if (nemra::parseJsonSafely (nemra::fuzz::view (data, size), body) && body["notice"].isString())
        (void) nemra::parseUpdateNotice (body["notice"].toString(), publicKey, "https://example.invalid/");

    std::array<std::uint8_t, 64> signature {};
    crypto_sign_detached (signature.data(), nullptr, data, size, secretKey.data());
    const auto token = base64Url (data, size) + "." + base64Url (signature.data(), signature.size());
    (void) nemra::parseUpdateNotice (token, publicKey, "https://example.invalid/");
    return 0;
}
