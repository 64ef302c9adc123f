// The control channel of the real executable: framing, connection-level replies, pairing,
// authentication and the UDP session each connection owns.
#include <gtest/gtest.h>

#include <string>

#include "foundation/json.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

const std::string ping_reply = R"({"ok": true, "pong": true, "input_ready": true, "os": "linux"})";

class ControlChannel : public ::testing::Test {
  protected:
    TempDir dir;
    ServerProcess server{dir.file("state.json"), {"--verbose"}};
    PhoneConnection phone{server.tcp_port()};

    std::string pair_and_get_token(PhoneConnection& connection) {
        const json::Object reply = connection.pair(json::Value(server.pairing_code()));
        EXPECT_TRUE(reply.find("ok")->as_bool()) << json::to_wire(reply);
        return connection.token();
    }
};

TEST_F(ControlChannel, PingGetsTheExactReplyBytes) {
    phone.send_raw("{\"type\": \"ping\"}\n");
    EXPECT_EQ(phone.read_line(), ping_reply);
}

TEST_F(ControlChannel, FramesLinesAcrossAndWithinReads) {
    phone.send_raw("{\"type\": \"ping\"}\n[1, 2]\n");
    EXPECT_EQ(phone.read_line(), ping_reply);
    EXPECT_EQ(phone.read_line(), R"({"ok": false, "error": "JSON payload must be an object"})");

    phone.send_raw("{\"type\":");
    EXPECT_FALSE(phone.read_line(0.3));
    phone.send_raw(" \"ping\"}\r\n\n   \t\r\n");
    EXPECT_EQ(phone.read_line(), ping_reply);
    EXPECT_FALSE(phone.read_line(0.3)) << "blank lines get no reply";
}

TEST_F(ControlChannel, BadJsonIsAnsweredAndTheConnectionStays) {
    const json::Object trailing = phone.request_text("{\"type\": \"ping\"} x");
    EXPECT_FALSE(trailing.find("ok")->as_bool());
    EXPECT_EQ(trailing.find("error")->as_string().rfind("invalid JSON: ", 0), 0u);
    EXPECT_NE(trailing.find("error")->as_string().find("line 1 column 18 (char 17)"),
              std::string::npos);

    phone.send_raw("\xff\xfe\n");
    const auto not_utf8 = phone.read_line();
    ASSERT_TRUE(not_utf8);
    EXPECT_EQ(not_utf8->rfind("{\"ok\": false, \"error\": ", 0), 0u);
    EXPECT_EQ(phone.ping().find("pong")->as_bool(), true);
}

TEST_F(ControlChannel, HoldsAFullLineAndDropsOneByteMore) {
    const std::string held(65536, ' ');
    phone.send_raw(held);
    EXPECT_FALSE(phone.read_line(0.5));
    EXPECT_FALSE(phone.closed_by_server(0.2));
    phone.send_raw("x");
    EXPECT_EQ(phone.read_line(), R"({"ok": false, "error": "line too long"})");
    EXPECT_TRUE(phone.closed_by_server());
    server.process().wait_for_err_line("exceeded 65536 bytes; dropping");
}

TEST_F(ControlChannel, AnUnterminatedRequestIsNeverExecuted) {
    {
        PhoneConnection closing(server.tcp_port());
        closing.send_raw("{\"type\": \"pair\", \"code\": \"000000\"}");
    }
    server.process().wait_for_err_line("TCP client disconnected");
    EXPECT_TRUE(phone.ping().find("ok")->as_bool());
    EXPECT_EQ(server.process().err().find("pair: bad code"), std::string::npos);
}

TEST_F(ControlChannel, CommandsNeedThisConnectionsToken) {
    json::Object click;
    click.set("type", "click");
    EXPECT_EQ(json::to_wire(phone.request(click)), R"({"ok": false, "error": "auth required"})");

    PhoneConnection other(server.tcp_port());
    const std::string token = pair_and_get_token(other);
    click.set("token", token);
    EXPECT_EQ(json::to_wire(phone.request(click)), R"({"ok": false, "error": "auth required"})")
        << "another connection's token must not pass";
    click.set("token", 12345);
    EXPECT_EQ(json::to_wire(other.request(click)), R"({"ok": false, "error": "auth required"})");

    EXPECT_EQ(json::to_wire(other.command(click)), R"({"ok": true})");
    json::Object untyped;
    EXPECT_EQ(json::to_wire(other.command(untyped)),
              R"({"ok": false, "error": "unknown command type: None"})");
    server.process().wait_for_err_line("authed cmd {'type': 'click'}");
}

TEST_F(ControlChannel, PairRequestIsAnsweredWithoutAPopup) {
    ServerProcess quiet(dir.file("quiet.json"), {"--no-popup"});
    PhoneConnection asking(quiet.tcp_port());
    EXPECT_EQ(json::to_wire(asking.pair_request("Pixel")),
              R"({"ok": true, "pairing_required": true})");
}

TEST_F(ControlChannel, PairingRepliesAndBackOff) {
    const json::Object bad = phone.pair(json::Value("not-the-code"));
    EXPECT_EQ(json::to_wire(bad), R"({"ok": false, "error": "invalid pairing code"})");
    const json::Object early = phone.pair(json::Value(server.pairing_code()));
    EXPECT_EQ(
        json::to_wire(early),
        R"({"ok": false, "error": "too many attempts; try again in 1 s", "code": "retry_later", "retry_after": 1})");
    server.process().wait_for_err_line("pair: 127.0.0.1 refused, retry in ");

    // Another address is not held up.
    PhoneConnection second(server.tcp_port(), "127.0.0.2");
    const json::Object ok = second.pair(json::Value(server.pairing_code()), "Second");
    ASSERT_TRUE(ok.find("ok")->as_bool());
    const std::string& token = second.token();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(second.session_id().size(), 8u);
    EXPECT_EQ(json::to_wire(ok), "{\"ok\": true, \"token\": \"" + token +
                                     "\", \"udp_session_id\": \"" + second.session_id() +
                                     "\", \"server_id\": \"" + ok.find("server_id")->as_string() +
                                     "\", \"input_ready\": true, \"os\": \"linux\"}");
    server.process().wait_for_err_line("pair: 127.0.0.2 succeeded (device='Second')");
}

TEST_F(ControlChannel, TwoPairingsGiveTwoTokensThatBothAuthenticate) {
    PhoneConnection second(server.tcp_port(), "127.0.0.3");
    const std::string first_token = pair_and_get_token(phone);
    const std::string second_token = pair_and_get_token(second);
    EXPECT_NE(first_token, second_token);
    for (const std::string& token : {first_token, second_token}) {
        PhoneConnection later(server.tcp_port());
        const json::Object reply = later.auth(token);
        EXPECT_TRUE(reply.find("ok")->as_bool()) << json::to_wire(reply);
    }
    PhoneConnection stranger(server.tcp_port());
    EXPECT_EQ(json::to_wire(stranger.auth("0123456789abcdef0123456789abcdef")),
              R"({"ok": false, "error": "invalid token", "code": "token_rejected"})");
}

TEST_F(ControlChannel, ReauthenticationReplacesTheUdpSession) {
    const std::string token = pair_and_get_token(phone);
    const std::string old_sid = phone.session_id();
    ASSERT_TRUE(phone.auth(token).find("ok")->as_bool());
    const std::string new_sid = phone.session_id();
    ASSERT_NE(old_sid, new_sid);

    DatagramChannel datagrams(server.udp_port());
    datagrams.move(old_sid, 1, 0);
    server.process().wait_for_err_line("dropped unauthorized M: from ('127.0.0.1', ");
    datagrams.move(new_sid, 10, 0);
    EXPECT_NE(server.process().wait_for_err_line("move from ('127.0.0.1', ").find(": dx=16 dy=0"),
              std::string::npos);

    // A failed auth keeps the connection's token and session.
    EXPECT_FALSE(phone.auth("wrong").find("ok")->as_bool());
    json::Object key;
    key.set("type", "key");
    key.set("key", "enter");
    key.set("token", token);
    EXPECT_EQ(json::to_wire(phone.request(key)), R"({"ok": true})");
}

TEST_F(ControlChannel, SessionsEndWithTheirConnection) {
    const std::string sid = [&] {
        PhoneConnection short_lived(server.tcp_port());
        pair_and_get_token(short_lived);
        return short_lived.session_id();
    }();
    server.process().wait_for_err_line("TCP client disconnected");
    DatagramChannel datagrams(server.udp_port());
    datagrams.move(sid, 3, 0);
    EXPECT_NE(
        server.process().wait_for_err_line("dropped unauthorized M:").find("sid='" + sid + "'"),
        std::string::npos);
}

TEST(ControlChannelRestart, TokensSurviveRestartsUntilUnpairAll) {
    TempDir dir;
    const std::string path = dir.file("state.json");
    std::string token;
    {
        ServerProcess server(path);
        PhoneConnection phone(server.tcp_port());
        ASSERT_TRUE(phone.pair(json::Value(server.pairing_code())).find("ok")->as_bool());
        token = phone.token();
        EXPECT_EQ(server.interrupt_and_wait(), 0);
    }
    {
        ServerProcess server(path);
        PhoneConnection phone(server.tcp_port());
        EXPECT_TRUE(phone.auth(token).find("ok")->as_bool());
        EXPECT_EQ(server.interrupt_and_wait(), 0);
    }
    ServerProcess server(path, {"--unpair-all"});
    PhoneConnection phone(server.tcp_port());
    EXPECT_EQ(json::to_wire(phone.auth(token)),
              R"({"ok": false, "error": "invalid token", "code": "token_rejected"})");
}

}  // namespace
}  // namespace tandrel::testing
