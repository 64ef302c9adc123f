// A phone that vanishes without closing its connection (out of Wi-Fi, asleep) in the middle
// of a held button: the phone sits in a network namespace on a veth pair, and its end of the
// pair is taken down. Keep-alive finds the connection dead and what it held is released.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "input/recording_backend.hpp"
#include "server/server.hpp"
#include "support/net_namespace.hpp"
#include "support/phone_simulator.hpp"

namespace tandrel::server {
namespace {

using testing::PhoneConnection;
using testing::VethNamespace;

const std::string HOST = "10.254.214.1";
const std::string PHONE = "10.254.214.2";

TEST(DeadPeer, WhatAPhoneThatStopsAnsweringHeldIsReleasedWithinThirtySeconds) {
    if (const auto reason = VethNamespace::unavailable_reason()) {
        GTEST_SKIP() << "dead-peer test skipped: " << *reason;
    }
    VethNamespace veth(HOST, {PHONE});
    Stats counters;
    const std::shared_ptr<input::Backend> backend = input::make_recording_backend();
    ServerConfig config;
    config.udp_port = 0;
    config.tcp_port = 0;
    config.host = HOST;
    config.state_file = "";
    config.input = backend;
    config.counters = &counters;
    config.pairing_code = "123456";
    Server server(std::move(config));
    server.start();

    auto phone = veth.inside([&] {
        return std::make_unique<PhoneConnection>(static_cast<int>(server.tcp_port()), PHONE, HOST);
    });
    ASSERT_TRUE(phone->pair(json::Value("123456")).find("ok")->as_bool());
    json::Object down;
    down.set("type", "mousedown");
    down.set("button", "left");
    ASSERT_TRUE(phone->command(down).find("ok")->as_bool());
    const auto mouse = input::recording_mouse(*backend);
    ASSERT_EQ(mouse->events().size(), 1u);

    veth.set_namespace_link(false);
    const auto cut = std::chrono::steady_clock::now();
    while (mouse->events().size() < 2 &&
           std::chrono::steady_clock::now() - cut < std::chrono::seconds(45))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - cut).count();
    ASSERT_EQ(mouse->events().size(), 2u) << "nothing released after " << seconds << " s";
    EXPECT_EQ(mouse->events()[1], input::Event::release("left"));
    EXPECT_LE(seconds, 30.0);
    EXPECT_EQ(counters.tcp_clients_active, 0u) << "the connection ended";
    std::printf("dead peer found after %.1f s\n", seconds);
}

}  // namespace
}  // namespace tandrel::server
