// The pointer and scroll stream: acceleration, the number fields, and datagrams handed to a
// started server directly, with the recording backend and counters of the test's own.
#include "server/pointer_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/logging.hpp"
#include "input/recording_backend.hpp"
#include "platform/net.hpp"
#include "server/server.hpp"

namespace tandrel::server {
namespace {

using input::Event;
using Events = std::vector<Event>;

TEST(Accelerate, GainGrowsWithSpeedUpToThree) {
    struct Example {
        double dx, dy, ax, ay;
    };
    const Example examples[] = {
        {10, 0, 16, 0},   {3, 4, 3.9, 5.2}, {0.5, 0, 0.515, 0}, {40, 0, 120, 0},
        {-10, 0, -16, 0}, {0, -10, 0, -16}, {0, 0, 0, 0},       {-3, -4, -3.9, -5.2},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(::testing::Message() << "(" << e.dx << ", " << e.dy << ")");
        const auto [ax, ay] = accelerate(e.dx, e.dy);
        EXPECT_NEAR(ax, e.ax, 1e-12);
        EXPECT_NEAR(ay, e.ay, 1e-12);
    }
}

TEST(Accelerate, LargeMotionIsMultipliedByExactlyThree) {
    EXPECT_EQ(accelerate(100, 100), std::make_pair(300.0, 300.0));
    EXPECT_EQ(accelerate(-4096, 4096), std::make_pair(-12288.0, 12288.0));
}

TEST(ReadDecimal, AcceptedFields) {
    struct Accepted {
        const char* field;
        double value;
    };
    const Accepted accepted[] = {
        {"1", 1},      {"-2.5", -2.5},   {"+.5", 0.5},         {"5.", 5},
        {"1e3", 1000}, {" 7 ", 7},       {"4096", 4096},       {"-4096", -4096},
        {"1E+2", 100}, {"2.5e-1", 0.25}, {"\t-0.75\n", -0.75}, {"0", 0},
        {"-0", 0},     {"4096.0", 4096}, {"1e-999", 0},
    };
    for (const Accepted& a : accepted) {
        SCOPED_TRACE(a.field);
        EXPECT_EQ(read_decimal(a.field), std::optional<double>(a.value));
        EXPECT_EQ(parse_delta(a.field, "0"), std::make_pair(a.value, 0.0));
        EXPECT_EQ(parse_delta("0", a.field), std::make_pair(0.0, a.value));
        EXPECT_EQ(try_parse_delta(a.field, a.field), std::make_pair(a.value, a.value));
    }
}

TEST(ReadDecimal, RefusedFields) {
    struct Refused {
        const char* field;
        bool readable;        // read_decimal gives a value, which parse_delta then refuses
        const char* failure;  // parse_delta's failure when the field was readable
    };
    const Refused refused[] = {
        {"4096.0001", true, "delta out of range"},
        {"-4097", true, "delta out of range"},
        {"nan", true, "non-finite delta"},
        {"NaN", true, "non-finite delta"},
        {"inf", true, "non-finite delta"},
        {"-Infinity", true, "non-finite delta"},
        {"1e999", true, "non-finite delta"},
        {"abc", false, nullptr},
        {"0x10", false, nullptr},
        {"1,5", false, nullptr},
        {"", false, nullptr},
        {" ", false, nullptr},
        {"1e", false, nullptr},
        {"--1", false, nullptr},
        {"1_0", false, nullptr},
        {".", false, nullptr},
        {"+", false, nullptr},
        {"1 2", false, nullptr},
        {"infinit", false, nullptr},
        {"\xd9\xa3", false, nullptr},  // ARABIC-INDIC DIGIT THREE
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.field);
        EXPECT_EQ(read_decimal(r.field).has_value(), r.readable);
        for (const auto& [sx, sy] : {std::pair<const char*, const char*>{r.field, "1"},
                                     std::pair<const char*, const char*>{"1", r.field}}) {
            EXPECT_EQ(try_parse_delta(sx, sy), std::nullopt);
            try {
                parse_delta(sx, sy);
                ADD_FAILURE() << "accepted " << sx << ", " << sy;
            } catch (const std::invalid_argument& e) {
                if (r.readable) {
                    EXPECT_STREQ(e.what(), r.failure);
                }
            }
        }
    }
}

// A mouse that fails on every injection.
class BrokenMouse final : public input::Mouse {
  public:
    void move(int, int) override { throw std::runtime_error("display went away"); }
    void scroll(int, int) override { throw std::runtime_error("display went away"); }
    void click(const input::Button&, int) override {}
    void press(const input::Button&) override {}
    void release(const input::Button&) override {}
};

const std::uint32_t LOOPBACK = *platform::parse_ipv4("127.0.0.1");
const std::uint32_t OTHER = *platform::parse_ipv4("127.0.0.2");
const platform::Endpoint PHONE{LOOPBACK, 40001};
const platform::Endpoint STRANGER{OTHER, 40001};
constexpr const char* SID = "s3ss10n-id";
constexpr const char* TOKEN = "t0ken";

class PointerStream : public ::testing::Test {
  protected:
    void SetUp() override { start(input::make_recording_backend()); }

    void start(std::shared_ptr<input::Backend> backend) {
        backend_ = std::move(backend);
        ServerConfig config;
        config.udp_port = 0;
        config.tcp_port = 0;
        config.host = "127.0.0.1";
        config.state_file = "";
        config.input = backend_;
        config.counters = &counters_;
        server_ = std::make_unique<Server>(std::move(config));
        server_->start();
        server_->register_udp_session(LOOPBACK, SID, TOKEN);
    }

    void send(const std::string& text, const platform::Endpoint& from = PHONE) {
        server_->handle_stream_datagram(text, from);
    }
    Events mouse() const { return input::recording_mouse(*backend_)->events(); }
    std::uint64_t cursor() const { return counters_.udp_cursor_packets; }
    std::uint64_t scrolls() const { return counters_.udp_scroll_packets; }
    std::uint64_t malformed() const { return counters_.udp_malformed; }
    std::uint64_t unauthorized() const { return counters_.udp_unauthorized; }

    Stats counters_;
    std::shared_ptr<input::Backend> backend_;
    std::unique_ptr<Server> server_;
};

TEST_F(PointerStream, FractionsAreCarriedToTheNextDatagram) {
    const std::string half = std::string("M:") + SID + ":0.5:0";
    send(half);
    EXPECT_EQ(mouse(), Events{});
    send(half);
    EXPECT_EQ(mouse(), Events{Event::move(1, 0)});
    send(half);
    EXPECT_EQ(mouse(), Events{Event::move(1, 0)});
    EXPECT_EQ(cursor(), 3u);

    // 0.545 carried plus -3.54 is -2.995: cut toward zero to -2.
    send(std::string("M:") + SID + ":-3:0");
    EXPECT_EQ(mouse(), (Events{Event::move(1, 0), Event::move(-2, 0)}));
    // -0.995 carried: a further -0.01 (accelerated to about -0.0100006) reaches -1.005.
    send(std::string("M:") + SID + ":-0.01:0");
    EXPECT_EQ(mouse(), (Events{Event::move(1, 0), Event::move(-2, 0), Event::move(-1, 0)}));
    EXPECT_EQ(cursor(), 5u);
    EXPECT_EQ(malformed() + unauthorized(), 0u);
}

TEST_F(PointerStream, ScrollIsCarriedWithoutAcceleration) {
    const std::string scroll = std::string("S:") + SID + ":0.4:0";
    send(scroll);
    send(scroll);
    EXPECT_EQ(mouse(), Events{});
    send(scroll);
    EXPECT_EQ(mouse(), Events{Event::scroll(1, 0)});
    EXPECT_EQ(scrolls(), 3u);
    EXPECT_EQ(cursor(), 0u);

    // No acceleration: 40 lines scroll by 40, with the 0.2 left over.
    send(std::string("S:") + SID + ":0:-40");
    EXPECT_EQ(mouse(), (Events{Event::scroll(1, 0), Event::scroll(0, -40)}));
}

TEST_F(PointerStream, MoveAndScrollRemaindersAreSeparate) {
    send(std::string("M:") + SID + ":0.5:0");
    send(std::string("S:") + SID + ":0.5:0");
    send(std::string("M:") + SID + ":0.5:0");
    EXPECT_EQ(mouse(), Events{Event::move(1, 0)});
    send(std::string("S:") + SID + ":0.4:0");
    EXPECT_EQ(mouse(), Events{Event::move(1, 0)});
}

TEST_F(PointerStream, WholeMotionsAndLimits) {
    struct Motion {
        const char* fields;
        Event event;
    };
    const Motion motions[] = {
        {"1:2", Event::move(1, 2)},                  // gain 1.134
        {"100:100", Event::move(300, 300)},          // gain capped at 3
        {"4096:-4096", Event::move(12288, -12288)},  // the largest delta accepted
        {" +2 :1e0", Event::move(2, 1)},             // gain 1.134 on (2, 1)
    };
    Events expected;
    for (const Motion& m : motions) {
        SCOPED_TRACE(m.fields);
        // A fresh session for each, so no remainder is carried between the rows.
        server_->unregister_udp_session(LOOPBACK, std::string(SID));
        server_->register_udp_session(LOOPBACK, SID, TOKEN);
        send(std::string("M:") + SID + ":" + m.fields);
        expected.push_back(m.event);
        EXPECT_EQ(mouse(), expected);
    }
    EXPECT_EQ(cursor(), std::size(motions));
}

TEST_F(PointerStream, StandingStillMovesNothingButCounts) {
    send(std::string("M:") + SID + ":0:0");
    send(std::string("M:") + SID + ":-0:0.0");
    EXPECT_EQ(mouse(), Events{});
    EXPECT_EQ(cursor(), 2u);
}

TEST_F(PointerStream, DatagramsOutsideTheSessionAreUnauthorized) {
    struct Stranger {
        std::string text;
        platform::Endpoint from;
    };
    const Stranger strangers[] = {
        {std::string("M:") + SID + ":1:2", STRANGER},
        {std::string("S:") + SID + ":1:2", STRANGER},
        {"M:S3SS10N-ID:1:2", PHONE},
        {"M::1:2", PHONE},
        {"S::1:2", PHONE},
        {std::string("M:") + SID + " :1:2", PHONE},
    };
    std::uint64_t expected = 0;
    for (const Stranger& s : strangers) {
        SCOPED_TRACE(s.text);
        send(s.text, s.from);
        EXPECT_EQ(unauthorized(), ++expected);
    }
    EXPECT_EQ(mouse(), Events{});
    EXPECT_EQ(malformed(), 0u);
    EXPECT_EQ(cursor() + scrolls(), 0u);
}

// A crafted session id can neither forge log lines nor send escapes to a terminal.
TEST_F(PointerStream, AnUnauthorizedSessionIdIsLoggedInQuotedForm) {
    std::ostringstream sink;
    log::testing::reset(&sink);
    log::configure(log::Level::debug, log::Format::bare);
    send("M:abc\n\x1b[31mFORGED\r\x1b[0m:1:1", STRANGER);
    log::testing::reset();
    const std::string logged = sink.str();
    EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "one line: " << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos);
    EXPECT_NE(logged.find(R"( sid='abc\n\x1b[31mFORGED\r\x1b[0m')"), std::string::npos) << logged;
}

TEST_F(PointerStream, MalformedBeforeTheSessionCheck) {
    const std::string bad_fields[] = {
        ":1",       ":1:2:3", ":abc:1", ":1:nan",  ":inf:0", ":4096.5:0",
        ":0:-4097", ":1:",    "",       ":0x10:1", ":1,5:2", ":1 2:3",
    };
    std::uint64_t expected = 0;
    for (const std::string& fields : bad_fields) {
        for (const char* kind : {"M:", "S:"}) {
            // From the session's own address, and from one without any session.
            for (const platform::Endpoint& from : {PHONE, STRANGER}) {
                const std::string text = kind + std::string(SID) + fields;
                SCOPED_TRACE(text + " from " + from.address());
                send(text, from);
                EXPECT_EQ(malformed(), ++expected);
            }
        }
    }
    EXPECT_EQ(unauthorized(), 0u);
    EXPECT_EQ(cursor() + scrolls(), 0u);
    EXPECT_EQ(mouse(), Events{});
}

TEST_F(PointerStream, EndedSessionIsRefusedAndANewOneStartsFromZero) {
    const std::string half = std::string("M:") + SID + ":0.5:0";
    const std::string scroll = std::string("S:") + SID + ":0.6:0";
    send(half);
    send(scroll);
    server_->unregister_udp_session(LOOPBACK, std::string(SID));
    send(half);
    send(scroll);
    EXPECT_EQ(unauthorized(), 2u);

    // Same address and id again: the 0.515 and 0.6 carried before are gone.
    server_->register_udp_session(LOOPBACK, SID, TOKEN);
    send(half);
    send(scroll);
    EXPECT_EQ(mouse(), Events{});
    send(half);
    send(scroll);
    EXPECT_EQ(mouse(), (Events{Event::move(1, 0), Event::scroll(1, 0)}));
}

TEST_F(PointerStream, UnregisteringAnAbsentSessionIdChangesNothing) {
    server_->unregister_udp_session(LOOPBACK, std::nullopt);
    server_->unregister_udp_session(OTHER, std::string(SID));
    send(std::string("M:") + SID + ":1:0");
    EXPECT_EQ(mouse(), Events{Event::move(1, 0)});
}

class BrokenPointerStream : public PointerStream {
  protected:
    void SetUp() override {
        auto backend = input::make_recording_backend();
        backend->mouse = std::make_unique<BrokenMouse>();
        start(std::move(backend));
    }
};

TEST_F(BrokenPointerStream, FailedMoveIsRecordedAndNotCounted) {
    send(std::string("M:") + SID + ":0.5:0");  // nothing to inject yet: counted
    EXPECT_EQ(cursor(), 1u);
    EXPECT_EQ(counters_.last_error(), std::nullopt);

    send(std::string("M:") + SID + ":0.5:0");  // the move fails
    EXPECT_EQ(cursor(), 1u);
    EXPECT_EQ(counters_.last_error(), std::optional<std::string>("mouse move: display went away"));

    send(std::string("S:") + SID + ":2:0");
    EXPECT_EQ(scrolls(), 0u);
    EXPECT_EQ(counters_.last_error(), std::optional<std::string>("scroll: display went away"));
    EXPECT_EQ(malformed() + unauthorized(), 0u);
}

}  // namespace
}  // namespace tandrel::server
