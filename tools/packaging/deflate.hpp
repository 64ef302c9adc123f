// A small zlib-stream compressor: one deflate block with the fixed Huffman codes and greedy
// LZ77 matching over the 32 KiB window. Enough for icons of a few flat colours; any inflater
// reads it.
#pragma once

#include <cstdint>
#include <vector>

namespace tandrel::tools {

// Adler-32 of `data`, as zlib appends it after the compressed stream.
std::uint32_t adler32(const std::vector<std::uint8_t>& data);

// `data` as a zlib stream: the two-byte header, the deflate block, the Adler-32 trailer.
std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& data);

}  // namespace tandrel::tools
