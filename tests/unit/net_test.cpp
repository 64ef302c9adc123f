// Sockets over loopback: datagrams, streams, bind failures, the waker and address text.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.hpp"

namespace tandrel::platform {
namespace {

constexpr int patience_ms = 10000;  // a generous bound so a broken wait fails, never hangs

Socket bound_udp() {
    Socket socket = Socket::udp();
    socket.bind("127.0.0.1", 0);
    return socket;
}

Socket listening_tcp() {
    Socket socket = Socket::tcp();
    socket.bind("127.0.0.1", 0);
    socket.listen(5);
    return socket;
}

struct Connection {
    Socket client;
    Socket server;
};

Connection connect_pair(Socket& listener) {
    Connection pair{Socket::tcp(), {}};
    pair.client.connect(listener.local_endpoint());
    EXPECT_EQ(wait_readable(listener, nullptr, patience_ms), Readiness::readable);
    Endpoint peer;
    auto accepted = listener.accept(peer);
    EXPECT_TRUE(accepted.has_value());
    if (accepted) pair.server = std::move(*accepted);
    EXPECT_EQ(peer, pair.client.local_endpoint());
    return pair;
}

std::string receive_text(Socket& socket, std::size_t size) {
    EXPECT_EQ(wait_readable(socket, nullptr, patience_ms), Readiness::readable);
    std::string buffer(size, '\0');
    auto got = socket.receive(buffer.data(), buffer.size());
    EXPECT_TRUE(got.has_value());
    buffer.resize(got.value_or(0));
    return buffer;
}

// --- address text ---

struct Ipv4Case {
    const char* text;
    std::optional<std::uint32_t> expected;
};

TEST(ParseIpv4, AcceptsStrictDottedQuadsOnly) {
    const Ipv4Case cases[] = {
        {"0.0.0.0", 0u},
        {"127.0.0.1", 0x7F000001u},
        {"192.168.1.5", 0xC0A80105u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"10.0.100.9", 0x0A006409u},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1..2.3", std::nullopt},
        {"256.0.0.1", std::nullopt},
        {"1.2.3.1000", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.+2.3.4", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"01.2.3.4", std::nullopt},
        {"1.2.3.00", std::nullopt},
        {"0x1.2.3.4", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"1.2.3.4\n", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"localhost", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ipv4(c.text), c.expected) << "'" << c.text << "'";
    }
}

TEST(FormatIpv4, WritesDottedDecimalAndRoundTrips) {
    EXPECT_EQ(format_ipv4(0xC0A80105u), "192.168.1.5");
    EXPECT_EQ(format_ipv4(0), "0.0.0.0");
    EXPECT_EQ((Endpoint{0xFFFFFFFFu, 80}.address()), "255.255.255.255");
    for (std::uint32_t value : {0x7F000001u, 0x0A000001u, 0xAC10FE01u, 0x01020304u}) {
        EXPECT_EQ(parse_ipv4(format_ipv4(value)), value);
    }
}

TEST(ResolveIpv4, TakesDottedTextAndTheEmptyWildcard) {
    EXPECT_EQ(resolve_ipv4("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(resolve_ipv4(""), 0u);
    EXPECT_EQ(resolve_ipv4("localhost") >> 24, 127u);
}

// --- datagrams ---

TEST(UdpSocket, ReceivesADatagramWithItsSource) {
    Socket receiver = bound_udp();
    Socket sender = bound_udp();
    Endpoint to = receiver.local_endpoint();
    EXPECT_EQ(to.ipv4, 0x7F000001u);
    EXPECT_NE(to.port, 0);

    sender.send_to("hello", 5, to);
    ASSERT_EQ(wait_readable(receiver, nullptr, patience_ms), Readiness::readable);
    char buffer[1024];
    Endpoint from;
    auto got = receiver.receive_from(buffer, sizeof buffer, from);
    ASSERT_EQ(got, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(from, sender.local_endpoint());
}

TEST(UdpSocket, ReportsNothingWaitingAndEmptyDatagrams) {
    Socket receiver = bound_udp();
    char buffer[16];
    Endpoint from;
    EXPECT_EQ(receiver.receive_from(buffer, sizeof buffer, from), std::nullopt);

    Socket sender = bound_udp();
    sender.send_to("", 0, receiver.local_endpoint());
    ASSERT_EQ(wait_readable(receiver, nullptr, patience_ms), Readiness::readable);
    EXPECT_EQ(receiver.receive_from(buffer, sizeof buffer, from), 0u);
    EXPECT_EQ(receiver.receive_from(buffer, sizeof buffer, from), std::nullopt);
}

TEST(UdpSocket, CutsALongDatagramAndDropsTheRest) {
    Socket receiver = bound_udp();
    Socket sender = bound_udp();
    std::string datagram(2000, '\0');
    for (std::size_t i = 0; i < datagram.size(); ++i)
        datagram[i] = static_cast<char>('a' + i % 26);
    sender.send_to(datagram.data(), datagram.size(), receiver.local_endpoint());

    ASSERT_EQ(wait_readable(receiver, nullptr, patience_ms), Readiness::readable);
    std::string buffer(1024, '\0');
    Endpoint from;
    auto got = receiver.receive_from(buffer.data(), buffer.size(), from);
    ASSERT_EQ(got, 1024u);
    EXPECT_EQ(buffer, datagram.substr(0, 1024));
    EXPECT_EQ(receiver.receive_from(buffer.data(), buffer.size(), from), std::nullopt);
}

TEST(UdpSocket, ReceivesWaitingDatagramsInBatchesInArrivalOrder) {
    Socket receiver = bound_udp();
    Socket first = bound_udp();
    Socket second = bound_udp();
    DatagramBatch batch(8);
    EXPECT_FALSE(receiver.receive_batch(batch));
    EXPECT_EQ(batch.count(), 0u);

    // More than one batch holds, from two senders, an empty one and one to be cut among them.
    std::vector<std::pair<std::string, Endpoint>> sent;
    for (std::size_t i = 0; i < DatagramBatch::CAPACITY + 5; ++i) {
        Socket& sender = i % 3 == 0 ? second : first;
        std::string datagram = "d" + std::to_string(i);
        if (i == 7) datagram.clear();
        if (i == 9) datagram = "longer than eight";
        sender.send_to(datagram.data(), datagram.size(), receiver.local_endpoint());
        sent.emplace_back(datagram.substr(0, 8), sender.local_endpoint());
    }
    std::vector<std::pair<std::string, Endpoint>> received;
    while (received.size() < sent.size() &&
           wait_readable(receiver, nullptr, patience_ms) == Readiness::readable) {
        ASSERT_TRUE(receiver.receive_batch(batch));
        ASSERT_GE(batch.count(), 1u);
        ASSERT_LE(batch.count(), DatagramBatch::CAPACITY);
        for (std::size_t i = 0; i < batch.count(); ++i)
            received.emplace_back(std::string(batch.bytes(i)), batch.from(i));
    }
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(receiver.receive_batch(batch));
}

// --- streams ---

TEST(TcpSocket, AcceptsReceivesAndSeesThePeerClose) {
    Socket listener = listening_tcp();
    Endpoint peer;
    EXPECT_EQ(listener.accept(peer), std::nullopt);

    Connection pair = connect_pair(listener);
    char buffer[64];
    EXPECT_EQ(pair.server.receive(buffer, sizeof buffer), std::nullopt);

    pair.client.send_all("ping\n", 5);
    EXPECT_EQ(receive_text(pair.server, 64), "ping\n");
    pair.server.send_all("pong\n", 5);
    EXPECT_EQ(receive_text(pair.client, 64), "pong\n");

    pair.client.close();
    EXPECT_FALSE(pair.client.valid());
    EXPECT_EQ(receive_text(pair.server, 64), "");
}

TEST(TcpSocket, KeepAliveTakesTheTimesGiven) {
    Socket listener = listening_tcp();
    Connection pair = connect_pair(listener);
    EXPECT_FALSE(pair.server.keep_alive().on);
    pair.server.set_keep_alive(7, 4, 3);
    const Socket::KeepAlive settings = pair.server.keep_alive();
    EXPECT_TRUE(settings.on);
    EXPECT_EQ(settings.idle_seconds, 7);
    EXPECT_EQ(settings.interval_seconds, 4);
    EXPECT_EQ(settings.probes, 3);
    pair.client.send_all("ping\n", 5);
    EXPECT_EQ(receive_text(pair.server, 64), "ping\n") << "the connection works as before";
}

TEST(TcpSocket, SendAllDeliversMoreThanTheSocketBuffers) {
    Socket listener = listening_tcp();
    Connection pair = connect_pair(listener);
    std::vector<unsigned char> data(8 << 20);
    std::iota(data.begin(), data.end(), static_cast<unsigned char>(0));

    std::vector<unsigned char> received;
    std::thread reader([&] {
        std::vector<unsigned char> chunk(65536);
        while (received.size() < data.size()) {
            if (wait_readable(pair.server, nullptr, patience_ms) != Readiness::readable) return;
            auto got = pair.server.receive(chunk.data(), chunk.size());
            if (!got) continue;
            if (*got == 0) return;
            received.insert(received.end(), chunk.begin(), chunk.begin() + *got);
        }
    });
    pair.client.send_all(data.data(), data.size());
    reader.join();
    EXPECT_TRUE(received == data);
}

TEST(TcpSocket, SendAllGivesUpWhenThePeerNeverReads) {
    Socket listener = listening_tcp();
    Connection pair = connect_pair(listener);
    std::vector<char> data(64 << 20, 'x');
    try {
        pair.client.send_all(data.data(), data.size(), 50);
        FAIL() << "64 MiB went out to a peer that reads nothing";
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind(), NetErrorKind::other);
        EXPECT_STREQ(error.what(), "timed out");
    }
}

TEST(TcpSocket, AResetByThePeerIsAConnectionReset) {
    Socket listener = listening_tcp();
    Connection pair = connect_pair(listener);
    linger abort_on_close{1, 0};  // closing now sends a reset instead of an orderly end
    ASSERT_EQ(::setsockopt(static_cast<int>(pair.client.handle()), SOL_SOCKET, SO_LINGER,
                           &abort_on_close, sizeof abort_on_close),
              0);
    pair.client.close();

    ASSERT_EQ(wait_readable(pair.server, nullptr, patience_ms), Readiness::readable);
    char buffer[16];
    try {
        pair.server.receive(buffer, sizeof buffer);
        FAIL() << "a reset connection read without failure";
    } catch (const NetError& error) {
        EXPECT_EQ(error.kind(), NetErrorKind::connection_reset);
        EXPECT_STRNE(error.what(), "");
    }
}

TEST(TcpSocket, ConnectToAClosedPortFails) {
    Endpoint closed;
    {
        Socket listener = listening_tcp();
        closed = listener.local_endpoint();
    }
    Socket client = Socket::tcp();
    EXPECT_THROW(client.connect(closed), NetError);
}

// --- bind failures ---

struct BindFailure {
    const char* name;
    std::string host;
    long long port;
    NetErrorKind kind;
    const char* text;  // nullptr: any non-empty text
};

TEST(SocketBind, ReportsEachFailureWithItsKind) {
    Socket holder = listening_tcp();
    long long busy = holder.local_endpoint().port;
    const BindFailure cases[] = {
        {"port above range", "127.0.0.1", 70000, NetErrorKind::other, "port must be 0-65535."},
        {"negative port", "127.0.0.1", -1, NetErrorKind::other, "port must be 0-65535."},
        {"unknown host", "no.such.host.invalid", 0, NetErrorKind::other, nullptr},
        {"port in use", "127.0.0.1", busy, NetErrorKind::address_in_use, nullptr},
    };
    for (const auto& c : cases) {
        for (bool reuse : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (reuse ? " with address reuse" : ""));
            Socket socket = Socket::tcp();
            if (reuse) socket.set_reuse_address();
            try {
                socket.bind(c.host, c.port);
                ADD_FAILURE() << "bind succeeded";
            } catch (const NetError& error) {
                EXPECT_EQ(error.kind(), c.kind);
                if (c.text != nullptr) {
                    EXPECT_STREQ(error.what(), c.text);
                } else {
                    EXPECT_STRNE(error.what(), "");
                }
            }
        }
    }
}

TEST(SocketBind, PortZeroPicksAFreePort) {
    Socket first = listening_tcp();
    Socket second = listening_tcp();
    EXPECT_NE(first.local_endpoint().port, 0);
    EXPECT_NE(first.local_endpoint().port, second.local_endpoint().port);
}

TEST(SocketMove, TransfersOwnershipOfTheHandle) {
    Socket original = bound_udp();
    Socket::Handle handle = original.handle();
    Socket moved(std::move(original));
    EXPECT_FALSE(original.valid());
    EXPECT_EQ(moved.handle(), handle);
    Socket assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(assigned.handle(), handle);
    EXPECT_NE(assigned.local_endpoint().port, 0);
}

// --- waiting and waking ---

TEST(WaitReadable, TimesOutWhenNothingArrives) {
    Socket receiver = bound_udp();
    Waker waker;
    EXPECT_EQ(wait_readable(receiver, &waker, 20), Readiness::timed_out);
    EXPECT_EQ(wait_readable(receiver, nullptr, 0), Readiness::timed_out);
    EXPECT_FALSE(waker.woken());
}

TEST(WaitReadable, AClosedSocketCountsAsReadable) {
    Socket receiver = bound_udp();
    receiver.close();
    EXPECT_EQ(wait_readable(receiver, nullptr, patience_ms), Readiness::readable);
}

TEST(Waker, WakesEveryWaitingThreadAndStaysWoken) {
    Socket quiet = bound_udp();
    Waker waker;
    Readiness seen[2] = {Readiness::timed_out, Readiness::timed_out};
    std::thread first([&] { seen[0] = wait_readable(quiet, &waker, patience_ms); });
    std::thread second([&] { seen[1] = wait_readable(quiet, &waker, patience_ms); });
    waker.wake();
    first.join();
    second.join();
    EXPECT_EQ(seen[0], Readiness::woken);
    EXPECT_EQ(seen[1], Readiness::woken);

    EXPECT_TRUE(waker.woken());
    EXPECT_EQ(wait_readable(quiet, &waker, patience_ms), Readiness::woken);
    waker.wake();  // a second wake changes nothing
    EXPECT_EQ(wait_readable(quiet, &waker, 0), Readiness::woken);
}

TEST(Waker, WinsOverAReadableSocket) {
    Socket receiver = bound_udp();
    Socket sender = bound_udp();
    sender.send_to("x", 1, receiver.local_endpoint());
    ASSERT_EQ(wait_readable(receiver, nullptr, patience_ms), Readiness::readable);
    Waker waker;
    waker.wake();
    EXPECT_EQ(wait_readable(receiver, &waker, patience_ms), Readiness::woken);
}

TEST(Waker, ItsSocketBecomesReadableOnlyAfterTheWake) {
    Waker waker;
    EXPECT_EQ(wait_readable(waker.socket(), nullptr, 0), Readiness::timed_out);
    waker.wake();
    EXPECT_EQ(wait_readable(waker.socket(), nullptr, patience_ms), Readiness::readable);
    EXPECT_EQ(wait_readable(waker.socket(), nullptr, patience_ms), Readiness::readable);
}

}  // namespace
}  // namespace tandrel::platform
