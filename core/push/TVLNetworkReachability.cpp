/*
 * Reports whether the network can be reached through two observable flags, and report is the only
 * place they are written. Where a Qt backend offers reachability and probing alone was not asked
 * for, system changes drive the flags. Otherwise a timer runs, and each tick tries one TCP
 * connection to the probe's host and port.
 */
#include "push/TVLNetworkReachability.h"

#include <QNetworkInformation>
#include <QTcpSocket>
#include <QUrl>

#include "net/TVLServerClient.h"

namespace tolvarin::core {

TVLNetworkReachability::TVLNetworkReachability(Probe probe, Source source)
    : probe_(std::move(probe)) {
    // With system information the probe timer is never started, so no probes run.
    if (source == Source::SystemOrProbe && followSystemInformation()) return;
    probeTimer_.setInterval(probe_.interval);
    QObject::connect(&probeTimer_, &QTimer::timeout, this, [this] { probeOnce(); });
    probeTimer_.start();
    // Probes once right away, so the flags do not wait a whole interval for their first value.
    probeOnce();
}

TVLNetworkReachability::~TVLNetworkReachability() = default;

TVLNetworkReachability& TVLNetworkReachability::networkMonitor() {
    // Built once, on the first call, and never deleted here, so the returned reference stays valid
    // from then on.
    static TVLNetworkReachability* monitor = [] {
        const QUrl service(TVLServerClient::sharedTVLServerClient().baseUrl());
        // An explicit port in the service address wins. An https address without a port gives 443,
        // and any address with port 8080 gives 8080.
        const int defaultPort = service.scheme() == QLatin1String("https") ? 443 : 80;
        return new TVLNetworkReachability(
            Probe{service.host(), static_cast<quint16>(service.port(defaultPort))});
    }();
    return *monitor;
}

bool TVLNetworkReachability::followSystemInformation() {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return false;
    QNetworkInformation* information = QNetworkInformation::instance();
    if (!information) return false;
    usesSystem_ = true;
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, this,
                     [this] { updateFromSystem(); });
    QObject::connect(information, &QNetworkInformation::transportMediumChanged, this,
                     [this] { updateFromSystem(); });
    // Reads the current state once, so the flags are right before the first change signal arrives.
    updateFromSystem();
    return true;
}

void TVLNetworkReachability::updateFromSystem() {
    QNetworkInformation* information = QNetworkInformation::instance();
    // Every reachability other than Disconnected counts as reachable, Unknown included.
    const bool reachable =
        information->reachability() != QNetworkInformation::Reachability::Disconnected;
    report(reachable, information->transportMedium() == QNetworkInformation::TransportMedium::WiFi);
}

void TVLNetworkReachability::probeOnce() {
    // One attempt at a time; a probe still waiting is answered by its own timeout.
    if (probeSocket_) return;
    probeSocket_ = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = probeSocket_.get();
    auto finish = [this, socket](bool reachable) {
        // A finish from a probe that has already ended, such as the timeout after an error, finds
        // another socket or none and does nothing.
        if (probeSocket_.get() != socket) return;
        report(reachable, false);
        // Deletion is deferred because finish runs inside one of the socket's own signals or in a
        // timer tied to it.
        probeSocket_.release()->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::connected, this, [finish] { finish(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, [finish] { finish(false); });
    // The wait is the interval, but at least one second: 30000 ms stays 30000, and 200 ms becomes
    // 1000. A timer tick during the wait returns early.
    QTimer::singleShot(std::max(probe_.interval, std::chrono::milliseconds(1000)), socket,
                       [finish] { finish(false); });
    socket->connectToHost(probe_.host, probe_.port);
}

void TVLNetworkReachability::report(bool reachable, bool viaWifi) {
    // Each flag is set only when its value differs. The Wi-Fi flag stays false while unreachable,
    // and the probe path never reports Wi-Fi.
    if (networkIsReachable.get() != reachable) networkIsReachable.set(reachable);
    if (networkIsReachableViaWifi.get() != (reachable && viaWifi))
        networkIsReachableViaWifi.set(reachable && viaWifi);
}

}  // namespace tolvarin::core
