/*
 * Implements cancellation handles that share state between copies. A Disposable takes its cleanups
 * and children out under its mutex and runs them after releasing it, so a cleanup may add to or
 * dispose handles without deadlocking on this one. ScopedDisposable disposes what it holds when it
 * is reset, move-assigned or destroyed. SerialDisposable keeps one inner handle and disposes the
 * one it replaces.
 */
#include "signals/Disposable.h"

#include <utility>

namespace tolvarin::core {

Disposable::Disposable() : state_(std::make_shared<State>()) {}

Disposable::Disposable(std::function<void()> cleanup) : Disposable() {
    add(std::move(cleanup));
}

void Disposable::dispose() const {
    std::vector<std::function<void()>> cleanups;
    std::vector<Disposable> children;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->disposed) return;
        state_->disposed = true;
        cleanups.swap(state_->cleanups);
        children.swap(state_->children);
    }
    // Cleanups run before children are disposed.
    for (auto& cleanup : cleanups)
        cleanup();
    for (auto& child : children)
        child.dispose();
}

bool Disposable::isDisposed() const {
    std::lock_guard lock(state_->mutex);
    return state_->disposed;
}

void Disposable::add(std::function<void()> cleanup) const {
    // An empty function is ignored rather than stored.
    if (!cleanup) return;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->disposed) {
            state_->cleanups.push_back(std::move(cleanup));
            return;
        }
    }
    cleanup();
}

void Disposable::add(const Disposable& child) const {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->disposed) {
            // isDisposed takes each child's mutex while this one is held, the order the header
            // requires.
            std::erase_if(state_->children,
                          [](const Disposable& done) { return done.isDisposed(); });
            state_->children.push_back(child);
            return;
        }
    }
    // Disposed outside the lock, because the child's cleanups may touch this handle.
    child.dispose();
}

ScopedDisposable::ScopedDisposable(ScopedDisposable&& other) noexcept
    : disposable_(std::exchange(other.disposable_, Disposable())) {}

ScopedDisposable& ScopedDisposable::operator=(ScopedDisposable&& other) noexcept {
    if (this != &other) {
        disposable_.dispose();
        disposable_ = std::exchange(other.disposable_, Disposable());
    }
    return *this;
}

void ScopedDisposable::reset(Disposable disposable) {
    disposable_.dispose();
    disposable_ = std::move(disposable);
}

SerialDisposable::SerialDisposable() : state_(std::make_shared<State>()) {}

void SerialDisposable::set(Disposable inner) const {
    Disposable previous;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->disposed) {
            previous = std::exchange(state_->inner, inner);
        } else {
            // Once disposed, any handle set later is disposed at once instead of stored.
            previous = inner;
        }
    }
    previous.dispose();
}

void SerialDisposable::dispose() const {
    Disposable inner;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->disposed) return;
        state_->disposed = true;
        inner = state_->inner;
    }
    inner.dispose();
}

Disposable SerialDisposable::asDisposable() const {
    // The copy shares the state, so this handle keeps it alive and works even after the original
    // is gone.
    return Disposable([self = *this] { self.dispose(); });
}

}  // namespace tolvarin::core
