/*
 * Drives one TCP connection with Beast. readRequest arms a 30-second deadline and marks the slot
 * idle; onHeader marks it busy and reads the body. onRead then answers, replies with an error and
 * hangs up, or hands the socket, buffered bytes and slot to a PusherSession. Each async handler
 * holds a shared pointer, so the session lives while an operation is pending. The slot's closer
 * holds only a weak pointer and posts the close onto the stream's executor. countFor, hooked into
 * sign-in, ties the slot to the account and refuses with 429 over the account's share.
 */
#include "HttpSession.h"

#include "ApiError.h"
#include "ApiRequestReader.h"
#include "PusherSession.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <chrono>

namespace tolvarin::service {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto readTimeout = std::chrono::seconds(30);

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, ConnectionBook::Slot slot,
                         ServiceApi& api, RequestLog& log, bool refusePush)
    : stream_(std::move(socket)),
      slot_(std::move(slot)),
      api_(api),
      log_(log),
      refusePush_(refusePush) {
    beast::error_code error;
    auto endpoint = stream_.socket().remote_endpoint(error);
    // If the peer's address cannot be read, for example because it already disconnected, the log
    // shows "-".
    peer_ = error ? "-" : endpoint.address().to_string();
}

void HttpSession::start() {
    // The weak pointer keeps the book from holding the session alive; posting runs the close on
    // the stream's own executor, whichever thread calls the closer.
    slot_.setCloser([weak = weak_from_this(), executor = stream_.get_executor()] {
        boost::asio::post(executor, [weak] {
            if (auto self = weak.lock()) self->stream_.close();
        });
    });
    readRequest();
}

void HttpSession::readRequest() {
    // A fresh parser per request, because a Beast parser handles one message only; the limits are
    // set again each time.
    parser_.emplace();
    parser_->body_limit(bodyLimit);
    parser_->header_limit(64 * 1024);
    // One deadline covers header and body together; only the next write or read resets it.
    stream_.expires_after(readTimeout);
    // Until a request begins, the connection may be closed to make room for another.
    slot_.setIdle(true);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code error, std::size_t) {
                                self->onHeader(error);
                            });
}

void HttpSession::onHeader(beast::error_code error) {
    if (error) return onRead(error);
    // Once a header has arrived, the connection cannot be evicted while the body is read or the
    // answer is built.
    slot_.setIdle(false);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void HttpSession::onRead(beast::error_code error) {
    // A clean end, a timeout or an abort, such as one caused by the book's closer, ends the
    // session quietly with no answer.
    if (error == http::error::end_of_stream || error == beast::error::timeout ||
        error == boost::asio::error::operation_aborted)
        return close();
    if (error) {
        // The peer sent something that is not a request we accept; tell it and hang up.
        unsigned status = error == http::error::body_limit ? 413 : 400;
        auto body = ApiResponse::error(
            status, status == 413 ? "The request body is too large" : "The request is malformed");
        // Beast writes the version as major times ten plus minor, so 11 means HTTP/1.1; the
        // request's own version is unknown because parsing failed.
        Response response{static_cast<http::status>(status), 11};
        response.set(http::field::content_type, body.contentType);
        response.keep_alive(false);
        response.body() = body.body;
        response.prepare_payload();
        log_.request(peer_, "-", "-", status, 0);
        return sendAndHangUp(std::move(response));
    }

    Request request = parser_->release();
    if (beast::websocket::is_upgrade(request) && refusePush_) return refuseUpgrade(request);
    // After release_socket and the move of slot_, this session does nothing more with the
    // connection; the PusherSession owns it and its slot.
    if (beast::websocket::is_upgrade(request)) {
        // What the client sent behind the upgrade request is the WebSocket's first bytes.
        std::make_shared<PusherSession>(stream_.release_socket(), std::move(buffer_),
                                        std::move(slot_), api_, log_)
            ->start(std::move(request));
        return;
    }
    send(answer(request));
}

HttpSession::Response HttpSession::answer(const Request& request) {
    auto started = std::chrono::steady_clock::now();
    ApiResponse result;
    try {
        auto apiRequest =
            api_request_reader::read(request.method_string(), request.target(),
                                     request[http::field::content_type], request.body());
        apiRequest.peer = peer_;
        apiRequest.onSignedIn = [this](std::int64_t userId) { countFor(userId); };
        result = api_.handle(std::move(apiRequest));
    } catch (const ApiError& error) {
        // The ApiError that countFor throws during sign-in lands here too, becoming a 429 with
        // Retry-After 1.
        result = ApiResponse::error(error.status(), error.what(), error.retryAfterSeconds());
    }
    Response response{static_cast<http::status>(result.status), request.version()};
    response.set(http::field::server, "tolvarin-service");
    response.set(http::field::content_type, result.contentType);
    if (result.retryAfterSeconds)
        response.set(http::field::retry_after, std::to_string(*result.retryAfterSeconds));
    // Once countFor refuses, overLimit_ stays set, so this response asks to close and send ends
    // the connection after writing it.
    response.keep_alive(request.keep_alive() && !overLimit_);
    response.body() = std::move(result.body);
    response.prepare_payload();

    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    log_.request(peer_, request.method_string(), api_request_reader::pathOf(request.target()),
                 result.status, elapsed.count());
    return response;
}

void HttpSession::refuseUpgrade(const Request& request) {
    auto body = ApiResponse::error(503, "The push channel is switched off");
    Response response{http::status::service_unavailable, request.version()};
    response.set(http::field::server, "tolvarin-service");
    response.set(http::field::content_type, body.contentType);
    response.keep_alive(false);
    response.body() = body.body;
    response.prepare_payload();
    // The target names the push key, which stays out of the log.
    log_.request(peer_, "GET", "/app/-", 503, 0);
    sendAndHangUp(std::move(response));
}

void HttpSession::countFor(std::int64_t userId) {
    // Repeated sign-ins as the same account do nothing; a different account makes the slot count
    // again.
    if (userId_ == userId) return;
    userId_ = userId;
    if (!slot_.assign(userId)) {
        overLimit_ = true;
        throw ApiError(429, "This account has too many open connections", 1);
    }
}

void HttpSession::send(Response response) {
    auto message = std::make_shared<Response>(std::move(response));
    stream_.expires_after(readTimeout);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code error, std::size_t) {
                          // need_eof is true when the response does not keep the connection alive,
                          // so the session closes instead of reading another request.
                          if (error || message->need_eof()) return self->close();
                          self->readRequest();
                      });
}

void HttpSession::sendAndHangUp(Response response) {
    auto message = std::make_shared<Response>(std::move(response));
    stream_.expires_after(readTimeout);
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message](beast::error_code error, std::size_t) {
                          if (error) return;
                          // close shuts down only the sending side: the peer sees the end of the
                          // stream, while reading still works for the drain.
                          self->close();
                          // Read what the peer still sends before the socket closes, so that
                          // closing with unread data does not reset the connection before the peer
                          // has read the answer.
                          self->stream_.expires_after(std::chrono::seconds(2));
                          self->drain();
                      });
}

void HttpSession::drain() {
    // The scratch buffer is shared with the handler so that it outlives each read; whatever is
    // read is thrown away.
    auto scratch = std::make_shared<std::array<char, 16384>>();
    stream_.async_read_some(
        boost::asio::buffer(*scratch),
        [self = shared_from_this(), scratch](beast::error_code error, std::size_t) {
            // Reading stops on any error, including the peer closing or the 2-second deadline; the
            // last handler then lets go of the session, and the socket and slot go with it.
            if (!error) self->drain();
        });
}

void HttpSession::close() {
    beast::error_code ignored;
    // Errors from shutdown are ignored, for example when the peer has already gone.
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace tolvarin::service
