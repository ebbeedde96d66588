#pragma once

#include "ConnectionBook.h"
#include "RequestLog.h"
#include "ServiceApi.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <optional>

namespace tolvarin::service {

// Accepts connections and gives each its own HTTP session on a strand of its own. When the
// process runs out of file descriptors it pauses instead of retrying at once, and goes on as
// soon as a connection closes.
class Listener {
public:
    Listener(boost::asio::io_context& context, const boost::asio::ip::tcp::endpoint& endpoint,
             ServiceApi& api, RequestLog& log, bool refusePush);
    ~Listener();

    void start();
    void stop();
    boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

private:
    void acceptNext();
    void onAccept(boost::system::error_code error, boost::asio::ip::tcp::socket socket);
    void pause();
    void admit(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& context_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer pauseTimer_;
    std::chrono::milliseconds pauseLength_{0};
    std::optional<std::chrono::steady_clock::time_point> lastPauseNote_;
    std::atomic<bool> paused_{false};
    bool stopped_ = false;
    ServiceApi& api_;
    RequestLog& log_;
    const bool refusePush_;
};

}  // namespace tolvarin::service
