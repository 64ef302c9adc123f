// The browser page's listener on loopback: a started server with the recording backend, the
// real listener on a port the system chooses, and WebSocket and plain HTTP clients.
#include "web/web_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json.hpp"
#include "input/recording_backend.hpp"
#include "platform/process.hpp"
#include "server/server.hpp"
#include "support/temp_dir.hpp"
#include "web/browser_page.hpp"
#include "web/qr_text.hpp"
#include "web/web_rules.hpp"

namespace tandrel::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using input::Event;
using Events = std::vector<Event>;

constexpr const char* CODE = "123456";
constexpr const char* HOSTNAME = "deskhost";

json::Object parse(const std::string& text) {
    return json::parse(text).as_object();
}

std::string member(const json::Object& reply, const char* name) {
    const json::Value* value = reply.find(name);
    if (value == nullptr) return "(absent)";
    return value->is_string() ? value->as_string() : json::to_wire(*value);
}

// One WebSocket client, blocking.
class Browser {
  public:
    explicit Browser(long long port) : port_(port) {}

    // The upgrade with these headers; the HTTP status of the answer (101 when upgraded).
    int open(const std::string& host, const std::string& origin) {
        tcp::socket& socket = ws_.next_layer();
        socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                     static_cast<unsigned short>(port_)));
        ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
            if (!origin.empty()) req.set(http::field::origin, origin);
        }));
        websocket::response_type response;
        beast::error_code ec;
        ws_.handshake(response, host, "/ws", ec);
        return response.result_int();
    }
    // Opened as the page itself would open it, from http://127.0.0.1:<port>/.
    void open() {
        const std::string host = "127.0.0.1:" + std::to_string(port_);
        ASSERT_EQ(open(host, "http://" + host), 101);
    }

    // A write the server may cut short by closing (an oversized message) fails quietly.
    void send(const std::string& text) {
        beast::error_code ec;
        ws_.write(asio::buffer(text), ec);
    }
    std::string receive() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
    json::Object ask(const std::string& request) {
        send(request);
        return parse(receive());
    }
    // Reads until the server closes; the code of its close frame (0 when the connection ended
    // without one).
    int close_code() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        while (!ec)
            ws_.read(buffer, ec);
        // The reason is kept from the close frame even when the reply to it finds the
        // connection gone already.
        return static_cast<int>(ws_.reason().code);
    }
    std::string pair(const std::string& code = CODE) {
        const json::Object reply =
            ask(R"({"type":"pair","code":")" + code + R"(","device_name":"Safari on iPhone"})");
        return member(reply, "token");
    }
    websocket::stream<tcp::socket>& stream() { return ws_; }

  private:
    long long port_;
    asio::io_context io_;
    websocket::stream<tcp::socket> ws_{io_};
};

// A plain TCP connection: the raw bytes of a request, the answer until the server closes.
std::string raw_exchange(long long port, const std::string& request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(
        tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
    if (!request.empty()) asio::write(socket, asio::buffer(request));
    std::string answer;
    beast::error_code ec;
    char chunk[4096];
    while (!ec) {
        const std::size_t got = socket.read_some(asio::buffer(chunk), ec);
        answer.append(chunk, got);
    }
    return answer;
}

std::string get(long long port, const std::string& target, const std::string& host,
                const std::string& method = "GET") {
    return raw_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: " + host +
                                  "\r\nConnection: close\r\n\r\n");
}

class WebListener : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }

    void start(WebConfig web, server::ServerConfig config = {}) {
        if (web_) web_->stop();
        web_.reset();
        server_.reset();
        backend_ = input::make_recording_backend();
        config.udp_port = 0;
        config.tcp_port = 0;
        config.host = "127.0.0.1";
        config.state_file = dir_.file("state.json");
        config.pairing_code = CODE;
        config.input = backend_;
        config.counters = &counters_;
        server_ = std::make_unique<server::Server>(std::move(config));
        server_->start();
        web.host = "127.0.0.1";
        web.port = 0;
        web.hostname = HOSTNAME;
        web_ = std::make_unique<WebServer>(*server_, std::move(web));
        ASSERT_TRUE(web_->start());
    }

    void TearDown() override {
        if (web_) web_->stop();
    }

    long long port() const { return web_->port(); }
    std::string own_host() const { return "127.0.0.1:" + std::to_string(port()); }
    Events mouse() const { return input::recording_mouse(*backend_)->events(); }

    testing::TempDir dir_;
    server::Stats counters_;
    std::shared_ptr<input::Backend> backend_;
    std::unique_ptr<server::Server> server_;
    std::unique_ptr<WebServer> web_;
};

TEST_F(WebListener, UpgradeNeedsThePagesOwnHostAndOrigin) {
    const std::string p = std::to_string(port());
    struct Case {
        std::string host, origin;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + p, "http://127.0.0.1:" + p, 101},
        {"localhost:" + p, "http://localhost:" + p, 101},
        {"deskhost:" + p, "http://deskhost:" + p, 101},
        {"DeskHost.local:" + p, "http://deskhost.local:" + p, 101},
        {"127.0.0.1:" + p, "http://evil.example", 403},          // a foreign page
        {"127.0.0.1:" + p, "", 403},                             // no Origin
        {"127.0.0.1:" + p, "https://127.0.0.1:" + p, 403},       // another scheme
        {"127.0.0.1:" + p, "http://127.0.0.1:1", 403},           // another port
        {"evil.example:" + p, "http://evil.example:" + p, 421},  // a name rebound to us
        {"deskhost.evil.example:" + p, "http://deskhost.evil.example:" + p, 421},
        {"127.0.0.1:1", "http://127.0.0.1:1", 421},  // the wrong port
        {"", "http://", 421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " / " + c.origin);
        Browser browser(port());
        EXPECT_EQ(browser.open(c.host, c.origin), c.status);
    }
    EXPECT_EQ(web_->open_sockets(), 0u) << "refused and closed sockets are not counted";
}

TEST_F(WebListener, ServesThePageFilesWithItsHeaders) {
    const std::string index = get(port(), "/", own_host());
    EXPECT_EQ(index.rfind("HTTP/1.1 200", 0), 0u) << index.substr(0, 200);
    EXPECT_NE(index.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(index.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(index.find("Content-Security-Policy: default-src 'none'; script-src 'self';"),
              std::string::npos);
    EXPECT_NE(index.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(index.find("X-Frame-Options: DENY"), std::string::npos);
    EXPECT_NE(index.find("Referrer-Policy: no-referrer"), std::string::npos);

    // Every file of the page folder, byte for byte, with its type.
    std::ifstream file(std::string(TANDREL_PAGE_DIR) + "/app.js", std::ios::binary);
    ASSERT_TRUE(file) << "the page folder has no app.js";
    std::stringstream bytes;
    bytes << file.rdbuf();
    const std::string script = get(port(), "/app.js?v=1", own_host());
    EXPECT_NE(script.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(script.substr(script.find("\r\n\r\n") + 4), bytes.str());

    struct Refusal {
        std::string target, host, method, status;
    };
    const Refusal refusals[] = {
        {"/missing.js", own_host(), "GET", "404"},
        {"/../state.json", own_host(), "GET", "404"},
        {"/", own_host(), "POST", "405"},
        {"/", "evil.example:" + std::to_string(port()), "GET", "421"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.method + " " + r.target + " Host " + r.host);
        const std::string answer = get(port(), r.target, r.host, r.method);
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + r.status, 0), 0u) << answer.substr(0, 100);
        EXPECT_EQ(answer.find("<html"), std::string::npos);
    }
}

TEST_F(WebListener, OversizedHeaderIsRefused) {
    const std::string answer =
        raw_exchange(port(), "GET / HTTP/1.1\r\nHost: " + own_host() +
                                 "\r\nX-Filler: " + std::string(9 * 1024, 'a') + "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer.substr(0, 100);
}

TEST_F(WebListener, OversizedMessageClosesWith1009AndBinaryWith1003) {
    // Frames written under the client's WebSocket layer, announcing more than is sent: the
    // server answers the announcement, and no unsent rest races with its close frame.
    const std::string spaces(40000, ' ');
    const std::string too_big[] = {
        // One text frame of 1 MiB.
        std::string{'\x81', '\xff', 0, 0, 0, 0, 0, '\x10', 0, 0, 0, 0, 0, 0} + spaces,
        // 40000 bytes, then a continuation of 40000 more: the message passes 64 KiB.
        std::string{'\x01', '\xfe', '\x9c', '\x40', 0, 0, 0, 0} + spaces +
            std::string{'\x80', '\xfe', '\x9c', '\x40', 0, 0, 0, 0} + "    ",
    };
    for (const std::string& frames : too_big) {
        Browser big(port());
        big.open();
        asio::write(big.stream().next_layer(), asio::buffer(frames));
        EXPECT_EQ(big.close_code(), 1009);
    }

    Browser binary(port());
    binary.open();
    binary.stream().binary(true);
    binary.send("{\"type\":\"ping\"}");
    EXPECT_EQ(binary.close_code(), 1003);
}

TEST_F(WebListener, TheThirtyThirdSocketIsRefused) {
    std::vector<std::unique_ptr<Browser>> open;
    for (int i = 0; i < 32; ++i) {
        open.push_back(std::make_unique<Browser>(port()));
        open.back()->open();
    }
    Browser extra(port());
    EXPECT_EQ(extra.open(own_host(), "http://" + own_host()), 503);
    open.back()->stream().close(websocket::close_code::normal);
    open.pop_back();
    // The closed one's place is free once the server has seen the close.
    for (int tries = 0; web_->open_sockets() > 31 && tries < 100; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Browser next(port());
    EXPECT_EQ(next.open(own_host(), "http://" + own_host()), 101);
}

TEST_F(WebListener, SilentConnectionIsClosedAtTheHandshakeDeadline) {
    WebConfig web;
    web.handshake_seconds = 0.3;
    start(web);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(raw_exchange(port(), ""), "");
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(waited, 0.25);
    EXPECT_LT(waited, 5.0);
}

TEST_F(WebListener, UnauthenticatedSocketHasTheDeadlineUnlessItAskedToPair) {
    WebConfig web;
    web.untrusted_deadline_seconds = 0.3;
    start(web);
    Browser silent(port());
    silent.open();
    EXPECT_EQ(member(silent.ask(R"({"type":"ping"})"), "pong"), "true");
    EXPECT_EQ(silent.close_code(), 0) << "closed at the deadline, pings or not";

    Browser asking(port());
    asking.open();
    EXPECT_EQ(
        member(asking.ask(R"({"type":"pair_request","device_name":"x"})"), "pairing_required"),
        "true");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_NE(asking.pair(), "(absent)") << "a socket waiting for its code is kept";
}

TEST_F(WebListener, SilentSocketIsClosedAndItsButtonReleased) {
    WebConfig web;
    web.idle_seconds = 0.4;
    start(web);
    Browser browser(port());
    browser.open();
    ASSERT_NE(browser.pair(), "(absent)");
    EXPECT_EQ(member(browser.ask(R"({"type":"mousedown","button":"left"})"), "ok"), "true");
    EXPECT_EQ(browser.close_code(), 0);
    for (int tries = 0; mouse().size() < 2 && tries < 200; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mouse(), (Events{Event::press("left"), Event::release("left")}));
}

TEST_F(WebListener, ClosingReleasesHeldButtons) {
    {
        Browser browser(port());
        browser.open();
        ASSERT_NE(browser.pair(), "(absent)");
        EXPECT_EQ(member(browser.ask(R"({"type":"mousedown","button":"right"})"), "ok"), "true");
        browser.stream().close(websocket::close_code::going_away);
    }
    for (int tries = 0; mouse().size() < 2 && tries < 200; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(mouse(), (Events{Event::press("right"), Event::release("right")}));
}

TEST_F(WebListener, PairsThroughTheGateThenAuthenticatesWithTheToken) {
    server::ServerConfig config;
    config.backoff_max_seconds = 0.2;
    start({}, config);
    Browser first(port());
    first.open();
    EXPECT_EQ(member(first.ask(R"({"type":"pair","code":"000000"})"), "error"),
              "invalid pairing code");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const json::Object paired = first.ask(R"({"type":"pair","code":"123456","device_name":"A"})");
    const std::string token = member(paired, "token");
    ASSERT_EQ(token.size(), 32u) << json::to_wire(paired);
    EXPECT_EQ(member(paired, "udp_session_id"), "(absent)");
    EXPECT_EQ(member(paired, "os"), "linux");
    EXPECT_EQ(server_->state().device_count(), 1u);

    Browser later(port());
    later.open();
    EXPECT_EQ(member(later.ask(R"({"type":"click","button":"left"})"), "error"), "auth required");
    EXPECT_EQ(member(later.ask(R"({"type":"auth","token":"0123"})"), "code"), "token_rejected");
    EXPECT_EQ(member(later.ask(R"({"type":"click","button":"left"})"), "error"), "auth required");
    const json::Object authed = later.ask(R"({"type":"auth","token":")" + token + "\"}");
    EXPECT_EQ(member(authed, "ok"), "true") << json::to_wire(authed);
    EXPECT_EQ(member(authed, "udp_session_id"), "(absent)");
    EXPECT_EQ(member(later.ask(R"({"type":"click","button":"left"})"), "ok"), "true");
    // A token member of its own must be the socket's.
    EXPECT_EQ(member(later.ask(R"({"type":"click","button":"left","token":"other"})"), "error"),
              "auth required");
    EXPECT_EQ(mouse(), Events{Event::click("left", 1)});
}

TEST_F(WebListener, ControlChannelAndBrowserShareThePairingBudget) {
    // Four comparisons in all, no per-address delay: the budget alone decides.
    server::ServerConfig config;
    config.backoff_max_seconds = 0;
    config.code_checks_per_hour = 0.001;
    config.code_checks_burst = 4;
    start({}, config);
    const platform::Endpoint phone{*platform::parse_ipv4("127.0.0.1"), 40000};
    const platform::Endpoint other{*platform::parse_ipv4("127.0.0.9"), 40000};
    for (const auto& from : {phone, other}) {
        const auto reply = server_->handle_control_line(R"({"type":"pair","code":"1"})", from);
        ASSERT_TRUE(reply);
        EXPECT_EQ(member(*reply, "error"), "invalid pairing code");
    }
    Browser browser(port());
    browser.open();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(member(browser.ask(R"({"type":"pair","code":"2"})"), "error"),
                  "invalid pairing code");
    // The budget is spent: even the right code is not compared, on either path.
    EXPECT_EQ(member(browser.ask(R"({"type":"pair","code":"123456"})"), "code"), "retry_later");
    const auto control = server_->handle_control_line(R"({"type":"pair","code":"123456"})", other);
    ASSERT_TRUE(control);
    EXPECT_EQ(member(*control, "code"), "retry_later");
    EXPECT_EQ(server_->state().device_count(), 0u);
}

TEST_F(WebListener, ControlChannelFailuresDelayTheBrowserOfTheSameAddress) {
    const platform::Endpoint phone{*platform::parse_ipv4("127.0.0.1"), 40000};
    const auto reply = server_->handle_control_line(R"({"type":"pair","code":"1"})", phone);
    ASSERT_TRUE(reply);
    Browser browser(port());
    browser.open();
    const json::Object refused = browser.ask(R"({"type":"pair","code":"123456"})");
    EXPECT_EQ(member(refused, "code"), "retry_later");
    EXPECT_EQ(member(refused, "retry_after"), "1");
}

TEST_F(WebListener, MovesMatchTheDatagramsAccelerationAndCarry) {
    const std::vector<std::string> deltas = {"M:0.5:0",      "M:0.5:0",   "S:0.4:0",  "M:0.5:0",
                                             "M:-3:0",       "S:0.4:0",   "M:10:5",   "S:0.4:-2.5",
                                             "M:1.25:-0.75", "M:100:100", "M:-0.01:0"};
    const std::uint32_t loopback = *platform::parse_ipv4("127.0.0.1");
    server_->register_udp_session(loopback, "abcd1234", "t");
    for (const std::string& d : deltas)
        server_->handle_stream_datagram(d.substr(0, 2) + "abcd1234:" + d.substr(2),
                                        {loopback, 40000});
    const Events datagrams = mouse();
    ASSERT_GE(datagrams.size(), 6u);

    Browser browser(port());
    browser.open();
    browser.send("M:5:5");  // before authenticating: dropped
    ASSERT_NE(browser.pair(), "(absent)");
    for (const std::string& d : deltas)
        browser.send(d);
    browser.send("M:bad:1");
    EXPECT_EQ(member(browser.ask(R"({"type":"ping"})"), "pong"), "true");  // after the moves
    const Events all = mouse();
    ASSERT_EQ(all.size(), 2 * datagrams.size());
    EXPECT_EQ(Events(all.begin() + static_cast<long>(datagrams.size()), all.end()), datagrams);
    EXPECT_EQ(counters_.udp_unauthorized.load(), 1u);
    EXPECT_EQ(counters_.udp_malformed.load(), 1u);
}

TEST_F(WebListener, RenameChangesTheStoredName) {
    Browser browser(port());
    browser.open();
    EXPECT_EQ(member(browser.ask(R"({"type":"rename","device_name":"x"})"), "error"),
              "auth required");
    const std::string token = browser.pair();
    ASSERT_EQ(token.size(), 32u);
    struct Rename {
        std::string request, name;
    };
    const Rename renames[] = {
        {R"({"type":"rename","device_name":"Chrome on Pixel"})", "Chrome on Pixel"},
        {R"({"type":"rename","device_name":")" + std::string(70, 'n') + "\"}",
         std::string(64, 'n')},
        {R"({"type":"rename","device_name":""})", "unknown"},
    };
    for (const Rename& r : renames) {
        SCOPED_TRACE(r.name);
        const json::Object reply = browser.ask(r.request);
        EXPECT_EQ(member(reply, "device_name"), r.name) << json::to_wire(reply);
        const json::Object devices = server_->state().authorized_devices();
        EXPECT_EQ(member(devices.find(token)->as_object(), "name"), r.name);
        const std::string file = testing::read_text(dir_.file("state.json"));
        EXPECT_NE(file.find("\"" + r.name + "\""), std::string::npos);
    }
}

TEST(WebRules, HostNamesOfThisComputer) {
    const LocalNames names{{"192.168.1.20"}, "Desk", 8890};
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"192.168.1.20:8890", true},
        {"192.168.1.20", true},
        {"desk.local:8890", true},
        {"DESK:8890", true},
        {"localhost", true},
        {"127.0.0.1:8890", true},
        {"192.168.1.21:8890", false},
        {"192.168.1.20:8891", false},
        {"desk.lan:8890", false},
        {"desk.local.evil:8890", false},
        {"[::1]:8890", false},
        {":8890", false},
        {"192.168.1.20:+8890", false},
        {"192.168.1.20:08890x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(host_allowed(c.host, names), c.allowed);
    }
    EXPECT_TRUE(origin_matches("http://desk.local:8890", "Desk.Local:8890"));
    EXPECT_FALSE(origin_matches("http://desk.local:8890/", "desk.local:8890"));
    EXPECT_FALSE(origin_matches("null", "desk.local:8890"));
    EXPECT_EQ(content_type("app.webmanifest"), "application/manifest+json");
    EXPECT_EQ(content_type("ICON.PNG"), "image/png");
    EXPECT_EQ(content_type("notes"), "application/octet-stream");
}

// The QR code as a grey-map picture: 4 pixels a module, a light border of 4 modules.
std::string qr_picture(const std::vector<std::string>& rows) {
    constexpr int SCALE = 4, BORDER = 4;
    const int side = (static_cast<int>(rows.size()) + 2 * BORDER) * SCALE;
    std::string picture = "P5\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int mx = x / SCALE - BORDER, my = y / SCALE - BORDER;
            const bool dark =
                mx >= 0 && my >= 0 && mx < static_cast<int>(rows.size()) &&
                my < static_cast<int>(rows.size()) &&
                rows[static_cast<std::size_t>(my)][static_cast<std::size_t>(mx)] == '#';
            picture += dark ? '\0' : '\xff';
        }
    }
    return picture;
}

TEST(QrCode, DecodesToThePairingLink) {
    if (!std::filesystem::exists("/usr/bin/zbarimg"))
        GTEST_SKIP() << "zbarimg (zbar-tools) missing";
    testing::TempDir dir;
    const std::string links[] = {pairing_link("192.168.1.20", 8890, "012345"),
                                 pairing_link("10.0.0.7", 61234, "999999")};
    for (const std::string& link : links) {
        SCOPED_TRACE(link);
        const std::vector<std::string> rows = qr_modules(link);
        ASSERT_GE(rows.size(), 21u);
        testing::write_text(dir.file("code.pgm"), qr_picture(rows));
        platform::RunOptions options;
        options.timeout_seconds = 10;
        const platform::RunResult decoded = platform::run_program(
            {"/usr/bin/zbarimg", "--raw", "-q", dir.file("code.pgm")}, options);
        EXPECT_EQ(decoded.out, link + "\n") << decoded.err;
    }
    // The terminal form: two rows a line, light modules drawn, a border of two modules.
    const std::string text = qr_terminal_text(links[0]);
    const std::size_t size = qr_modules(links[0]).size();
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
              (size + 4 + 1) / 2);
    EXPECT_EQ(text.substr(0, 3), "\u2588");
}

TEST_F(WebListener, ConnectPageIsOwnerOnlyAndCarriesTheLink) {
    EXPECT_EQ(write_connect_page(dir_.path()), std::nullopt) << "no page started by the program";
    const std::string html =
        connect_page_html("http://10.0.0.7:8890/", "http://10.0.0.7:8890/#code=1");
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("<code>http://10.0.0.7:8890/</code>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);

    // As the program starts it: the running page's file, for its owner only.
    server::Options options;
    options.host = "127.0.0.1";
    options.web_port = 0;
    const std::function<void()> stop = start_browser_page(*server_, options);
    const std::optional<std::string> path = write_connect_page(dir_.path());
    ASSERT_TRUE(path);
    const std::string written = testing::read_text(*path);
    EXPECT_NE(written.find("<svg"), std::string::npos);
    EXPECT_EQ(written.find(":" + std::to_string(port()) + "/"), std::string::npos)
        << "the program's own listener, not the fixture's";
    EXPECT_EQ(std::filesystem::status(*path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    stop();
    EXPECT_EQ(write_connect_page(dir_.path()), std::nullopt);
}

}  // namespace
}  // namespace tandrel::web
