#include "LapsedPushCloser.h"

#include "DatabaseError.h"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <iostream>

namespace tolvarin::service {

LapsedPushCloser::LapsedPushCloser(boost::asio::io_context& context, SessionStore& sessions,
                                   ConnectionBook& connections)
    : timer_(boost::asio::make_strand(context)),
      sessions_(sessions),
      connections_(connections),
      // Often enough that a connection outlives its session by at most half the idle time.
      interval_(
          std::clamp(sessions.idleTime() / 2, std::chrono::seconds(1), std::chrono::seconds(60))) {}

void LapsedPushCloser::start() {
    wait();
}

void LapsedPushCloser::stop() {
    boost::asio::post(timer_.get_executor(), [this] { timer_.cancel(); });
}

void LapsedPushCloser::wait() {
    timer_.expires_after(interval_);
    timer_.async_wait([this](boost::system::error_code error) {
        if (error) return;
        sweep();
        wait();
    });
}

void LapsedPushCloser::sweep() {
    try {
        for (auto userId : connections_.pushUsers()) {
            if (!sessions_.hasLiveSession(userId)) connections_.closePush(userId);
        }
    } catch (const DatabaseError& error) {
        // The next sweep tries again; the connections stay until then.
        std::cerr << "database error: " << error.what() << std::endl;
    }
}

}  // namespace tolvarin::service
