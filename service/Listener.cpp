#include "Listener.h"

#include "HttpSession.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>

namespace tolvarin::service {

namespace {

constexpr auto firstPause = std::chrono::milliseconds(50);
constexpr auto longestPause = std::chrono::milliseconds(1000);
constexpr auto pauseNoteInterval = std::chrono::minutes(10);

// Errors that say the process or the system has no room for another socket now.
bool outOfDescriptors(const boost::system::error_code& error) {
    if (error.category() != boost::system::system_category()) return false;
    int code = error.value();
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

constexpr std::string_view fullAnswer =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Server: tolvarin-service\r\n"
    "Content-Type: application/json\r\n"
    "Retry-After: 1\r\n"
    "Connection: close\r\n"
    "Content-Length: 58\r\n"
    "\r\n"
    "{\"error\":\"The service has no room for another connection\"}";

}  // namespace

Listener::Listener(boost::asio::io_context& context, const boost::asio::ip::tcp::endpoint& endpoint,
                   ServiceApi& api, RequestLog& log, bool refusePush)
    : context_(context),
      strand_(boost::asio::make_strand(context)),
      acceptor_(strand_),
      pauseTimer_(strand_),
      api_(api),
      log_(log),
      refusePush_(refusePush) {
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen(boost::asio::socket_base::max_listen_connections);
}

Listener::~Listener() {
    api_.connections().setReleaseListener(nullptr);
}

void Listener::start() {
    // A closing connection frees a descriptor: a paused listener tries again at once.
    api_.connections().setReleaseListener([this] {
        if (paused_.load()) boost::asio::post(strand_, [this] { pauseTimer_.cancel(); });
    });
    boost::asio::post(strand_, [this] { acceptNext(); });
}

void Listener::stop() {
    boost::asio::post(strand_, [this] {
        stopped_ = true;
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        pauseTimer_.cancel();
    });
}

void Listener::acceptNext() {
    if (stopped_) return;
    acceptor_.async_accept(
        boost::asio::make_strand(context_),
        [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            onAccept(error, std::move(socket));
        });
}

void Listener::onAccept(boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
    if (error == boost::asio::error::operation_aborted) return;
    if (outOfDescriptors(error)) return pause();
    pauseLength_ = std::chrono::milliseconds(0);
    if (!error) admit(std::move(socket));
    acceptNext();
}

void Listener::pause() {
    // Retrying at once would spin on the same error for as long as the descriptors are held.
    // Said once, not for every pause: descriptors freed one by one end and start many pauses.
    auto now = std::chrono::steady_clock::now();
    if (!lastPauseNote_ || now - *lastPauseNote_ > pauseNoteInterval) {
        log_.note("out of file descriptors: pausing new connections until some close");
        lastPauseNote_ = now;
    }
    pauseLength_ =
        pauseLength_.count() == 0 ? firstPause : std::min(pauseLength_ * 2, longestPause);
    paused_ = true;
    pauseTimer_.expires_after(pauseLength_);
    pauseTimer_.async_wait([this](boost::system::error_code) {
        paused_ = false;
        acceptNext();
    });
}

void Listener::admit(boost::asio::ip::tcp::socket socket) {
    auto slot = api_.connections().open();
    if (!slot) {
        // Told in a few bytes that fit any fresh socket's send buffer, so nothing waits on it.
        boost::system::error_code ignored;
        boost::asio::write(socket, boost::asio::buffer(fullAnswer), ignored);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        return;
    }
    std::make_shared<HttpSession>(std::move(socket), std::move(slot), api_, log_, refusePush_)
        ->start();
}

}  // namespace tolvarin::service
