#pragma once

#include "signals/Disposable.h"
#include "signals/Error.h"

namespace tolvarin::core {

// A subscriber that ignores values, errors, completion and the subscription handed to it.
class TVLNoOpSubscriber {
public:
    static const TVLNoOpSubscriber& defaultSubscriber() {
        static const TVLNoOpSubscriber instance;
        return instance;
    }

    template <typename T>
    void sendNext(const T&) const {}
    void sendError(const Error&) const {}
    void sendCompleted() const {}
    void didSubscribeWithDisposable(const Disposable&) const {}
};

}  // namespace tolvarin::core
