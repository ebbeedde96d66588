/*
 * Serves one WebSocket push client. Start judges the /app/<key> path, the protocol query and the
 * user's sessions, claims the slot, logs the upgrade and accepts the handshake. OnAccept then
 * sends either the stored refusal or connection_established and starts a read loop whose frames go
 * through handleEvent. All outgoing frames pass through queue, a bounded outbox written one at a
 * time. Once closing_ is set and the outbox drains, the refusal's code and reason become the close
 * frame.
 */
#include "PusherSession.h"

#include "ApiError.h"
#include "ApiRequestReader.h"
#include "CryptoText.h"
#include "DatabaseError.h"
#include "FormCodec.h"
#include "JsonBody.h"

#include <boost/asio/post.hpp>

#include <charconv>

namespace tolvarin::service {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// read_message_max below makes a longer message fail the read, which ends the read loop.
constexpr std::size_t frameLimit = 64 * 1024;
// Frames waiting to be written; reaching this count makes queue close the socket.
constexpr std::size_t outboxLimit = 1024;

// Close codes of the protocol: 4001 unknown application key, 4007 unsupported version. Codes
// from 4100 on let clients try again after a pause: once the account has room or a session.
constexpr int unknownApplication = 4001;
constexpr int unsupportedProtocol = 4007;
// Sent for client- events, which are not relayed.
constexpr int unauthorized = 4009;
constexpr int overCapacity = 4100;
constexpr int sessionsEnded = 4101;
constexpr std::string_view sessionsEndedMessage = "The account has no live session: sign in again";

// Each half of 8 random bytes is read big-endian as a 32-bit number and reduced modulo 10^9. For
// example, a first half of 00 00 01 00 gives 256, so the id reads "256.<second>".
std::string newSocketId() {
    std::string bytes = crypto_text::randomBytes(8);
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    for (int index = 0; index < 4; ++index) {
        first = first * 256 + static_cast<unsigned char>(bytes[index]);
        second = second * 256 + static_cast<unsigned char>(bytes[index + 4]);
    }
    return std::to_string(first % 1000000000) + "." + std::to_string(second % 1000000000);
}

// Protocol versions this server speaks; a client that names none is taken to speak 7.
bool supportedProtocol(const nlohmann::json& query) {
    // A missing member defaults to "7". A non-string, or text with trailing characters such as
    // "7a", fails, so only 5, 6 and 7 pass.
    auto version = query.value("protocol", nlohmann::json("7"));
    if (!version.is_string()) return false;
    const auto& text = version.get_ref<const std::string&>();
    int number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size() && number >= 5 && number <= 7;
}

// The data member of a client event is an object, or an object encoded as text.
nlohmann::json eventData(const nlohmann::json& message) {
    // Absent data becomes an empty object, whose missing channel the caller reports. Text data
    // gets the same depth and object checks as a request body.
    auto data = message.value("data", nlohmann::json::object());
    if (data.is_string()) return json_body::parseObject(data.get<std::string>());
    if (!data.is_object()) throw ApiError(400, "The event data must be an object");
    return data;
}

std::string frame(const std::string& event, const nlohmann::json& data,
                  const std::string& channel = {}) {
    nlohmann::json message = {{"event", event}, {"data", data}};
    if (!channel.empty()) message["channel"] = channel;
    // Replace mode substitutes invalid UTF-8, such as in a client-chosen channel name, instead of
    // throwing during dump.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The received bytes form the prefilled layer, so the first reads return what came behind the
// upgrade request.
PusherSession::PusherSession(boost::asio::ip::tcp::socket socket, beast::flat_buffer received,
                             ConnectionBook::Slot slot, ServiceApi& api, RequestLog& log)
    : socket_(beast::tcp_stream(std::move(socket)), std::move(received)),
      slot_(std::move(slot)),
      api_(api),
      log_(log) {}

PusherSession::~PusherSession() {
    // The weak entry for this session has already expired by now, so unsubscribe prunes it and
    // removes a channel left empty.
    for (const auto& channel : channels_)
        api_.pushHub().unsubscribe(channel, this);
}

void PusherSession::start(beast::http::request<beast::http::string_body> upgrade) {
    std::string_view target = upgrade.target();
    auto question = target.find('?');
    auto query = form_codec::parseFields(
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
    std::string path(api_request_reader::pathOf(target));

    bool sessionLive = false;
    try {
        constexpr std::string_view prefix = "/app/";
        if (path.rfind(prefix, 0) == 0)
            userId_ = api_.accounts().userForPusherKey(path.substr(prefix.size()));
        sessionLive = userId_ && api_.sessions().hasLiveSession(*userId_);
    } catch (const DatabaseError&) {
        userId_.reset();
    }
    // Checked in order: key, then protocol version, then live session. Only the first failing
    // check sets the refusal.
    if (!userId_)
        refusal_ = {unknownApplication, "Application does not exist"};
    else if (!query || !supportedProtocol(*query))
        refusal_ = {unsupportedProtocol, "Unsupported protocol version"};
    else if (!sessionLive)
        refusal_ = {sessionsEnded, std::string(sessionsEndedMessage)};
    // Nothing is sent yet: the handshake still completes, so a refused client can read the
    // pusher:error and the close code.
    if (!refusal_) {
        slot_.becomePush();
        // A failed assign becomes a 4100 refusal, sent after the handshake like the others.
        if (!slot_.assign(*userId_))
            refusal_ = {overCapacity, "This account has too many open connections"};
        // Whatever thread calls the closer, the post runs endWith on this session's executor. The
        // weak reference skips a session already gone and does not keep it alive.
        slot_.setCloser([weak = weak_from_this(), executor = socket_.get_executor()] {
            boost::asio::post(executor, [weak] {
                if (auto self = weak.lock())
                    self->endWith(sessionsEnded, std::string(sessionsEndedMessage));
            });
        });
    }
    beast::error_code ignored;
    auto peer = beast::get_lowest_layer(socket_).socket().remote_endpoint(ignored);
    // The key in the path is a credential of its user, so the log shows only the route.
    log_.request(ignored ? "-" : peer.address().to_string(), "GET", "/app/-", 101, 0);

    // The TCP timeout is switched off in favour of the WebSocket one: 30 s for the handshake and
    // twice the activity timeout when idle, with keep-alive pings. For example, 120 s gives 240 s.
    beast::get_lowest_layer(socket_).expires_never();
    socket_.set_option(websocket::stream_base::timeout{
        std::chrono::seconds(30),
        std::chrono::seconds(2 * api_.limits().pushActivityTimeoutSeconds), true});
    socket_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "tolvarin-service");
    }));
    socket_.read_message_max(frameLimit);

    // Held in a shared_ptr because async_accept reads the request until the handshake completes.
    auto request =
        std::make_shared<beast::http::request<beast::http::string_body>>(std::move(upgrade));
    socket_.async_accept(*request, [self = shared_from_this(), request](beast::error_code error) {
        self->onAccept(error);
    });
}

void PusherSession::deliver(std::string message) {
    // The hub may call this from any thread; posting moves the frame onto this session's strand,
    // where queue must run.
    boost::asio::post(socket_.get_executor(),
                      [self = shared_from_this(), message = std::move(message)]() mutable {
                          self->queue(std::move(message));
                      });
}

void PusherSession::onAccept(beast::error_code error) {
    // A failed handshake starts no read or write, so nothing further runs for this session.
    if (error) return;
    accepted_ = true;
    // accepted_ is set first. An endWith that arrived during the handshake only stored its reason
    // in refusal_, and that reason is sent here.
    if (refusal_) return refuse(refusal_->first, refusal_->second);
    socketId_ = newSocketId();
    nlohmann::json established = {{"socket_id", socketId_},
                                  {"activity_timeout", api_.limits().pushActivityTimeoutSeconds}};
    // The data goes out as a JSON-encoded string, not a nested object.
    queue(frame("pusher:connection_established", established.dump()));
    readFrame();
}

void PusherSession::readFrame() {
    // Only one read is outstanding at a time. Any error, including an oversized message, stops the
    // loop.
    socket_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->onFrame(error);
    });
}

void PusherSession::onFrame(beast::error_code error) {
    if (error) return;
    std::string text = beast::buffers_to_string(buffer_.data());
    // Consuming everything lets the next message start in an empty buffer.
    buffer_.consume(buffer_.size());
    handleEvent(text);
    readFrame();
}

void PusherSession::handleEvent(const std::string& text) {
    // Bad input for one event is answered with pusher:error and the connection stays open. Parse
    // failures arrive as ApiError.
    try {
        auto message = json_body::parseObject(text);
        auto event = message.value("event", nlohmann::json());
        if (!event.is_string()) return sendError(std::nullopt, "The message has no event name");
        const auto& name = event.get_ref<const std::string&>();
        // The pong goes through the outbox, so it keeps its order behind frames already queued.
        if (name == "pusher:ping") return queue(frame("pusher:pong", "{}"));
        if (name == "pusher:pong") return;
        if (name == "pusher:subscribe" || name == "pusher:unsubscribe") {
            auto channel = eventData(message).value("channel", nlohmann::json());
            if (!channel.is_string()) return sendError(std::nullopt, "The event names no channel");
            return name == "pusher:subscribe" ? subscribe(channel.get<std::string>())
                                              : unsubscribe(channel.get<std::string>());
        }
        if (name.rfind("client-", 0) == 0)
            return sendError(unauthorized, "Client events are not enabled on this service");
        sendError(std::nullopt, "Unknown event " + name);
    } catch (const ApiError& error) {
        sendError(std::nullopt, error.what());
    }
}

void PusherSession::subscribe(const std::string& channel) {
    // userId_ is set here, because a refused session never starts reading. For example, user 42
    // may join only "user-42".
    if (channel != PushHub::channelFor(*userId_)) {
        // Clients wait for the answer on the channel itself; without it the channel stays pending.
        nlohmann::json refusal = {
            {"type", "AuthError"},
            {"error", "Subscription to " + channel +
                          " refused: a connection may join only its own user's channel"},
            {"status", 403}};
        return queue(frame("pusher:subscription_error", refusal.dump(), channel));
    }
    // The hub keeps only a weak reference. channels_ records the name so unsubscribe and the
    // destructor can leave it.
    api_.pushHub().subscribe(channel, shared_from_this());
    channels_.insert(channel);
    queue(frame("pusher_internal:subscription_succeeded", "{}", channel));
}

void PusherSession::unsubscribe(const std::string& channel) {
    // Leaving a channel never joined does not touch the hub.
    if (channels_.erase(channel)) api_.pushHub().unsubscribe(channel, this);
}

void PusherSession::sendError(std::optional<int> code, const std::string& message) {
    queue(frame("pusher:error", {{"code", code ? nlohmann::json(*code) : nlohmann::json(nullptr)},
                                 {"message", message}}));
}

void PusherSession::refuse(int code, const std::string& message) {
    sendError(code, message);
    // closing_ blocks further frames. writeNext sends the close frame once this error and any
    // earlier frames are written.
    closing_ = true;
}

void PusherSession::endWith(int code, const std::string& message) {
    // Before the handshake completes, only the reason is stored, and onAccept sends it.
    if (closing_) return;
    refusal_ = {code, message};
    if (accepted_) refuse(code, message);
}

void PusherSession::queue(std::string message) {
    if (closing_) return;
    // A client that stops reading must not make the service hoard its frames.
    if (outbox_.size() >= outboxLimit) {
        // Closing the TCP socket fails the pending read and write, so their handlers stop.
        beast::get_lowest_layer(socket_).close();
        return;
    }
    outbox_.push_back(std::move(message));
    // Only the push that fills an empty outbox starts a write; otherwise the running write chain
    // picks the frame up, keeping one write outstanding.
    if (outbox_.size() == 1) writeNext();
}

void PusherSession::writeNext() {
    socket_.text(true);
    socket_.async_write(boost::asio::buffer(outbox_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                            if (error) return;
                            // Popped only after the write, because the buffer handed to
                            // async_write points into this string.
                            self->outbox_.pop_front();
                            if (!self->outbox_.empty()) return self->writeNext();
                            // With the outbox drained, a closing session closes with the refusal's
                            // code and reason, for example 4101 and the sign-in message.
                            if (self->closing_ && self->refusal_) {
                                websocket::close_reason reason(
                                    static_cast<websocket::close_code>(self->refusal_->first),
                                    self->refusal_->second);
                                self->socket_.async_close(reason, [self](beast::error_code) {});
                            }
                        });
}

}  // namespace tolvarin::service
