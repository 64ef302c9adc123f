// The overlay helper's AppKit layer run for real: built against GNUstep, started by the overlay
// controller under a private X server, fed overlay messages (also from a paired phone through
// the server), and checked on screenshots of the root window. The Apple frameworks' window-
// server calls come from a stand-in library that records them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "appkit/screen.hpp"
#include "foundation/json.hpp"
#include "input/recording_backend.hpp"
#include "overlay/overlay_controller.hpp"
#include "server/server.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tandrel::testing {
namespace {

#ifdef TANDREL_OVERLAY_APPKIT
const char* const HELPER = TANDREL_OVERLAY_APPKIT;
const char* const STANDIN = TANDREL_FRAMEWORKS_STANDIN;
#else
const char* const HELPER = nullptr;
const char* const STANDIN = nullptr;
#endif

constexpr int SCREEN_WIDTH = 800;
constexpr int SCREEN_HEIGHT = 600;
// Where the pointer stands: the glyph's anchor must be here.
constexpr int PX = 400;
constexpr int PY = 300;
// How far around the pointer the screenshots reach.
constexpr int REACH = 120;

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Polls `done` until it holds or `seconds` pass; whether it held.
bool eventually(const std::function<bool()>& done, double seconds = 10.0) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

json::Object object(const std::string& text) {
    return json::parse(text).as_object();
}

class AppKitOverlay : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!HELPER) {
            skip_reason_ = "GNUstep is not installed: the AppKit helper was not built";
            return;
        }
        try {
            xvfb_ = new test::Xvfb(SCREEN_WIDTH, SCREEN_HEIGHT);
        } catch (const std::exception& error) {
            skip_reason_ = std::string("no Xvfb: ") + error.what();
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        screen_ = std::make_unique<Screen>(xvfb_->display(), PX - REACH, PY - REACH, 2 * REACH);
        screen_->warp_pointer(PX, PY);
        // GNUstep keeps its defaults under HOME; no application icon for a helper.
        std::filesystem::create_directories(dir_.file("home/GNUstep/Defaults"));
        write_text(dir_.file("home/GNUstep/Defaults/.GNUstepDefaults"),
                   "{ NSGlobalDomain = { GSSuppressAppIcon = YES; }; }\n");
        const std::string wrapper = dir_.file("helper.sh");
        write_text(wrapper, "#!/bin/sh\nexport DISPLAY='" + xvfb_->display() + "' HOME='" +
                                dir_.file("home") + "' TANDREL_TEST_FRAMEWORKS='" + STANDIN +
                                "' TANDREL_STANDIN_LOG='" + standin_log() + "'\nexec '" + HELPER +
                                "' \"$@\"\n");
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        controller_ = std::make_shared<overlay::OverlayController>(wrapper);
    }

    void TearDown() override {
        if (controller_) controller_->stop();
    }

    std::string standin_log() const { return dir_.file("standin.log"); }
    std::vector<std::string> window_server_calls() const { return lines_of(standin_log()); }

    Shot shot_when(const std::function<bool(const Shot&)>& done) {
        return screen_->shot_when(done);
    }
    // Shows `settings` and returns the first screenshot whose glyph has been drawn.
    Shot show(const std::string& settings, const std::function<bool(const Shot&)>& drawn) {
        controller_->apply(object(settings));
        return shot_when(drawn);
    }

    static std::string skip_reason_;
    static test::Xvfb* xvfb_;
    TempDir dir_;
    std::unique_ptr<Screen> screen_;
    std::shared_ptr<overlay::OverlayController> controller_;
};

std::string AppKitOverlay::skip_reason_;
test::Xvfb* AppKitOverlay::xvfb_ = nullptr;

// The default arrow (size 30, 0xFF6C8CFF, white outline) with its tip on the pointer.
void expect_default_arrow(const Shot& shot) {
    const auto box = shot.lit();
    ASSERT_TRUE(box) << "nothing drawn";
    EXPECT_NEAR(box->left, PX, 3) << *box;
    EXPECT_NEAR(box->top, PY - 2, 3) << *box << ": the tip is on the pointer";
    EXPECT_NEAR(box->bottom, PY + 30, 3) << *box;
    EXPECT_NEAR(box->right, PX + 19, 4) << *box;
    const Pixel fill = shot.at(PX + 5, PY + 15);
    EXPECT_TRUE(near(fill, 0x6C, 0x8C, 0xFF)) << fill;
    EXPECT_TRUE(shot.any_near(PX, PY + 15, 1, whitish)) << "the white outline on the left edge";
    EXPECT_TRUE(dark(shot.at(PX - 4, PY + 15))) << "nothing left of the pointer";
}

TEST_F(AppKitOverlay, APhonesCursorCommandDrawsTheGlyphAtThePointerUntilTheLastPhoneLeaves) {
    server::Stats counters;
    server::ServerConfig config;
    config.udp_port = 0;
    config.tcp_port = 0;
    config.host = "127.0.0.1";
    config.state_file = "";
    config.input = input::make_recording_backend();
    config.counters = &counters;
    config.overlay = controller_;
    config.pairing_code = "123456";
    server::Server server(std::move(config));
    server.start();
    {
        PhoneConnection phone(static_cast<int>(server.tcp_port()));
        ASSERT_EQ(phone.pair(json::Value("123456")).find("ok")->as_bool(), true);
        json::Object cursor;
        cursor.set("type", "cursor");
        cursor.set("settings", json::Object{});
        EXPECT_EQ(json::to_wire(phone.command(cursor)), R"({"ok": true, "applied": true})");

        const Shot shot =
            shot_when([](const Shot& s) { return near(s.at(PX + 5, PY + 15), 0x6C, 0x8C, 0xFF); });
        expect_default_arrow(shot);

        // Over a second later the helper has renewed its hide (another program may have shown
        // the cursor meanwhile) and still holds exactly one.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const auto calls = window_server_calls();
        EXPECT_EQ(count_of(calls, "CGSSetConnectionProperty 7 7 SetsCursorInBackground true"), 1u);
        EXPECT_EQ(count_of(calls, "CFRelease SetsCursorInBackground"), 1u);
        EXPECT_GE(count_of(calls, "CGDisplayHideCursor 1"), 2u) << "the hide is renewed";
        EXPECT_EQ(count_of(calls, "CGDisplayHideCursor 1"),
                  count_of(calls, "CGDisplayShowCursor 1") + 1);
        EXPECT_EQ(calls.back(), "CGDisplayHideCursor 1");
    }
    // The last phone has gone: the window is ordered out and the cursor shown again.
    const Shot gone = shot_when([](const Shot& s) { return !s.lit(); });
    EXPECT_FALSE(gone.lit()) << "the glyph is still on the screen";
    EXPECT_TRUE(eventually([&] {
        const auto calls = window_server_calls();
        return count_of(calls, "CGDisplayShowCursor 1") == count_of(calls, "CGDisplayHideCursor 1");
    }));
    EXPECT_EQ(window_server_calls().back(), "CGDisplayShowCursor 1");

    // Stopping closes the helper's input: it ends by itself, well before the terminate request.
    const auto stopping = std::chrono::steady_clock::now();
    controller_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::milliseconds(1900));
    EXPECT_FALSE(controller_->disabled());
    server.stop();
}

TEST_F(AppKitOverlay, TheArrowFollowsThePointerAndKeepsOneHideUntilItsInputEnds) {
    controller_->apply(json::Object{});
    expect_default_arrow(
        shot_when([](const Shot& s) { return near(s.at(PX + 5, PY + 15), 0x6C, 0x8C, 0xFF); }));
    screen_->warp_pointer(PX + 50, PY - 40);
    const Shot moved = shot_when([](const Shot& s) {
        return near(s.at(PX + 55, PY - 25), 0x6C, 0x8C, 0xFF) && dark(s.at(PX + 5, PY + 15));
    });
    EXPECT_TRUE(near(moved.at(PX + 55, PY - 25), 0x6C, 0x8C, 0xFF)) << moved.at(PX + 55, PY - 25);
    EXPECT_TRUE(dark(moved.at(PX + 5, PY + 15))) << "the old place is cleared";

    controller_->stop();
    const auto calls = window_server_calls();
    EXPECT_GE(count_of(calls, "CGDisplayHideCursor 1"), 1u);
    EXPECT_EQ(count_of(calls, "CGDisplayShowCursor 1"), count_of(calls, "CGDisplayHideCursor 1"))
        << "a hide never outlives the helper";
    EXPECT_FALSE(shot_when([](const Shot& s) { return !s.lit(); }).lit());
}

struct ArrowSize {
    const char* size;
    double drawn;
};

class ArrowSizes : public AppKitOverlay, public ::testing::WithParamInterface<ArrowSize> {};

TEST_P(ArrowSizes, AreClampedAndKeepTheTipOnThePointer) {
    const double s = GetParam().drawn;
    const Shot shot = show(
        std::string(R"({"shape": "arrow", "color": 4285304063, "size": )") + GetParam().size + "}",
        [s](const Shot& x) {
            const auto box = x.lit();
            return box && std::abs(box->bottom - (PY + s)) <= 4 &&
                   x.any_near(PX + 2, PY + static_cast<int>(0.6 * s), 1,
                              [](const Pixel& p) { return near(p, 0x6C, 0x8C, 0xFF, 40); });
        });
    const auto box = shot.lit();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->left, PX - 1, 3) << *box;
    EXPECT_NEAR(box->top, PY - 2, 4) << *box;
    EXPECT_NEAR(box->bottom, PY + s, 4) << *box;
    EXPECT_NEAR(box->right, PX + 0.62 * s + 1, 5) << *box;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(AppKit, ArrowSizes, ::testing::Values(
    ArrowSize{"200", 96}, ArrowSize{"4", 8}, ArrowSize{R"("48")", 48}, ArrowSize{"[1]", 30}),
    [](const auto& test) { return "size_" + std::to_string(static_cast<int>(test.param.drawn)) + "_" + std::to_string(test.index); });
// clang-format on

TEST_F(AppKitOverlay, DotsAreFilledDiscsWithAWhiteOutlineCentredOnThePointer) {
    Shot shot = show(R"({"shape": "dot", "color": 4294901760, "size": 30})",
                     [](const Shot& s) { return near(s.at(PX, PY), 255, 0, 0); });
    auto box = shot.lit();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->centre_x(), PX, 2) << *box;
    EXPECT_NEAR(box->centre_y(), PY, 2) << *box;
    EXPECT_NEAR(box->width(), 32, 3) << *box;
    EXPECT_TRUE(shot.any_near(PX + 15, PY, 1, whitish)) << "outline";
    EXPECT_TRUE(shot.any_near(PX - 15, PY, 1, whitish)) << "outline";

    // A colour of -1 is opaque white; alpha 0 leaves only the outline.
    shot = show(R"({"shape": "dot", "color": -1, "size": 30})",
                [](const Shot& s) { return near(s.at(PX, PY), 255, 255, 255); });
    EXPECT_TRUE(near(shot.at(PX, PY), 255, 255, 255)) << shot.at(PX, PY);
    shot = show(R"({"shape": "dot", "color": 7113983, "size": 40})",
                [](const Shot& s) { return dark(s.at(PX, PY)); });
    EXPECT_TRUE(dark(shot.at(PX, PY))) << shot.at(PX, PY);
    EXPECT_TRUE(shot.any_near(PX + 20, PY, 1, whitish)) << "the outline is still drawn";
    box = shot.lit();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->width(), 43, 3) << *box;
}

TEST_F(AppKitOverlay, RingsAreStrokedInTheColourWithAnEmptyMiddle) {
    const Shot shot =
        show(R"({"shape": "ring", "color": 4278255360, "size": 40})", [](const Shot& s) {
            return s.any_near(PX + 20, PY, 1,
                              [](const Pixel& p) { return p.green > 200 && p.red < 60; });
        });
    EXPECT_TRUE(dark(shot.at(PX, PY))) << shot.at(PX, PY);
    EXPECT_TRUE(
        shot.any_near(PX - 20, PY, 1, [](const Pixel& p) { return p.green > 200 && p.red < 60; }));
    EXPECT_TRUE(
        shot.any_near(PX, PY + 20, 1, [](const Pixel& p) { return p.green > 200 && p.red < 60; }));
    const auto box = shot.lit();
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->centre_x(), PX, 2) << *box;
    EXPECT_NEAR(box->centre_y(), PY, 2) << *box;
    EXPECT_NEAR(box->width(), 46, 3) << *box << ": 40 points and a stroke of 6.4";
}

TEST_F(AppKitOverlay, LettersAreDrawnCentredInTheirColour) {
    auto yellow = [](const Pixel& p) { return p.red > 200 && p.green > 200 && p.blue < 80; };
    const auto drawn = [&](const Shot& s) {
        const auto box = s.lit();
        return box && s.any_near(static_cast<int>(box->centre_x()),
                                 static_cast<int>(box->centre_y()), 12, yellow);
    };
    const Shot wide =
        show(R"({"shape": "letter", "letter": "W", "color": 4294967040, "size": 60})", drawn);
    const auto w = wide.lit();
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->centre_x(), PX, 6) << *w;
    EXPECT_NEAR(w->centre_y(), PY, 10) << *w;
    EXPECT_GT(w->width(), 35) << *w;

    const Shot narrow =
        show(R"({"shape": "letter", "letter": "I", "color": 4294967040, "size": 60})",
             [&](const Shot& s) { return drawn(s) && s.lit()->width() < 25; });
    const auto i = narrow.lit();
    ASSERT_TRUE(i);
    EXPECT_LT(i->width(), 25) << *i;
    EXPECT_NEAR(i->centre_x(), PX, 6) << *i;
    EXPECT_NEAR(i->height(), w->height(), 4) << "the same cap height";
}

TEST_F(AppKitOverlay, ASmallerGlyphLeavesNothingOfTheLargerOne) {
    show(R"({"shape": "arrow", "color": 4285304063, "size": 96})",
         [](const Shot& s) { return near(s.at(PX + 12, PY + 48), 0x6C, 0x8C, 0xFF); });
    const Shot shot =
        show(R"({"shape": "dot", "color": 4294901760, "size": 8})", [](const Shot& s) {
            const auto box = s.lit();
            return box && box->width() < 14 && box->height() < 14;
        });
    const auto box = shot.lit();
    ASSERT_TRUE(box);
    EXPECT_LT(box->height(), 14) << *box;
    EXPECT_NEAR(box->centre_y(), PY, 2) << *box;
}

TEST_F(AppKitOverlay, WithoutADisplayTheHelperReportsAppKitUnavailableWithStatusThree) {
    const Finished run = run_to_end(HELPER, {overlay::HELPER_SENTINEL},
                                    ChildEnv{{{"HOME", dir_.file("home")}}, {"DISPLAY"}});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err.rfind("cursor_overlay: AppKit unavailable: ", 0), 0u) << run.err;
}

}  // namespace
}  // namespace tandrel::testing
