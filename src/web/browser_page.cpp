#include "web/browser_page.hpp"

#include <filesystem>
#include <memory>
#include <mutex>

#include "foundation/logging.hpp"
#include "platform/files.hpp"
#include "web/qr_text.hpp"
#include "web/web_server.hpp"

namespace tandrel::web {
namespace {

// The listener started for this process, for the tray's page; reset when it stops.
std::mutex running_lock;
std::weak_ptr<WebServer> running;

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

class BrowserPageListener final : public server::SessionListener {
  public:
    explicit BrowserPageListener(server::Options options) : options_(std::move(options)) {}
    ~BrowserPageListener() override { BrowserPageListener::stop(); }
    void start(server::Server& server) override { stop_ = start_browser_page(server, options_); }
    void stop() override {
        if (stop_) stop_();
        stop_ = nullptr;
    }

  private:
    server::Options options_;
    std::function<void()> stop_;
};

std::unique_ptr<server::SessionListener> make_browser_page(const server::Options& options) {
    if (options.no_web) return nullptr;
    return std::make_unique<BrowserPageListener>(options);
}

std::string connect_page_html(const std::string& address, const std::string& link) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<title>Connect a phone's browser</title>"
           "<style>body{font-family:sans-serif;margin:2em;text-align:center}"
           "code{font-size:1.3em}</style></head><body>"
           "<h1>Connect a phone's browser</h1>"
           "<p>On a phone on the same network, scan this code: it opens the touchpad page and "
           "pairs at once.</p>" +
           qr_svg(link) + "<p>Or open <code>" + escaped(address) +
           "</code> in the phone's browser and type the pairing code.</p>"
           "<p>The code above holds the current pairing code: show it to no one else. "
           "Rotating the code in the tray menu makes it useless.</p></body></html>\n";
}

std::optional<std::string> write_connect_page(const std::string& folder) {
    std::shared_ptr<WebServer> listener;
    {
        std::lock_guard lock(running_lock);
        listener = running.lock();
    }
    if (!listener) return std::nullopt;
    const std::string path = (std::filesystem::path(folder) / "browser-page.html").string();
    platform::replace_private_file(
        path, connect_page_html(listener->page_address(), listener->pairing_link()));
    return path;
}

std::function<void()> start_browser_page(server::Server& server, const server::Options& options) {
    if (options.no_web) return [] {};
    WebConfig config;
    config.host = options.host;
    config.port = options.web_port;
    config.hostname = server.hostname();
    auto listener = std::make_shared<WebServer>(server, std::move(config));
    if (!listener->start()) return [] {};
    const log::Logger& logger = log::server_log();
    const std::string code = qr_terminal_text(listener->pairing_link());
    if (code.empty()) {
        logger.info("Browser page: ", listener->page_address(),
                    " \u2014 a phone without the app opens it");
    } else {
        logger.info("Browser page: ", listener->page_address(),
                    " \u2014 a phone without the app opens it, or scans this code to open it "
                    "and pair at once:\n",
                    code);
    }
    logger.info("Pairing link: ", listener->pairing_link());
    {
        std::lock_guard lock(running_lock);
        running = listener;
    }
    return [listener] {
        {
            std::lock_guard lock(running_lock);
            running.reset();
        }
        listener->stop();
    };
}

}  // namespace tandrel::web
