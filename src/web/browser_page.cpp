#include "web/browser_page.hpp"

#include <memory>

#include "foundation/logging.hpp"
#include "web/qr_text.hpp"
#include "web/web_server.hpp"

namespace tandrel::web {

std::function<void()> start_browser_page(server::Server& server, const server::Options& options) {
    if (options.no_web) return [] {};
    WebConfig config;
    config.host = options.host;
    config.port = options.web_port;
    config.hostname = server.hostname();
    auto listener = std::make_shared<WebServer>(server, std::move(config));
    if (!listener->start()) return [] {};
    const log::Logger& logger = log::server_log();
    logger.info("Browser page: ", listener->page_address(),
                " \u2014 a phone without the app opens it, or scans this code to open it and "
                "pair at once:\n",
                qr_terminal_text(listener->pairing_link()),
                "Pairing link: ", listener->pairing_link());
    return [listener] { listener->stop(); };
}

}  // namespace tandrel::web
