// Pointer and scroll datagrams through the real executable (recording backend, debug log).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

// Pairs a phone over TCP, sends pointer datagrams over UDP and reads the outcome from the server's
// verbose log. SetUp must pair first, because the session id that the moves carry comes from that
// connection. The tests then compare the logged movement, the reason a datagram was dropped, or
// the count of malformed ones. Since UDP gives no answer to a move, they poll the log or wait for
// a line before judging.
class PointerStream : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(phone.pair(json::Value(server.pairing_code())).find("ok")->as_bool());
    }

    // The n-th "move from" line (counted from 1) after everything logged so far.
    std::string nth_move_line(std::size_t n) {
        // Each attempt searches the whole log again from the start. After 400 attempts with 5 ms
        // pauses, about two seconds, it gives up with an empty string, which then fails the
        // caller's search.
        for (int attempt = 0; attempt < 400; ++attempt) {
            const std::string log = server.process().err();
            std::size_t at = 0;
            std::size_t found = 0;
            while ((at = log.find("move from ('127.0.0.1', ", at)) != std::string::npos) {
                if (++found == n) return log.substr(at, log.find('\n', at) - at);
                ++at;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }

    TempDir dir;
    ServerProcess server{dir.file("state.json"), {"--verbose"}};
    PhoneConnection phone{server.tcp_port()};
    DatagramChannel datagrams{server.udp_port()};
};

TEST_F(PointerStream, SlowMotionIsCarriedUntilItAddsUpToAPixel) {
    const std::string& sid = phone.session_id();
    for (int i = 0; i < 3; ++i)
        datagrams.move(sid, 0.5, 0);
    datagrams.move(sid, -3, 0);
    // Carried by hand: 0.5 gives 0 and keeps 0.5; the next 0.5 makes 1; the third gives 0 and
    // keeps 0.5; then 0.5 - 3 = -2.5 is cut towards zero to -2.
    const char* expected[] = {": dx=0 dy=0", ": dx=1 dy=0", ": dx=0 dy=0", ": dx=-2 dy=0"};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string line = nth_move_line(i + 1);
        EXPECT_NE(line.find(expected[i]), std::string::npos)
            << "datagram " << i + 1 << ": " << line;
    }
}

TEST_F(PointerStream, OnlyTheRegisteredAddressAndExactSessionIdAreHonoured) {
    std::string upper = phone.session_id();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // An id made of digits alone looks the same in upper case and would be accepted, so the case
    // check is left out for it.
    const bool has_letter = upper != phone.session_id();
    DatagramChannel elsewhere(server.udp_port(), "127.0.0.2");
    elsewhere.move(phone.session_id(), 5, 5);
    EXPECT_NE(server.process()
                  .wait_for_err_line("dropped unauthorized M: from ('127.0.0.2', ")
                  .find("sid='" + phone.session_id() + "'"),
              std::string::npos);
    if (has_letter) {
        datagrams.move(upper, 5, 5);
        server.process().wait_for_err_line("sid='" + upper + "'");
    }
    datagrams.send("M::1:1");
    server.process().wait_for_err_line("sid=''\n");
    // The waits above show that the rejected datagrams have been handled, so a missing move line
    // is not just a late one.
    EXPECT_EQ(server.process().err().find("move from"), std::string::npos) << "nothing moved";
}

TEST_F(PointerStream, MalformedDatagramsAreCountedAsMalformedWhateverTheirSource) {
    DatagramChannel stranger(server.udp_port(), "127.0.0.5");
    stranger.send("M:abcdef12:1");                            // three fields
    stranger.send("M:abcdef12:1:2:3");                        // the last field is "2:3"
    stranger.send("S:abcdef12:nan:0");                        // not finite
    datagrams.send("M:" + phone.session_id() + ":4096.5:0");  // out of range
    datagrams.send("hello");                                  // neither discovery nor stream
    datagrams.move(phone.session_id(), 4096, 0);              // the largest accepted delta
    const std::string line = server.process().wait_for_err_line("tandrel: stats ", 15.0);
    // Five are the three from the stranger, the out-of-range delta and "hello". The stranger's
    // broken datagrams count as malformed, not as unauthorized, and the last move is valid.
    EXPECT_NE(line.find("'malformed_udp': 5"), std::string::npos) << line;
    // The accepted limit comes out three times as large: 3 * 4096 = 12288.
    EXPECT_NE(nth_move_line(1).find(": dx=12288 dy=0"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::testing
