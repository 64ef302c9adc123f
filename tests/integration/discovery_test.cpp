// Discovery on the datagram channel and the limit of live control connections.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "foundation/json.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

// Starts the server as a child process, talks to it over loopback sockets and checks its replies,
// its log lines and when it turns a connection away. The discovery tests share a fixture: a test
// sends a datagram, then reads the answer, finds none, or waits for a log line. The connection
// test builds its own server instead and pairs phones with that server's code until no place is
// left.
std::string machine_host_name() {
    char name[256] = {};
    // The length passed leaves out the last zeroed byte, so the result still ends in a terminator
    // when a long name is cut short.
    gethostname(name, sizeof name - 1);
    return name;
}

class Discovery : public ::testing::Test {
  protected:
    TempDir dir;
    // Member order matters: the server needs a path inside `dir`, and the channel below needs the
    // port the server got.
    ServerProcess server{dir.file("state.json"), {"--verbose"}};
    DatagramChannel phone{server.udp_port()};

    std::string server_id() {
        return json::parse(read_text(dir.file("state.json")))
            .as_object()
            .find("server_id")
            ->as_string();
    }
};

TEST_F(Discovery, RepliesWithTheExactBytes) {
    phone.send("TANDREL_DISCOVER");
    const auto reply = phone.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "{\"host\": \"" + machine_host_name() +
                          "\", \"tcp_port\": " + std::to_string(server.tcp_port()) +
                          ", \"udp_port\": " + std::to_string(server.udp_port()) +
                          ", \"service\": \"tandrel\", \"server_id\": \"" + server_id() +
                          "\", \"requires_pairing\": true}");
    server.process().wait_for_err_line("Discovery reply -> 127.0.0.1:");
}

TEST_F(Discovery, TrimsWhiteSpaceAndDropsInvalidBytes) {
    // The \xc3 literal is split in two because a hex escape takes in following hex digits, and the
    // C of COVER is one.
    for (const std::string request :
         {"TANDREL_DISCOVER\n", "  TANDREL_DISCOVER \r\n", "\tTANDREL\xff_DISCOVER",
          "TANDREL_DIS\xc3"
          "COVER\xe2\x80\xa8"}) {
        phone.send(request);
        EXPECT_TRUE(phone.receive()) << request;
    }
}

TEST_F(Discovery, IgnoresOtherTextsAndEmptyDatagrams) {
    phone.send("");
    phone.send("tandrel_discover");
    // One silent half second covers both datagrams sent above.
    EXPECT_FALSE(phone.receive(0.5));
    const std::string line = server.process().wait_for_err_line("Ignored UDP packet from");
    EXPECT_NE(line.find("  [DEBUG]  tandrel: Ignored UDP packet from ('127.0.0.1', "),
              std::string::npos);
    EXPECT_NE(line.find("): 'tandrel_discover'"), std::string::npos) << line;
    // The empty datagram left no line of its own.
    const std::string log = server.process().err();
    // The first and the last match are at the same place, so the text occurs exactly once.
    EXPECT_EQ(log.find("Ignored UDP packet"), log.rfind("Ignored UDP packet"));
}

// Sixteen paired phones fill the server; only unauthenticated connections ever make room.
TEST(ConnectionLimit, SeventeenthConnectionIsClosedWithoutAByteWhenAllAreAuthenticated) {
    TempDir dir;
    ServerProcess server(dir.file("state.json"));
    const std::string code = server.pairing_code();
    std::vector<std::unique_ptr<PhoneConnection>> phones;
    for (int i = 0; i < 16; ++i) {
        phones.push_back(std::make_unique<PhoneConnection>(server.tcp_port()));
        ASSERT_TRUE(phones.back()->pair(json::Value(code)).find("ok")->as_bool());
    }
    PhoneConnection refused(server.tcp_port());
    EXPECT_TRUE(refused.closed_by_server());
    const std::string line = server.process().wait_for_err_line("TCP: refusing");
    EXPECT_NE(line.find("  [WARNING]  tandrel: TCP: refusing ('127.0.0.1', "), std::string::npos);
    EXPECT_NE(line.find(") \u2014 16 clients already connected"), std::string::npos) << line;

    phones.pop_back();
    // The place becomes free when the server notices the closed socket, not when the client closes
    // it. Connecting before this line appears could still be refused.
    server.process().wait_for_err_line("TCP client disconnected");
    PhoneConnection next(server.tcp_port());
    EXPECT_TRUE(next.ping().find("ok")->as_bool());
}

}  // namespace
}  // namespace tandrel::testing
