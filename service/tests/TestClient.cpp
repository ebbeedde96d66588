/*
 * Test-side clients for the service. HttpClient::send opens a new loopback connection for each
 * request. signIn uses it for the two-step challenge-response exchange and builds a Session, whose
 * token goes into a query string through with or into a JSON body through body. RawConnection
 * wraps a plain socket with a five-second receive timeout, and PushClient speaks WebSocket and
 * returns decoded JSON events. passwordHash and encode provide the SHA-512/base64 digest and
 * percent-encoding these exchanges need.
 */
#include "TestClient.h"

#include <openssl/evp.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tolvarin::service::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Each call builds its own io_context and connection, sends one HTTP/1.1 request, reads one
// response and shuts the socket down. Calls share no state, which lets the client stay const.
Reply HttpClient::send(const std::string& method, const std::string& target,
                       const std::string& contentType, const std::string& body) const {
    net::io_context context;
    beast::tcp_stream stream(context);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port_));
    http::request<http::string_body> request{http::string_to_verb(method), target, 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::accept, "application/json");
    // An empty content type omits the header; prepare_payload then sets Content-Length for the
    // body.
    if (!contentType.empty()) request.set(http::field::content_type, contentType);
    request.body() = body;
    request.prepare_payload();
    http::write(stream, request);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Sets the parser's body limit to 16 MiB so larger answers are read whole.
    parser.body_limit(16 * 1024 * 1024);
    http::read(stream, buffer, parser);
    auto response = parser.release();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    // Missing Content-Type or Retry-After headers become empty strings.
    return Reply{response.result_int(), std::string(response[http::field::content_type]),
                 response.body(), std::string(response[http::field::retry_after])};
}

RawConnection::RawConnection(unsigned short port) {
    descriptor_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The receive timeout makes receive and closedByService return after 5 seconds instead of
    // waiting forever.
    timeval timeout{5, 0};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(descriptor_);
        throw std::runtime_error("connect failed");
    }
}

RawConnection::~RawConnection() {
    ::close(descriptor_);
}

void RawConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        auto written = ::send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a write to a
        // closed peer into an error, which throws here, instead of SIGPIPE.
        if (written <= 0) throw std::runtime_error("send failed");
        sent += static_cast<std::size_t>(written);
    }
}

std::string RawConnection::receive() {
    char bytes[4096];
    // One recv of at most 4096 bytes. An empty string means the peer closed, an error occurred or
    // the timeout passed.
    auto received = ::recv(descriptor_, bytes, sizeof bytes, 0);
    return received > 0 ? std::string(bytes, static_cast<std::size_t>(received)) : std::string();
}

bool RawConnection::closedByService() {
    char byte;
    auto received = ::recv(descriptor_, &byte, 1, 0);
    // True for an orderly close (recv answers 0) or a reset. A timeout or an arriving byte answers
    // false, and that byte is consumed.
    return received == 0 || (received < 0 && errno == ECONNRESET);
}

std::string passwordHash(const std::string& text) {
    // SHA-512 gives 64 bytes, which base64 turns into 88 characters; the 200-byte buffer holds
    // them plus the terminator, which size excludes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha512(), nullptr);
    unsigned char encoded[200];
    int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
}

std::string encode(const std::string& text) {
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded.push_back(static_cast<char>(c));
        } else {
            char escape[4];
            // The four bytes hold '%', two hex digits and the terminator.
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

std::string Session::with(const std::string& target) const {
    // Uses '&' when the target already has a query: "/user" gets "?auth_token=…", "/shares?x=1"
    // gets "&auth_token=…".
    return target + (target.find('?') == std::string::npos ? "?" : "&") +
           "auth_token=" + encode(token);
}

// Takes the object by value and adds auth_token, replacing any member of that name.
nlohmann::json Session::body(nlohmann::json members) const {
    members["auth_token"] = token;
    return members;
}

std::optional<Session> signIn(const HttpClient& client, const std::string& email,
                              const std::string& password) {
    auto started = client.get("/sessions/new?email=" + encode(email)).json();
    std::string challenge = started.value("challenge", "");
    std::string response =
        passwordHash(passwordHash(password + started.value("auth_salt", "")) + challenge);
    auto answer = client.post("/sessions",
                              {{"email", email}, {"challenge", challenge}, {"response", response}});
    // Any non-200 answer, including 422 and 429, yields nullopt.
    if (answer.status != 200) return std::nullopt;
    auto session = answer.json();
    return Session{session["auth_token"].get<std::string>(),
                   session["pusher_key"].get<std::string>(),
                   std::to_string(session["user_id"].get<long long>())};
}

// The io_context is declared first because the socket is built from it.
struct PushClient::Connection {
    net::io_context context;
    beast::websocket::stream<tcp::socket> socket{context};
};

PushClient::PushClient(unsigned short port, const std::string& target)
    : connection_(std::make_unique<Connection>()) {
    auto& socket = connection_->socket;
    socket.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    timeval timeout{5, 0};
    ::setsockopt(socket.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout,
                 sizeof timeout);
    socket.handshake("127.0.0.1", target);
}

PushClient::~PushClient() = default;

void PushClient::send(const nlohmann::json& message) {
    // Messages go out as text frames holding the serialized JSON.
    connection_->socket.text(true);
    connection_->socket.write(net::buffer(message.dump()));
}

std::optional<nlohmann::json> PushClient::next() {
    beast::flat_buffer buffer;
    beast::error_code error;
    connection_->socket.read(buffer, error);
    // Any read error, including the service closing the connection, answers nullopt.
    if (error) return std::nullopt;
    // Parsing without exceptions turns a non-JSON frame into a discarded value. A data member sent
    // as a JSON string is parsed again so tests can compare it as an object.
    auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (message.is_object() && message.contains("data") && message["data"].is_string())
        message["data"] = nlohmann::json::parse(message["data"].get<std::string>(), nullptr, false);
    return message;
}

int PushClient::closeCode() const {
    // Answers the code from the close frame the stream has recorded.
    return connection_->socket.reason().code;
}

}  // namespace tolvarin::service::testing
