#include "Server.h"

#include "LapsedPushCloser.h"
#include "Listener.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

namespace tolvarin::service {

namespace {

constexpr std::size_t defaultMaxConnections = 1024;
// Descriptors kept for the database, the event loop and a few connections being closed.
constexpr std::size_t reservedDescriptors = 64;

// The limits as given, with the number of connections chosen to fit the open-file limit
// when none was given.
ServiceLimits chosenLimits(ServiceLimits limits) {
    if (limits.maxConnections != 0) return limits;
    limits.maxConnections = defaultMaxConnections;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        auto usable = files.rlim_cur > 2 * reservedDescriptors
                          ? files.rlim_cur - reservedDescriptors
                          : files.rlim_cur / 2;
        limits.maxConnections =
            std::max<std::size_t>(1, std::min<std::size_t>(limits.maxConnections, usable));
    }
    return limits;
}

}  // namespace

Server::Server(const ServerOptions& options)
    : options_(options),
      database_(options.database),
      api_(database_, options.sessionIdleTime, chosenLimits(options.limits)) {}

int Server::run() {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(options_.host),
                                            options_.port);
    Listener listener(context_, endpoint, api_, log_, options_.refusePush);
    LapsedPushCloser lapsedPushCloser(context_, api_.sessions(), api_.connections());
    boost::asio::signal_set signals(context_, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code error, int signal) {
        if (error) return;
        log_.note(std::string("stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        listener.stop();
        lapsedPushCloser.stop();
        context_.stop();
    });
    listener.start();
    lapsedPushCloser.start();

    auto bound = listener.endpoint();
    // Tests and scripts read this line to learn the port when asked for port 0.
    std::cout << "Listening on " << bound.address().to_string() << ":" << bound.port() << std::endl;

    std::vector<std::thread> workers;
    for (unsigned index = 1; index < options_.threads; ++index)
        workers.emplace_back([this] { context_.run(); });
    context_.run();
    for (auto& worker : workers)
        worker.join();
    log_.note("stopped");
    return 0;
}

}  // namespace tolvarin::service
