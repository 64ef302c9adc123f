// The cursor glyph's geometry: how each appearance setting is read, and where the shapes,
// outlines and shadows go.
#include "overlay/glyph.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::overlay::glyph {
namespace {

json::Value value(const std::string& text) {
    return json::parse(text);
}

TEST(GlyphSettings, SizeIsReadLenientlyAndClamped) {
    // clang-format off
    const std::vector<std::pair<const char*, double>> cases = {
        {"30", 30}, {"24.5", 24.5}, {"4", 8}, {"200", 96}, {"-5", 8}, {"8", 8}, {"96", 96},
        {"true", 8}, {"false", 8},
        {R"("40")", 40}, {R"("  12.5  ")", 12.5}, {R"("+1e1")", 10}, {R"(".5e2")", 50},
        {R"("50.")", 50}, {R"("-3")", 8},
        {R"("inf")", 96}, {R"("-Infinity")", 8}, {R"("nAn")", 96}, {R"("+INF")", 96},
        {"NaN", 96}, {"Infinity", 96}, {"-Infinity", 8},
        {"1e400", 96}, {"100000000000000000000000000000000000000000000000000", 96},
        {R"("abc")", 30}, {R"("")", 30}, {R"("1_0")", 30}, {R"("1e")", 30}, {R"(".")", 30},
        {R"("0x10")", 30}, {R"("1 2")", 30},
        {"null", 30}, {"[20]", 30}, {R"({"size": 20})", 30},
    };
    // clang-format on
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(size_of(value(text)), expected) << text;
}

TEST(GlyphSettings, ColourIsAnIntegerWhoseLow32BitsAreTaken) {
    // clang-format off
    const std::vector<std::pair<const char*, std::uint32_t>> cases = {
        {"4285304063", 0xFF6C8CFF}, {"0", 0}, {"-1", 0xFFFFFFFF}, {"-2", 0xFFFFFFFE},
        {"4294967296", 0}, {"4294967297", 1}, {"8580271359", 0xFF6C8CFF},
        {"-4294967297", 0xFFFFFFFF},
        {"100000000000000000000000", 0xF6800000u},
        {"true", 1}, {"false", 0},
        {"4285304063.9", 0xFF6C8CFF}, {"-1.5", 0xFFFFFFFF}, {"1e10", 1410065408},
        {R"(" 4285304063 ")", 0xFF6C8CFF}, {R"("-1")", 0xFFFFFFFF}, {R"("+16")", 16},
        // Anything else draws the default colour.
        {R"("#ff0000")", DEFAULT_COLOR}, {R"("1.0")", DEFAULT_COLOR}, {R"("")", DEFAULT_COLOR},
        {R"("- 1")", DEFAULT_COLOR}, {"NaN", DEFAULT_COLOR}, {"Infinity", DEFAULT_COLOR},
        {"[1]", DEFAULT_COLOR}, {"{}", DEFAULT_COLOR}, {"null", DEFAULT_COLOR},
    };
    // clang-format on
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(color_of(value(text)), expected) << text;
}

TEST(GlyphSettings, ShapeAndCharacter) {
    EXPECT_EQ(shape_of(value(R"("dot")")), Shape::dot);
    EXPECT_EQ(shape_of(value(R"("ring")")), Shape::ring);
    EXPECT_EQ(shape_of(value(R"("letter")")), Shape::letter);
    for (const char* other :
         {R"("Dot")", R"("dot ")", R"("arrow")", R"("")", "1", "null", "[\"dot\"]"})
        EXPECT_EQ(shape_of(value(other)), Shape::arrow) << other;

    // clang-format off
    const std::vector<std::pair<const char*, std::string>> letters = {
        {R"("Q")", "Q"}, {R"("")", "A"}, {R"("xyz")", "x"}, {"75", "7"}, {"-3", "-"},
        {"null", "N"}, {"true", "T"}, {"2.5", "2"}, {R"("\u00e9t\u00e9")", "\xc3\xa9"},
        {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80"}, {"[1]", "["},
    };
    // clang-format on
    for (const auto& [text, expected] : letters)
        EXPECT_EQ(character_of(value(text)), expected) << text;
}

TEST(GlyphSettings, DeriveReadsEveryKeyAndMissingOnesAsNull) {
    const Glyph glyph = derive(
        value(R"({"shape": "letter", "letter": "Q", "color": -1, "size": "200"})").as_object());
    EXPECT_EQ(glyph.shape, Shape::letter);
    EXPECT_EQ(glyph.character, "Q");
    EXPECT_EQ(glyph.color, 0xFFFFFFFFu);
    EXPECT_EQ(glyph.size, 96.0);

    const Glyph empty = derive(json::Object{});
    EXPECT_EQ(empty.shape, Shape::arrow);
    EXPECT_EQ(empty.character, "N") << "the text form of null";
    EXPECT_EQ(empty.color, DEFAULT_COLOR);
    EXPECT_EQ(empty.size, 30.0);
}

TEST(GlyphColours, ChannelsComeFromARGBBits) {
    EXPECT_EQ(ns_color(0xFF6C8CFF), (Color{0x6C / 255.0, 0x8C / 255.0, 1.0, 1.0}));
    EXPECT_EQ(ns_color(0xFFFFFFFF), (Color{1, 1, 1, 1}));
    EXPECT_EQ(ns_color(0x00FF0000), (Color{1, 0, 0, 0}));
    EXPECT_EQ(ns_color(0x80000000), (Color{0, 0, 0, 128 / 255.0}));
    EXPECT_EQ(white(0.9), (Color{1, 1, 1, 0.9}));
    EXPECT_EQ(black(0.35), (Color{0, 0, 0, 0.35}));
    EXPECT_EQ(outline_color(), white(0.9));
    EXPECT_EQ(backdrop_color(), black(0.35));
}

TEST(GlyphGeometry, ArrowPolygonHasItsTipOnTheAnchor) {
    const auto polygon = arrow_polygon({110, 110}, 50);
    const std::array<Point, 7> expected = {
        {{110, 110}, {110, 153}, {121, 143}, {128.5, 160}, {136, 156.5}, {128.5, 140}, {141, 140}}};
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        EXPECT_DOUBLE_EQ(polygon[i].x, expected[i].x) << i;
        EXPECT_DOUBLE_EQ(polygon[i].y, expected[i].y) << i;
    }
    // At the largest size the arrow stays inside the canvas.
    for (const Point& p : arrow_polygon({110, 110}, MAX_SIZE)) {
        EXPECT_LE(p.x + 3.0 + 3.0, 220.0);
        EXPECT_LE(p.y + 3.0 + 3.0 + 2.0, 220.0);
    }
}

TEST(GlyphGeometry, StrokeWidthsFollowTheSizeWithinTheirBounds) {
    struct Case {
        double size, arrow, dot, ring;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {8, 1.0, 1.0, 2.0}, {30, 1.8, 2.4, 4.8}, {37.5, 2.25, 3.0, 6.0}, {50, 3.0, 3.0, 6.0},
        {96, 3.0, 3.0, 6.0}, {12.5, 1.0, 1.0, 2.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(arrow_outline_width(c.size), c.arrow) << c.size;
        EXPECT_DOUBLE_EQ(dot_outline_width(c.size), c.dot) << c.size;
        EXPECT_DOUBLE_EQ(ring_width(c.size), c.ring) << c.size;
    }
    EXPECT_EQ(clamp(5, 1, 3), 3);
    EXPECT_EQ(clamp(-5, 1, 3), 1);
}

TEST(GlyphGeometry, DiscBackdropAndLetterAreCentredOnTheAnchor) {
    EXPECT_EQ(disc_rect({110, 110}, 30), (Rect{95, 95, 30, 30}));
    EXPECT_EQ(backdrop_rect({110, 110}, 30), (Rect{95, 96.5, 30, 30}));
    EXPECT_EQ(disc_rect({110, 110}, 96), (Rect{62, 62, 96, 96}));
    EXPECT_EQ(letter_origin({110, 110}, 20, 36), (Point{100, 92}));
}

TEST(GlyphGeometry, ShadowsAndFontWeight) {
    const Shadow arrow = arrow_shadow();
    EXPECT_EQ(arrow.color, black(0.6));
    EXPECT_EQ(arrow.blur_radius, 3.0);
    EXPECT_EQ(arrow.offset_height, -2.0) << "two points down on screen";
    const Shadow backdrop = backdrop_shadow();
    EXPECT_EQ(backdrop.color, black(0.35));
    EXPECT_EQ(backdrop.blur_radius, 2.0);
    EXPECT_EQ(backdrop.offset_height, 0.0);
    const Shadow letter = letter_shadow();
    EXPECT_EQ(letter.color, black(0.54));
    EXPECT_EQ(letter.blur_radius, 3.0);
    EXPECT_EQ(letter.offset_height, -1.0);
    EXPECT_EQ(font_weight_heavy(), 0.56);
}

}  // namespace
}  // namespace tandrel::overlay::glyph
