#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

#include "signals/ObservableProperty.h"

class QTcpSocket;

namespace tolvarin::core {

// Whether the network, and through it the service, can be reached. The system's network
// information is used where Qt has a backend for it; otherwise the monitor connects to the
// service's host now and then and reports whether that worked. Lives on the main thread.
class TVLNetworkReachability : public QObject {
public:
    // Where the fallback probe connects, and how often.
    struct Probe {
        QString host;
        quint16 port = 0;
        std::chrono::milliseconds interval{30000};
    };
    enum class Source { SystemOrProbe, ProbeOnly };

    explicit TVLNetworkReachability(Probe probe, Source source = Source::SystemOrProbe);
    ~TVLNetworkReachability() override;

    // The shared monitor, probing the shared service client's host.
    static TVLNetworkReachability& networkMonitor();

    ObservableProperty<bool> networkIsReachable{false};
    ObservableProperty<bool> networkIsReachableViaWifi{false};

    // True when the system's network information drives the properties.
    bool usesSystemInformation() const { return usesSystem_; }

private:
    bool followSystemInformation();
    void updateFromSystem();
    void probeOnce();
    void report(bool reachable, bool viaWifi);

    Probe probe_;
    bool usesSystem_ = false;
    QTimer probeTimer_;
    std::unique_ptr<QTcpSocket> probeSocket_;
};

}  // namespace tolvarin::core
