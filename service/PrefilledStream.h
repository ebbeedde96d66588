#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <utility>

namespace tolvarin::service {

// A TCP stream whose first reads return bytes that were already received, such as what a
// client sent right behind its WebSocket upgrade request.
class PrefilledStream {
public:
    using next_layer_type = boost::beast::tcp_stream;
    using executor_type = next_layer_type::executor_type;

    PrefilledStream(next_layer_type stream, boost::beast::flat_buffer received)
        : stream_(std::move(stream)), received_(std::move(received)) {}

    executor_type get_executor() noexcept { return stream_.get_executor(); }
    next_layer_type& next_layer() noexcept { return stream_; }

    template <class MutableBuffers, class ReadHandler>
    auto async_read_some(const MutableBuffers& buffers, ReadHandler&& handler) {
        return boost::asio::async_initiate<ReadHandler,
                                           void(boost::beast::error_code, std::size_t)>(
            [this](auto&& completion, const MutableBuffers& into) {
                if (received_.size() == 0)
                    return stream_.async_read_some(into, std::move(completion));
                std::size_t copied = boost::asio::buffer_copy(into, received_.data());
                received_.consume(copied);
                // Completed later, never inside the call, as every asynchronous read must be.
                boost::asio::post(stream_.get_executor(),
                                  boost::beast::bind_front_handler(
                                      std::move(completion), boost::beast::error_code(), copied));
            },
            handler, buffers);
    }

    template <class ConstBuffers, class WriteHandler>
    auto async_write_some(const ConstBuffers& buffers, WriteHandler&& handler) {
        return stream_.async_write_some(buffers, std::forward<WriteHandler>(handler));
    }

private:
    next_layer_type stream_;
    boost::beast::flat_buffer received_;
};

// The WebSocket closing handshake ends on the TCP stream underneath.
inline void teardown(boost::beast::role_type role, PrefilledStream& stream,
                     boost::beast::error_code& error) {
    using boost::beast::websocket::teardown;
    teardown(role, stream.next_layer(), error);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, PrefilledStream& stream,
                    TeardownHandler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, stream.next_layer(), std::forward<TeardownHandler>(handler));
}

}  // namespace tolvarin::service
