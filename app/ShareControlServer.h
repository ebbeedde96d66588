#pragma once

#include <QJsonObject>
#include <QLocalServer>

#include <functional>

#include "signals/Disposable.h"
#include "signals/ObservableProperty.h"

class QLocalSocket;

namespace tolvarin::core {
class TVLSharingManager;
}

namespace tolvarin::app {

// Answers tolvarinctl on the local share control socket: lists the shares, allows and blocks
// the requests for the user's own key, so that a user without a desktop can approve. Lives on
// the main thread; the manager and the login state must outlive it.
class ShareControlServer {
public:
    ShareControlServer(core::TVLSharingManager& manager,
                       const core::ObservableProperty<bool>& loggedIn);
    ShareControlServer(const ShareControlServer&) = delete;
    ShareControlServer& operator=(const ShareControlServer&) = delete;
    ~ShareControlServer();

    // Takes over the socket of an earlier run that ended without removing it; false (logged)
    // when it cannot listen.
    bool listen();

private:
    using Reply = std::function<void(const QJsonObject&)>;

    void accept();
    void readRequest(QLocalSocket* socket);
    void perform(const QJsonObject& request, Reply reply);
    void changeShare(const QString& command, const QString& shareId, Reply reply);

    core::TVLSharingManager& manager_;
    const core::ObservableProperty<bool>& loggedIn_;
    QLocalServer server_;
    core::ScopedDisposable requests_;
};

}  // namespace tolvarin::app
