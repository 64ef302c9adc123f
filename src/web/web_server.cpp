// The HTTP and WebSocket glue of the browser page, on Boost.Beast: the acceptor, one page
// connection per TCP connection, and one WebSocket session per upgraded one. Everything runs on
// the "web-server" thread, so sessions need no locks of their own.
#include "web/web_server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include "foundation/json.hpp"
#include "foundation/logging.hpp"
#include "foundation/strings.hpp"
#include "platform/net.hpp"
#include "platform/system.hpp"
#include "server/rate_limits.hpp"
#include "web/page_files.hpp"
#include "web/web_rules.hpp"

namespace tandrel::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Request = http::request<http::empty_body>;

const log::Logger& logger() {
    return log::server_log();
}

std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(s, 0.0)));
}

// Replies a socket waits to send before it is treated as not reading.
constexpr std::size_t MAX_QUEUED_REPLIES = 64;

constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; manifest-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

template <class Body>
void add_security_headers(http::response<Body>& response) {
    response.set("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Frame-Options", "DENY");
}

// Whatever a page connection or a WebSocket is: closed at once when the listener stops.
struct Link {
    virtual ~Link() = default;
    virtual void shut() = 0;
};

}  // namespace

struct WebServer::Impl {
    server::Server& server;
    WebConfig config;
    LocalNames names;
    std::string first_address;
    std::vector<PageFile> files;
    asio::io_context io{1};
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> accept_pause;
    std::thread thread;
    std::set<Link*> links;                // on the web thread only
    std::atomic<std::size_t> sockets{0};  // open WebSockets
    bool started = false;

    struct LogLimits {
        log::LineLimit refused, silent, too_big, dropped;
    };
    LogLimits log_limits;

    Impl(server::Server& s, WebConfig c) : server(s), config(std::move(c)), files(page_files()) {}

    void accept();
    void admit(tcp::socket socket);
    const PageFile* find_file(std::string_view name) const {
        for (const PageFile& file : files) {
            if (file.name == name) return &file;
        }
        return nullptr;
    }
};

namespace {

class WsSession final : public Link, public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(WebServer::Impl& owner, beast::tcp_stream stream, const platform::Endpoint& peer,
              double connected_at)
        : owner_(owner),
          ws_(std::move(stream)),
          watch_(owner.io),
          turn_(owner.io),
          connected_at_(connected_at),
          budget_(owner.config.unauthenticated_lines_per_second,
                  owner.config.unauthenticated_line_burst, platform::monotonic_seconds()) {
        client_.peer = peer;
        owner_.links.insert(this);
        ++owner_.sockets;
    }

    ~WsSession() override {
        owner_.server.end_client(client_);
        owner_.links.erase(this);
        --owner_.sockets;
    }

    void accept(const Request& request) {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = seconds(connected_at_ + owner_.config.handshake_seconds -
                                            platform::monotonic_seconds());
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        ws_.set_option(timeout);
        ws_.read_message_max(owner_.config.message_limit);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            self->opened();
        });
    }

    void shut() override {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
        watch_.cancel();
        turn_.cancel();
    }

  private:
    void opened() {
        ws_.text(true);
        opened_at_ = last_heard_ = platform::monotonic_seconds();
        arm_watch();
        read();
    }

    void arm_watch() {
        double due = last_heard_ + owner_.config.idle_seconds;
        if (!client_.token && !client_.waiting_for_code) {
            due = std::min(due, opened_at_ + owner_.config.untrusted_deadline_seconds);
        }
        watch_.expires_after(seconds(due - platform::monotonic_seconds()));
        watch_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) self->check_deadlines();
        });
    }

    void check_deadlines() {
        const double now = platform::monotonic_seconds();
        const std::string peer = peer_pair(client_.peer.address(), client_.peer.port);
        if (now >= last_heard_ + owner_.config.idle_seconds) {
            logger().limited(owner_.log_limits.silent, log::Level::info, "Browser ", peer,
                             " sent nothing for ", owner_.config.idle_seconds, " s; closing");
            shut();
            return;
        }
        if (!client_.token && !client_.waiting_for_code &&
            now >= opened_at_ + owner_.config.untrusted_deadline_seconds) {
            logger().limited(owner_.log_limits.silent, log::Level::warning, "Browser ", peer,
                             " neither authenticated nor asked to pair within ",
                             owner_.config.untrusted_deadline_seconds, " s; closing");
            shut();
            return;
        }
        arm_watch();
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_message(ec);
        });
    }

    void on_message(beast::error_code ec) {
        if (ec) {
            if (ec == websocket::error::message_too_big) {
                logger().limited(owner_.log_limits.too_big, log::Level::warning, "Browser ",
                                 peer_pair(client_.peer.address(), client_.peer.port),
                                 " sent a message over ", owner_.config.message_limit,
                                 " bytes; closing");
            }
            shut();
            return;
        }
        last_heard_ = platform::monotonic_seconds();
        if (!ws_.got_text()) {
            close_with(websocket::close_code::unknown_data);
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        if (message_kind(text) == MessageKind::move) {
            owner_.server.handle_client_stream(client_, text);
            read();
            return;
        }
        answer_in_turn(std::move(text));
    }

    // An unauthenticated socket's requests are answered at the control channel's rate; the
    // socket is not read meanwhile.
    void answer_in_turn(std::string text) {
        if (!client_.token) {
            const double wait = budget_.take(platform::monotonic_seconds());
            if (wait > 0) {
                turn_.expires_after(seconds(wait));
                turn_.async_wait(
                    [self = shared_from_this(), text = std::move(text)](beast::error_code ec) {
                        if (!ec) self->answer_in_turn(text);
                    });
                return;
            }
        }
        const bool was_watched = !client_.token && !client_.waiting_for_code;
        const json::Object reply = owner_.server.handle_client_request(client_, text);
        if (was_watched && (client_.token || client_.waiting_for_code)) {
            watch_.cancel();
            arm_watch();
        }
        send(json::to_wire(reply));
        read();
    }

    void send(std::string text) {
        if (queue_.size() >= MAX_QUEUED_REPLIES) {
            logger().limited(owner_.log_limits.dropped, log::Level::warning, "Browser ",
                             peer_pair(client_.peer.address(), client_.peer.port),
                             " does not read its replies; closing");
            shut();
            return;
        }
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) write_next();
    }

    void write_next() {
        ws_.async_write(asio::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            if (ec) {
                                self->shut();
                                return;
                            }
                            self->queue_.pop_front();
                            if (!self->queue_.empty()) {
                                self->write_next();
                            } else if (self->close_after_writes_) {
                                self->close_with(*self->close_after_writes_);
                            }
                        });
    }

    void close_with(websocket::close_code code) {
        if (!queue_.empty()) {  // one write at a time: the close follows the replies
            close_after_writes_ = code;
            return;
        }
        ws_.async_close(code, [self = shared_from_this()](beast::error_code) { self->shut(); });
    }

    WebServer::Impl& owner_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    server::Server::Client client_;
    asio::steady_timer watch_;  // the idle and authentication deadlines
    asio::steady_timer turn_;   // an unauthenticated request waiting for its turn
    std::deque<std::string> queue_;
    std::optional<websocket::close_code> close_after_writes_;
    double connected_at_;
    double opened_at_ = 0;
    double last_heard_ = 0;
    server::TokenBucket budget_;
};

class PageConnection final : public Link, public std::enable_shared_from_this<PageConnection> {
  public:
    PageConnection(WebServer::Impl& owner, tcp::socket socket, const platform::Endpoint& peer,
                   double connected_at)
        : owner_(owner), stream_(std::move(socket)), peer_(peer), connected_at_(connected_at) {
        names_ = owner_.names;
        beast::error_code ec;
        const tcp::endpoint local = stream_.socket().local_endpoint(ec);
        if (!ec) names_.addresses.push_back(local.address().to_string());
        owner_.links.insert(this);
    }

    ~PageConnection() override { owner_.links.erase(this); }

    void run() {
        stream_.expires_after(seconds(connected_at_ + owner_.config.handshake_seconds -
                                      platform::monotonic_seconds()));
        read_request();
    }

    void shut() override {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

  private:
    void read_request() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(owner_.config.header_limit));
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             self->on_request(ec);
                         });
    }

    void on_request(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            respond(http::status::request_header_fields_too_large, false);
            return;
        }
        if (ec) {
            shut();
            return;
        }
        Request request = parser_->release();
        const std::string host(request[http::field::host]);
        if (!host_allowed(host, names_)) {
            logger().limited(owner_.log_limits.refused, log::Level::warning,
                             "Browser page: refusing ", peer_pair(peer_.address(), peer_.port),
                             " asking for host ", host.substr(0, 80));
            respond(http::status::misdirected_request, false);
            return;
        }
        if (websocket::is_upgrade(request)) {
            upgrade(request, host);
            return;
        }
        serve_file(request);
    }

    void upgrade(const Request& request, const std::string& host) {
        if (request.target() != "/ws") {
            respond(http::status::not_found, false);
            return;
        }
        const std::string origin(request[http::field::origin]);
        if (origin.empty() || !origin_matches(origin, host)) {
            logger().limited(owner_.log_limits.refused, log::Level::warning,
                             "Browser page: refusing a WebSocket from ",
                             peer_pair(peer_.address(), peer_.port), " for origin ",
                             origin.empty() ? std::string("(none)") : origin.substr(0, 80));
            respond(http::status::forbidden, false);
            return;
        }
        if (owner_.sockets >= owner_.config.max_sockets) {
            logger().limited(owner_.log_limits.refused, log::Level::warning,
                             "Browser page: refusing ", peer_pair(peer_.address(), peer_.port),
                             " \u2014 ", owner_.config.max_sockets, " sockets already open");
            respond(http::status::service_unavailable, false);
            return;
        }
        std::make_shared<WsSession>(owner_, std::move(stream_), peer_, connected_at_)
            ->accept(request);
    }

    void serve_file(const Request& request) {
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            respond(http::status::method_not_allowed, request.keep_alive());
            return;
        }
        std::string_view target = request.target();
        target = target.substr(0, target.find_first_of("?#"));
        const std::string_view name = target == "/"             ? std::string_view("index.html")
                                      : target.starts_with("/") ? target.substr(1)
                                                                : std::string_view();
        const PageFile* file =
            name.find('/') == std::string_view::npos ? owner_.find_file(name) : nullptr;
        if (file == nullptr) {
            respond(http::status::not_found, request.keep_alive());
            return;
        }
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, content_type(file->name));
        response.set(http::field::cache_control,
                     file->name == "index.html" ? "no-store" : "max-age=300");
        if (head) {
            response.content_length(file->bytes.size());
        } else {
            response.body().assign(file->bytes);
            response.prepare_payload();
        }
        send(std::move(response), request.keep_alive());
    }

    void respond(http::status status, bool keep_alive) {
        http::response<http::string_body> response{status, 11};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.body() = std::string(http::obsolete_reason(status)) + "\n";
        response.prepare_payload();
        send(std::move(response), keep_alive);
    }

    void send(http::response<http::string_body> response, bool keep_alive) {
        add_security_headers(response);
        response.keep_alive(keep_alive);
        auto held = std::make_shared<http::response<http::string_body>>(std::move(response));
        http::async_write(
            stream_, *held,
            [self = shared_from_this(), held, keep_alive](beast::error_code ec, std::size_t) {
                if (ec || !keep_alive) {
                    self->shut();
                    return;
                }
                self->stream_.expires_after(seconds(self->owner_.config.idle_seconds));
                self->read_request();
            });
    }

    WebServer::Impl& owner_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    platform::Endpoint peer_;
    double connected_at_;
    LocalNames names_;
};

}  // namespace

void WebServer::Impl::accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (ec) {
            // Out of descriptors or a similar passing trouble: wait a little, then go on.
            logger().limited(log_limits.dropped, log::Level::warning,
                             "Browser page: accept failed: ", ec.message());
            accept_pause->expires_after(std::chrono::milliseconds(250));
            accept_pause->async_wait([this](beast::error_code wait_ec) {
                if (!wait_ec) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

void WebServer::Impl::admit(tcp::socket socket) {
    beast::error_code ec;
    const tcp::endpoint remote = socket.remote_endpoint(ec);
    if (ec || !remote.address().is_v4()) return;
    const platform::Endpoint peer{remote.address().to_v4().to_uint(), remote.port()};
    if (!server.is_allowed_source(peer.ipv4)) {
        logger().limited(log_limits.refused, log::Level::warning,
                         "Browser page: rejecting non-private source ", peer.address());
        return;
    }
    if (links.size() >= config.max_connections) {
        logger().limited(log_limits.refused, log::Level::warning, "Browser page: refusing ",
                         peer_pair(peer.address(), peer.port), " \u2014 ", config.max_connections,
                         " connections already open");
        return;
    }
    std::make_shared<PageConnection>(*this, std::move(socket), peer, platform::monotonic_seconds())
        ->run();
}

WebServer::WebServer(server::Server& server, WebConfig config)
    : impl_(std::make_unique<Impl>(server, std::move(config))) {}

WebServer::~WebServer() {
    stop();
}

bool WebServer::start() {
    Impl& impl = *impl_;
    if (impl.started) return true;
    try {
        const std::uint32_t host = platform::resolve_ipv4(impl.config.host);
        if (impl.config.port < 0 || impl.config.port > 65535) {
            throw std::out_of_range("port must be 0-65535");
        }
        const tcp::endpoint endpoint(asio::ip::address_v4(host),
                                     static_cast<unsigned short>(impl.config.port));
        impl.acceptor.emplace(impl.io);
        impl.acceptor->open(endpoint.protocol());
#ifdef _WIN32
        // As the control channel's: no other program may bind the port beside us and take
        // the page's traffic (Windows' plain bind already allows a restart).
        impl.acceptor->set_option(
            asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
        impl.acceptor->set_option(asio::socket_base::reuse_address(true));
#endif
        impl.acceptor->bind(endpoint);
        impl.acceptor->listen(asio::socket_base::max_listen_connections);
    } catch (const std::exception& e) {
        impl.acceptor.reset();
        logger().warning("Browser page: cannot listen on TCP port ", impl.config.port, ": ",
                         e.what(), " \u2014 the page is off (choose another with --web-port)");
        return false;
    }
    impl.accept_pause.emplace(impl.io);
    impl.names.port = impl.acceptor->local_endpoint().port();
    impl.names.hostname =
        impl.config.hostname.empty() ? platform::host_name() : impl.config.hostname;
    impl.names.addresses = server::Server::local_ipv4_addresses();
    impl.first_address = impl.names.addresses.empty() ? "127.0.0.1" : impl.names.addresses.front();
    impl.accept();
    impl.started = true;
    impl.thread = std::thread([&impl] {
        platform::set_current_thread_name("web-server");
        impl.io.run();
    });
    return true;
}

void WebServer::stop() {
    Impl& impl = *impl_;
    if (!impl.started) return;
    impl.started = false;
    asio::post(impl.io, [&impl] {
        beast::error_code ignored;
        impl.acceptor->close(ignored);
        impl.accept_pause->cancel();
        const std::vector<Link*> open(impl.links.begin(), impl.links.end());
        for (Link* link : open)
            link->shut();
    });
    // With every socket closed, the handlers end and the thread runs out of work; each
    // session lets go of what its client holds as it ends.
    impl.thread.join();
}

long long WebServer::port() const {
    return impl_->names.port;
}

std::string WebServer::page_address() const {
    return web::page_address(impl_->first_address, impl_->names.port);
}

std::string WebServer::pairing_link() const {
    return web::pairing_link(impl_->first_address, impl_->names.port, impl_->server.pairing_code());
}

std::size_t WebServer::open_sockets() const {
    return impl_->sockets;
}

}  // namespace tandrel::web
