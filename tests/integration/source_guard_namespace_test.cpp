// The private-address guard of the real executable, met from real source addresses: a
// network namespace on a veth pair holds a private address, one from the shared address space
// (100.64.0.0/10) and a public-style one, and talks to the server bound to this side of the
// pair on both channels and the browser page's port.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/net_namespace.hpp"
#include "support/phone_simulator.hpp"
#include "support/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::testing {
namespace {

const std::string HOST = "10.254.213.1";
const std::string PRIVATE_SOURCE = "10.254.213.2";
const std::string SHARED_SOURCE = "100.64.0.2";
// Outside every block the guard lets through (a former 6to4 relay address); it never leaves
// the veth pair.
const std::string PUBLIC_SOURCE = "192.88.99.2";

class GuardFromNamespace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = VethNamespace::unavailable_reason()) GTEST_SKIP() << *reason;
        veth = std::make_unique<VethNamespace>(
            HOST, std::vector<std::string>{PRIVATE_SOURCE, SHARED_SOURCE, PUBLIC_SOURCE});
    }

    void start_server(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--host", HOST};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ServerProcess>(dir.file("state.json"), args);
    }

    std::unique_ptr<DatagramChannel> datagrams_from(const std::string& source) {
        return veth->inside(
            [&] { return std::make_unique<DatagramChannel>(server->udp_port(), source, HOST); });
    }
    std::unique_ptr<PhoneConnection> connection_from(const std::string& source) {
        return veth->inside(
            [&] { return std::make_unique<PhoneConnection>(server->tcp_port(), source, HOST); });
    }

    void expect_served(const std::string& source) {
        SCOPED_TRACE("from " + source);
        const auto phone = datagrams_from(source);
        phone->send("TANDREL_DISCOVER");
        const auto reply = phone->receive(3.0);
        ASSERT_TRUE(reply) << "no discovery reply";
        EXPECT_NE(reply->find("\"service\": \"tandrel\""), std::string::npos) << *reply;
        server->process().wait_for_err_line("Discovery reply -> " + source + ":");

        const auto control = connection_from(source);
        EXPECT_TRUE(control->ping().find("pong")->as_bool());

        EXPECT_EQ(page_from(source)->read_line(), "HTTP/1.1 200 OK\r");
    }

    // A request for the browser page from `source`, asking for this side's address.
    std::unique_ptr<PhoneConnection> page_from(const std::string& source) {
        const int port = server->web_port();
        auto page =
            veth->inside([&] { return std::make_unique<PhoneConnection>(port, source, HOST); });
        page->send_raw("GET / HTTP/1.1\r\nHost: " + HOST + ":" + std::to_string(port) + "\r\n\r\n");
        return page;
    }

    void expect_refused(const std::string& source) {
        SCOPED_TRACE("from " + source);
        const auto phone = datagrams_from(source);
        phone->send("TANDREL_DISCOVER");
        EXPECT_FALSE(phone->receive(1.0)) << "discovery answered";

        const auto control = connection_from(source);
        EXPECT_EQ(control->read_line(), R"({"ok": false, "error": "source not allowed"})");
        EXPECT_TRUE(control->closed_by_server());
        server->process().wait_for_err_line("TCP rejecting non-private source " + source);

        const auto page = page_from(source);
        EXPECT_EQ(page->read_line(), std::nullopt) << "the page was served";
        EXPECT_TRUE(page->closed_by_server());
        server->process().wait_for_err_line("Browser page: rejecting non-private source " + source);
        EXPECT_EQ(server->process().err().find("Discovery reply -> " + source), std::string::npos);
    }

    TempDir dir;
    std::unique_ptr<VethNamespace> veth;
    std::unique_ptr<ServerProcess> server;
};

TEST_F(GuardFromNamespace, RefusesSharedAndPublicSourcesOnBothChannels) {
    start_server();
    expect_refused(SHARED_SOURCE);
    expect_refused(PUBLIC_SOURCE);
}

TEST_F(GuardFromNamespace, ServesAPrivateSourceOnTheSamePair) {
    start_server();
    expect_served(PRIVATE_SOURCE);
}

TEST_F(GuardFromNamespace, AllowAnyIpServesEveryone) {
    start_server({"--allow-any-ip"});
    expect_served(SHARED_SOURCE);
    expect_served(PUBLIC_SOURCE);
}

}  // namespace
}  // namespace tandrel::testing
