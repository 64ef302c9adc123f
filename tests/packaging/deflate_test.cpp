// The icon writer's compressor, read back by zlib: every stream inflates to the input, and the
// checksums agree with zlib's own.
#include "packaging/deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "packaging/png.hpp"

namespace tandrel::tools {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes inflate_with_zlib(const Bytes& stream, std::size_t expected_size) {
    Bytes out(expected_size + 16);
    uLongf size = static_cast<uLongf>(out.size());
    const int status =
        uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
    EXPECT_EQ(status, Z_OK) << "zlib refused the stream";
    out.resize(status == Z_OK ? size : 0);
    return out;
}

Bytes random_bytes(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    Bytes out(count);
    for (auto& byte : out)
        byte = static_cast<std::uint8_t>(engine());
    return out;
}

// Random bytes, then 600 more that repeat them from exactly `distance` bytes back: matches at
// the edge of the window and just past it.
Bytes repeat_at(std::size_t distance) {
    Bytes out = random_bytes(distance, 7);
    for (std::size_t i = 0; i < 600; ++i)
        out.push_back(out[i]);
    return out;
}

struct Case {
    std::string name;
    Bytes data;
};

TEST(IconDeflate, ZlibInflatesEveryStreamToItsInput) {
    Bytes all_values;
    for (int i = 0; i < 256; ++i)
        all_values.push_back(static_cast<std::uint8_t>(i));
    const std::string text = "The quick brown fox jumps over the lazy dog. The quick brown fox.";
    Bytes lengths;  // runs of every length 1..300, so each length code and extra bit is used
    for (int n = 1; n <= 300; ++n)
        lengths.insert(lengths.end(), static_cast<std::size_t>(n), static_cast<std::uint8_t>(n));

    const std::vector<Case> cases = {
        {"empty", {}},
        {"one byte", {42}},
        {"two bytes", {1, 2}},
        {"every byte value", all_values},
        {"text", Bytes(text.begin(), text.end())},
        {"a megabyte of zeros", Bytes(1 << 20, 0)},
        {"random, incompressible", random_bytes(100000, 1)},
        {"runs of every length", lengths},
        {"repeat at 32768", repeat_at(32768)},
        {"repeat at 32769", repeat_at(32769)},
        {"repeat at 258", repeat_at(258)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = zlib_compress(c.data);
        EXPECT_EQ(inflate_with_zlib(stream, c.data.size()), c.data);
    }
    // Flat colour compresses: the point of matching at all.
    EXPECT_LT(zlib_compress(Bytes(1 << 20, 0)).size(), 8000u);
}

TEST(IconDeflate, ChecksumsAgreeWithZlib) {
    for (const Bytes& data : {Bytes{}, Bytes{'a'}, random_bytes(70000, 3), Bytes(100000, 0xff)}) {
        EXPECT_EQ(adler32(data),
                  ::adler32(::adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
        EXPECT_EQ(crc32(data),
                  ::crc32(::crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
    }
}

}  // namespace
}  // namespace tandrel::tools
