/*
 * Checks Ed25519 signatures and computes SHA-512 digests through libsodium, which is initialised
 * once, on first use. The hash object owns its libsodium state on the heap, takes its input in
 * pieces and starts afresh each time a digest is read, so one object can hash several inputs in
 * turn.
 */
#include "update/UpdateCrypto.h"

#include <sodium.h>

namespace nemra::crypto
{
namespace
{

bool sodiumReady() noexcept
{
    // sodium_init is thread-safe and returns 1 when it already ran.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

bool verifyEd25519 (const std::uint8_t* signature, const std::uint8_t* publicKey,
                    const void* message, std::size_t size) noexcept
{
    static_assert (crypto_sign_BYTES == kEd25519SignatureBytes);
    static_assert (crypto_sign_PUBLICKEYBYTES == kEd25519KeyBytes);

    if (signature == nullptr || publicKey == nullptr || (message == nullptr && size > 0) || ! sodiumReady())
        return false;

    // A null message of size 0 is a legal empty message; it gets a real address here, so libsodium
    // is not handed a null pointer.
    static const unsigned char empty = 0;
    const auto* bytes = message != nullptr ? static_cast<const unsigned char*> (message) : &empty;
    return crypto_sign_verify_detached (signature, bytes, (unsigned long long) size, publicKey) == 0;
}

struct Sha512::State
{
    crypto_hash_sha512_state hash;
};

Sha512::Sha512() : state (std::make_unique<State>())
{
    static_assert (crypto_hash_sha512_BYTES == kSha512Bytes);
    sodiumReady();
    crypto_hash_sha512_init (&state->hash);
}

Sha512::~Sha512() = default;

void Sha512::update (const void* data, std::size_t size) noexcept
{
    if (data != nullptr && size > 0)
        crypto_hash_sha512_update (&state->hash, static_cast<const unsigned char*> (data), (unsigned long long) size);
}

std::array<std::uint8_t, kSha512Bytes> Sha512::finish() noexcept
{
    std::array<std::uint8_t, kSha512Bytes> digest {};
    crypto_hash_sha512_final (&state->hash, digest.data());
    // Finalising uses up the libsodium state, so it must be initialised again before the next
    // update.
    crypto_hash_sha512_init (&state->hash);
    return digest;
}

juce::String Sha512::finishHex()
{
    const auto digest = finish();
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0).toLowerCase();
}

} // namespace nemra::crypto
