#pragma once

#include "ConnectionBook.h"
#include "SessionStore.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace tolvarin::service {

// Closes, now and then, the push connections of accounts whose last session has expired: the
// push key alone must not keep a connection open for ever.
class LapsedPushCloser {
public:
    LapsedPushCloser(boost::asio::io_context& context, SessionStore& sessions,
                     ConnectionBook& connections);

    void start();
    void stop();

private:
    void wait();
    void sweep();

    // On a strand of its own, so stopping never races a sweep.
    boost::asio::steady_timer timer_;
    SessionStore& sessions_;
    ConnectionBook& connections_;
    std::chrono::seconds interval_;
};

}  // namespace tolvarin::service
