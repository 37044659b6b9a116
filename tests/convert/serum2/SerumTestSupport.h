#pragma once

#include "convert/serum2/CborTestSupport.h"

#include <zstd.h>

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
