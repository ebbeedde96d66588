/*
 * Keeps a map from a growing id to one entry per open connection, with every change made under one
 * mutex. open() hands out a move-only Slot, and the Slot's methods update its own entry's closer,
 * idle flag, account and push flag. Each of those methods does nothing once the entry is gone.
 * When the total or an account's share is reached, evictIdle removes the longest-idle entry that
 * is not a push connection and has a closer, and yields that closer. Closers are gathered while
 * the mutex is held and run only after it is released. A Slot's destruction or move-assignment
 * erases its entry and then calls the release listener.
 */
#include "ConnectionBook.h"

#include <algorithm>
#include <utility>

namespace tolvarin::service {

namespace {

// Empty functions are skipped: a connection that never called setCloser leaves an empty closer,
// and closePush copies closers without checking them.
void runAll(const std::vector<std::function<void()>>& closers) {
    for (const auto& closer : closers) {
        if (closer) closer();
    }
}

}  // namespace

// The moved-from slot gets a null book, so only one of the two slots ever releases the id.
ConnectionBook::Slot::Slot(Slot&& other) noexcept
    : book_(std::exchange(other.book_, nullptr)), id_(other.id_) {}

ConnectionBook::Slot& ConnectionBook::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The slot's current place is given back before it takes over the other's; otherwise its
        // entry would stay in the book forever.
        if (book_) book_->release(id_);
        book_ = std::exchange(other.book_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

ConnectionBook::Slot::~Slot() {
    if (book_) book_->release(id_);
}

void ConnectionBook::Slot::setCloser(std::function<void()> closer) {
    if (!book_) return;
    std::lock_guard lock(book_->mutex_);
    auto found = book_->entries_.find(id_);
    if (found != book_->entries_.end()) found->second.closer = std::move(closer);
}

void ConnectionBook::Slot::setIdle(bool idle) {
    if (!book_) return;
    std::lock_guard lock(book_->mutex_);
    auto found = book_->entries_.find(id_);
    if (found == book_->entries_.end()) return;
    found->second.idle = idle;
    // idleSince is reset on every switch, including going busy, so evictIdle's order means time
    // since the connection last became idle.
    found->second.idleSince = std::chrono::steady_clock::now();
}

bool ConnectionBook::Slot::assign(std::int64_t userId) {
    if (!book_) return false;
    Closers closers;
    bool admitted = true;
    {
        std::lock_guard lock(book_->mutex_);
        auto found = book_->entries_.find(id_);
        // The entry may already have been evicted by another connection's open or assign; then
        // false is returned and nothing is counted.
        if (found == book_->entries_.end()) return false;
        found->second.userId = userId;
        // This connection is left out of the count: with maxPerUser 4 and four other connections
        // of the account, others is 4 and one of them must be evicted for this one to be admitted.
        auto others = std::count_if(
            book_->entries_.begin(), book_->entries_.end(),
            [&](const auto& item) { return item.first != id_ && item.second.userId == userId; });
        if (static_cast<std::size_t>(others) >= book_->maxPerUser_)
            admitted = book_->evictIdle(userId, id_, closers);
    }
    // Closers run outside the lock.
    runAll(closers);
    return admitted;
}

void ConnectionBook::Slot::becomePush() {
    if (!book_) return;
    std::lock_guard lock(book_->mutex_);
    auto found = book_->entries_.find(id_);
    if (found == book_->entries_.end()) return;
    found->second.push = true;
    // Clearing idle keeps evictIdle from ever choosing this connection.
    found->second.idle = false;
}

ConnectionBook::ConnectionBook(std::size_t maxConnections, std::size_t maxPerUser)
    : maxConnections_(maxConnections), maxPerUser_(maxPerUser) {}

ConnectionBook::Slot ConnectionBook::open() {
    Closers closers;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // An idle connection of any account is evicted only when the book is already full; if none
        // qualifies, an empty Slot is returned and nothing is added.
        if (entries_.size() >= maxConnections_ && !evictIdle(std::nullopt, 0, closers)) return {};
        // Ids start at 1 and only grow, so a released id is not handed out again.
        id = nextId_++;
        // A connection that has sent nothing yet is idle: connections opened only to be held
        // must not keep out those that are used.
        entries_[id] = Entry{false, true, std::chrono::steady_clock::now(), std::nullopt, {}};
    }
    runAll(closers);
    return Slot(this, id);
}

void ConnectionBook::closePush(std::int64_t userId) {
    Closers closers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : entries_) {
            // Closers are copied, not moved: the entries stay in the book until their connections
            // close and release their slots.
            if (entry.push && entry.userId == userId) closers.push_back(entry.closer);
        }
    }
    runAll(closers);
}

std::vector<std::int64_t> ConnectionBook::pushUsers() {
    std::vector<std::int64_t> users;
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
        // Entries with no account are skipped; sort and unique then list an account with several
        // push connections only once.
        if (entry.push && entry.userId) users.push_back(*entry.userId);
    }
    std::sort(users.begin(), users.end());
    users.erase(std::unique(users.begin(), users.end()), users.end());
    return users;
}

void ConnectionBook::setReleaseListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    releaseListener_ = std::move(listener);
}

void ConnectionBook::release(std::uint64_t id) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        entries_.erase(id);
        // The listener is copied under the lock and called after it, so a listener that calls back
        // into the book does not block on the non-recursive mutex.
        listener = releaseListener_;
    }
    if (listener) listener();
}

bool ConnectionBook::evictIdle(std::optional<std::int64_t> userId, std::uint64_t except,
                               Closers& closers) {
    auto oldest = entries_.end();
    for (auto item = entries_.begin(); item != entries_.end(); ++item) {
        const Entry& entry = item->second;
        // Skipped entries are the excepted id, push connections, busy ones, and ones with no
        // closer, which could not be closed.
        if (item->first == except || entry.push || !entry.idle || !entry.closer) continue;
        if (userId && entry.userId != userId) continue;
        // The earliest idleSince wins, and the strict comparison keeps the lowest id on a tie.
        if (oldest == entries_.end() || entry.idleSince < oldest->second.idleSince) oldest = item;
    }
    if (oldest == entries_.end()) return false;
    // Out of the book at once, so the room counts now, while the socket closes on its own strand.
    closers.push_back(std::move(oldest->second.closer));
    entries_.erase(oldest);
    return true;
}

}  // namespace tolvarin::service
