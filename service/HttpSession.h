#pragma once

#include "ConnectionBook.h"
#include "RequestLog.h"
#include "ServiceApi.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

namespace tolvarin::service {

// One HTTP connection: reads requests one after another, answers each through the API, and
// hands a WebSocket upgrade on to the push channel.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    static constexpr std::size_t bodyLimit = 1024 * 1024;

    // refusePush: push-channel upgrades are answered with 503 instead of being taken.
    HttpSession(boost::asio::ip::tcp::socket socket, ConnectionBook::Slot slot, ServiceApi& api,
                RequestLog& log, bool refusePush);
    void start();

private:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    void readRequest();
    void onHeader(boost::beast::error_code error);
    void onRead(boost::beast::error_code error);
    Response answer(const Request& request);
    // Counts this connection as the user's; refuses the request when the user has too many.
    void countFor(std::int64_t userId);
    void send(Response response);
    void sendAndHangUp(Response response);
    void refuseUpgrade(const Request& request);
    void drain();
    void close();

    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    ConnectionBook::Slot slot_;
    ServiceApi& api_;
    RequestLog& log_;
    const bool refusePush_;
    std::string peer_;
    std::optional<std::int64_t> userId_;
    bool overLimit_ = false;
};

}  // namespace tolvarin::service
