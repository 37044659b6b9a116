/*
 * Stands in for the two outside parties of an update: the signer of notices and the web server.
 * TestSigner makes its keys when constructed, and its tokens verify against its own publicKey.
 * LocalHttpServer starts a thread when constructed; run() accepts a client and serve() reads the
 * request, counts it, looks up the reply and sends it. Test thread and server thread share the
 * replies and counts under one mutex.
 */
#pragma once

// A signing key made at test time and a tiny HTTP/1.1 server on 127.0.0.1, so update tests
// never reach the network.
#include "ProcessState.h"

#include <juce_core/juce_core.h>

#include <sodium.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

namespace nemra::test
{

inline juce::String base64Url (const void* data, size_t size)
{
    return juce::Base64::toBase64 (data, size).replaceCharacter ('+', '-').replaceCharacter ('/', '_').trimCharactersAtEnd ("=");
}

/** A fresh Ed25519 key pair that signs notice tokens. */
struct TestSigner
{
    std::array<std::uint8_t, 32> publicKey {};
    // libsodium's Ed25519 secret key is the 32-byte seed followed by the public key.
    std::array<std::uint8_t, 64> secretKey {};

    TestSigner()
    {
        // The result is 1 when the library is already set up, so making several signers is fine;
        // only a negative one is a failure.
        if (sodium_init() < 0)
            std::abort();
        crypto_sign_keypair (publicKey.data(), secretKey.data());
    }

    // Signs the UTF-8 bytes without the closing zero. Ed25519 is deterministic, so a second call
    // gives the same signature as the one inside token().
    std::array<std::uint8_t, 64> signature (const juce::String& payload) const
    {
        std::array<std::uint8_t, 64> sig {};
        crypto_sign_detached (sig.data(), nullptr, reinterpret_cast<const unsigned char*> (payload.toRawUTF8()),
                              payload.getNumBytesAsUTF8(), secretKey.data());
        return sig;
    }

    /** payload "." signature, both base64url. */
    juce::String token (const juce::String& payload) const
    {
        const auto sig = signature (payload);
        return base64Url (payload.toRawUTF8(), payload.getNumBytesAsUTF8()) + "." + base64Url (sig.data(), sig.size());
    }
};

/** Serves fixed replies by path, one connection at a time, and counts the requests. */
class LocalHttpServer final : private juce::Thread
{
public:
    struct Reply
    {
        int status = 200;
        juce::MemoryBlock body;
    };

    LocalHttpServer() : juce::Thread ("test http server")
    {
        ::signal (SIGPIPE, SIG_IGN); // a client that hung up must not end the test process
        // Port 0 lets the system pick a free port, which url() then reads back.
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~LocalHttpServer() override
    {
        // The order matters: the flag is set before closing the listener ends the wait in run(),
        // and the thread must be gone before the members it uses are destroyed. A beforeReply that
        // blocks has to be released before this.
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    juce::String url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
    }

    void set (const juce::String& path, int status, const juce::MemoryBlock& body)
    {
        const std::lock_guard lock (mutex);
        replies[path] = { status, body };
    }

    void set (const juce::String& path, int status, const juce::String& body)
    {
        // Takes no lock here, because the other overload does and std::mutex cannot be locked
        // twice by one thread.
        set (path, status, juce::MemoryBlock (body.toRawUTF8(), body.getNumBytesAsUTF8()));
    }

    // Includes paths without a reply and requests that beforeReply is still holding back.
    int requestsFor (const juce::String& path) const
    {
        const std::lock_guard lock (mutex);
        const auto it = counts.find (path);
        return it == counts.end() ? 0 : it->second;
    }

    /** Runs before each reply is sent (on the server thread); may block to keep a client waiting. */
    std::function<void (const juce::String& path)> beforeReply;

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr || threadShouldExit())
                continue;
            serve (*client);
        }
    }

    void serve (juce::StreamingSocket& client)
    {
        juce::MemoryBlock request;
        char buffer[4096];
        // A request can arrive in pieces; reading stops at the blank line after the headers or at
        // 64 KiB.
        while (request.toString().indexOf ("\r\n\r\n") < 0 && request.getSize() < 65536)
        {
            if (client.waitUntilReady (true, 20000) != 1)
                return;
            const auto got = client.read (buffer, (int) sizeof (buffer), false);
            if (got <= 0)
                return;
            request.append (buffer, (size_t) got);
        }

        // The text between the first two blanks: GET /a?b=1 HTTP/1.1 gives /a?b=1, so a query is
        // part of the key.
        const auto path = request.toString().upToFirstOccurrenceOf ("\r\n", false, false)
                              .fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
        // The reply is copied and the lock released before beforeReply runs, so the callback may
        // block or call set() without a deadlock. Unknown paths get an empty 404.
        Reply reply { 404, {} };
        {
            const std::lock_guard lock (mutex);
            ++counts[path];
            if (const auto it = replies.find (path); it != replies.end())
                reply = it->second;
        }
        if (beforeReply != nullptr)
            beforeReply (path);

        const auto head = "HTTP/1.1 " + juce::String (reply.status) + (reply.status == 200 ? " OK" : " Error")
                        + "\r\nContent-Length: " + juce::String ((juce::int64) reply.body.getSize())
                        + "\r\nConnection: close\r\n\r\n";
        client.write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());
        const auto* data = static_cast<const char*> (reply.body.getData());
        for (size_t sent = 0; sent < reply.body.getSize();)
        {
            // A write may take only part of the data. EAGAIN means the send buffer is full, and
            // the client then has 5 s to make room.
            const auto wrote = client.write (data + sent, (int) std::min<size_t> (65536, reply.body.getSize() - sent));
            if (wrote > 0)
                sent += (size_t) wrote;
            else if (errno != EAGAIN || client.waitUntilReady (false, 5000) != 1)
                break; // the client is gone
        }
    }

    // Requests to the server go straight to it while it lives.
    const ScopedUnsetEnvironment noProxies { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" };
    juce::StreamingSocket listener;
    // Guards replies and counts but not beforeReply, which should be set before the first request.
    mutable std::mutex mutex;
    std::map<juce::String, Reply> replies;
    std::map<juce::String, int> counts;
};

} // namespace nemra::test
