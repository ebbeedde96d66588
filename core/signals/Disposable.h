#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvarin::core {

// The handle of a subscription or any other cancellable work. Copies share one state; disposing
// runs the registered cleanups exactly once. Dropping a handle does not dispose (see
// ScopedDisposable for that).
class Disposable {
public:
    // A fresh, not yet disposed handle without cleanups.
    Disposable();
    explicit Disposable(std::function<void()> cleanup);

    // Runs every cleanup once, in the order added; later calls do nothing.
    void dispose() const;
    bool isDisposed() const;

    // Adds a cleanup; on a disposed handle it runs at once.
    void add(std::function<void()> cleanup) const;
    // Adds a handle to dispose with this one. Children already disposed are dropped as new ones
    // come, so a long-lived subscription that runs many short ones does not grow.
    void add(const Disposable& child) const;

private:
    struct State {
        // Guards the members below; never held while a cleanup runs. Taken before a child's.
        std::mutex mutex;
        bool disposed = false;
        std::vector<std::function<void()>> cleanups;
        std::vector<Disposable> children;
    };
    std::shared_ptr<State> state_;
};

// Owns a subscription for the lifetime of an object: disposes when replaced or destroyed.
class ScopedDisposable {
public:
    ScopedDisposable() = default;
    ScopedDisposable(Disposable disposable) : disposable_(std::move(disposable)) {}
    ScopedDisposable(const ScopedDisposable&) = delete;
    ScopedDisposable& operator=(const ScopedDisposable&) = delete;
    ScopedDisposable(ScopedDisposable&& other) noexcept;
    ScopedDisposable& operator=(ScopedDisposable&& other) noexcept;
    ~ScopedDisposable() { disposable_.dispose(); }

    void reset(Disposable disposable = Disposable());
    const Disposable& get() const { return disposable_; }

private:
    Disposable disposable_;
};

// Holds one inner disposable at a time; setting a new one disposes the previous one, and once
// the serial disposable itself is disposed every inner one set later is disposed at once.
class SerialDisposable {
public:
    SerialDisposable();

    void set(Disposable inner) const;
    void dispose() const;
    // A handle whose disposal disposes this serial disposable.
    Disposable asDisposable() const;

private:
    struct State {
        std::mutex mutex;  // guards inner and disposed; never held while disposing
        bool disposed = false;
        Disposable inner;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tolvarin::core
