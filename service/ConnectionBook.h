#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvarin::service {

// Every open connection, so that neither one client nor one account can take them all: a new
// connection beyond the total, or beyond its account's share, pushes out an idle HTTP
// connection, or is refused when there is none. Push connections are never pushed out; they
// are closed when their account has no live session left.
class ConnectionBook {
public:
    // A connection's place in the book, given back when the slot goes.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        explicit operator bool() const { return book_ != nullptr; }

        // How the book closes this connection; called on any thread, so it must only post.
        void setCloser(std::function<void()> closer);
        // An HTTP connection waiting for its next request may be closed to make room.
        void setIdle(bool idle);
        // Counts the connection as `userId`'s; false when that account is at its limit and has
        // no idle HTTP connection to give up.
        bool assign(std::int64_t userId);
        // The connection now carries the push channel.
        void becomePush();

    private:
        friend class ConnectionBook;
        Slot(ConnectionBook* book, std::uint64_t id) : book_(book), id_(id) {}

        ConnectionBook* book_ = nullptr;
        std::uint64_t id_ = 0;
    };

    ConnectionBook(std::size_t maxConnections, std::size_t maxPerUser);

    // A slot for a new connection; empty when the book is full and nothing idle can go.
    Slot open();
    // Closes the push connections of `userId`, whose sessions have ended.
    void closePush(std::int64_t userId);
    // The accounts that hold a push connection.
    std::vector<std::int64_t> pushUsers();
    // Called, on any thread, whenever a connection gives its slot back.
    void setReleaseListener(std::function<void()> listener);

private:
    struct Entry {
        bool push = false;
        bool idle = false;
        std::chrono::steady_clock::time_point idleSince;
        std::optional<std::int64_t> userId;
        std::function<void()> closer;
    };
    using Closers = std::vector<std::function<void()>>;

    void release(std::uint64_t id);
    // Takes the longest idle HTTP connection (of `userId` when given) out of the book and
    // adds its closer to `closers`; false when there is none. The caller holds the mutex.
    bool evictIdle(std::optional<std::int64_t> userId, std::uint64_t except, Closers& closers);

    const std::size_t maxConnections_;
    const std::size_t maxPerUser_;
    // Taken alone: no other lock is held while it is, and closers run after it is released.
    std::mutex mutex_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Entry> entries_;
    std::function<void()> releaseListener_;
};

}  // namespace tolvarin::service
