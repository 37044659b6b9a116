#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

/** Ed25519 signature checks and SHA-512 for the update service. The cryptographic library
    behind them is private to UpdateCrypto.cpp. */
namespace nemra::crypto
{

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
constexpr std::size_t kSha512Bytes = 64;

/** True when `signature` (64 bytes) is a valid Ed25519 signature of the message under
    `publicKey` (32 bytes). */
bool verifyEd25519 (const std::uint8_t* signature, const std::uint8_t* publicKey,
                    const void* message, std::size_t size) noexcept;

/** Streaming SHA-512. */
class Sha512
{
public:
    Sha512();
    ~Sha512();

    void update (const void* data, std::size_t size) noexcept;
    /** The digest of everything updated so far; the hash starts over afterwards. */
    std::array<std::uint8_t, kSha512Bytes> finish() noexcept;
    /** finish() as 128 lower-case hexadecimal characters. */
    juce::String finishHex();

private:
    struct State;
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (Sha512)
};

} // namespace nemra::crypto
