#pragma once

#include "convert/serum2/CborTestSupport.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace nemra::test
{

/** A zstd frame of the bytes as the reference compressor makes it, with or without the content size. */
inline Bytes zstdFrame (const Bytes& content, bool withContentSize, int level = 3)
{
    Bytes frame (ZSTD_compressBound (content.size()));
    auto* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter (context, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter (context, ZSTD_c_contentSizeFlag, withContentSize ? 1 : 0);
    const auto size = ZSTD_compress2 (context, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx (context);
    frame.resize (ZSTD_isError (size) ? 0 : size);
    return frame;
}

inline void appendLittleEndian (Bytes& out, std::uint64_t v, int numBytes)
{
    for (int i = 0; i < numBytes; ++i)
        out.push_back ((std::uint8_t) (v >> (8 * i)));
}

/** A frame that states no content size (window 128 KiB): the head bytes as one raw block, then
    `zeros` zero bytes as run-length blocks of 4 bytes each. A few hundred bytes can hold many MiB. */
inline Bytes zeroRunFrame (const Bytes& head, std::size_t zeros)
{
    constexpr std::size_t runBytes = 0x20000;
    Bytes frame { 0x28, 0xB5, 0x2F, 0xFD, 0x00, 7 << 3 };
    const auto blockHeader = [&frame] (std::size_t size, int type, bool last)
    {
        const std::uint32_t h = (std::uint32_t) (size << 3) | (std::uint32_t) (type << 1) | (last ? 1u : 0u);
        frame.insert (frame.end(), { (std::uint8_t) h, (std::uint8_t) (h >> 8), (std::uint8_t) (h >> 16) });
    };
    blockHeader (head.size(), 0, zeros == 0);
    frame.insert (frame.end(), head.begin(), head.end());
    for (std::size_t done = 0; done < zeros;)
    {
        const std::size_t n = std::min (runBytes, zeros - done);
        done += n;
        blockHeader (n, 1, done == zeros);
        frame.push_back (0);
    }
    return frame;
}

/** The head of a definite CBOR array of `count` elements (a 4-byte length). */
inline Bytes arrayHead (std::uint32_t count)
{
    return { 0x9A, (std::uint8_t) (count >> 24), (std::uint8_t) (count >> 16), (std::uint8_t) (count >> 8), (std::uint8_t) count };
}

/** A Serum 2 container around a header text, a payload size field and a frame. */
inline Bytes serumContainer (const std::string& header, std::uint32_t payloadSize, const Bytes& frame)
{
    Bytes b { 'X', 'f', 'e', 'r', 'J', 's', 'o', 'n', 0 };
    appendLittleEndian (b, header.size(), 8);
    b.insert (b.end(), header.begin(), header.end());
    appendLittleEndian (b, payloadSize, 4);
    appendLittleEndian (b, 2, 4);
    b.insert (b.end(), frame.begin(), frame.end());
    return b;
}

} // namespace nemra::test
