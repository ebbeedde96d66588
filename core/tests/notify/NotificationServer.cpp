/*
 * Starts a throwaway notification service for tests: an Xvfb display, a private dbus-daemon unless
 * a bus address is passed in, and dunst. dunst gets a config file and a menu script written into a
 * temporary folder. The constructor reads each helper's first output line to learn the display
 * number and bus address. It then waits for the notifications service name to appear on the bus
 * before marking itself ready. chooseAllow and clickNotification drive dunst through its own D-Bus
 * command interface, and the destructor stops the processes in reverse order of starting.
 */
#include "NotificationServer.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcessEnvironment>

#include "support/EventLoop.h"

namespace tolvarin::core::testing {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The first line a helper prints, such as the display number or the bus address.
QString firstLine(QProcess& process) {
    // Waits up to 20 seconds for a whole line; an empty string tells the caller the helper printed
    // nothing in time.
    if (!runEventsUntil([&] { return process.canReadLine(); }, std::chrono::seconds(20)))
        return QString();
    return QString::fromUtf8(process.readLine()).trimmed();
}

bool writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(content);
    file.close();
    // Adds the owner's execute bit to the existing permissions so the script can be run directly.
    if (executable) file.setPermissions(file.permissions() | QFile::ExeOwner);
    return true;
}

}  // namespace

NotificationServer::NotificationServer(const QString& busAddress) {
    // -displayfd 1 makes Xvfb pick a free display and print its number on stdout; -nolisten tcp
    // keeps it on local sockets only.
    display_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    const QString display = firstLine(display_);
    QString address = busAddress;
    if (address.isEmpty()) {
        // --print-address=1 writes the new bus address to stdout, where firstLine reads it.
        busDaemon_.start(QStringLiteral("dbus-daemon"),
                         {QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--print-address=1")});
        address = firstLine(busDaemon_);
    }
    // Without a display or a bus the object stays not ready; the destructor still stops whatever
    // did start.
    if (display.isEmpty() || address.isEmpty()) return;

    const QString menu = folder_.filePath(QStringLiteral("menu.sh"));
    const QString config = folder_.filePath(QStringLiteral("dunstrc"));
    // The menu script prints the first line of its input that contains "Allow", which is how
    // chooseAllow picks that entry; stack_duplicates = false keeps identical notifications apart.
    if (!writeFile(menu, "#!/bin/sh\ngrep -m1 Allow\n", true) ||
        !writeFile(config,
                   "[global]\n    dmenu = " + menu.toUtf8() + "\n    stack_duplicates = false\n"))
        return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Xvfb prints only the number, so the colon is added to form a DISPLAY value such as ":99".
    environment.insert(QStringLiteral("DISPLAY"), u':' + display);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    dunst_.setProcessEnvironment(environment);
    dunst_.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config});

    // Registered under the name that bus() and the destructor use; ready_ becomes true only once
    // the service name is registered within 20 seconds.
    QDBusConnection connection =
        QDBusConnection::connectToBus(address, QStringLiteral("notification-test"));
    ready_ = connection.isConnected() &&
             runEventsUntil(
                 [&] { return connection.interface()->isServiceRegistered(kService).value(); },
                 std::chrono::seconds(20));
}

NotificationServer::~NotificationServer() {
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-test"));
    // Stops dunst first, then the bus and the display it runs on; each process gets five seconds
    // to exit after terminate before it is killed.
    for (QProcess* process : {&dunst_, &busDaemon_, &display_}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5000)) process->kill();
        process->waitForFinished();
    }
}

bool NotificationServer::call(const QString& method, const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.dunstproject.cmd0"), method);
    message.setArguments(arguments);
    // Only a reply message counts as success; an error reply or a missing connection gives false.
    return bus().call(message).type() == QDBusMessage::ReplyMessage;
}

bool NotificationServer::chooseAllow() const {
    return call(QStringLiteral("ContextMenuCall"));
}

bool NotificationServer::clickNotification() const {
    // Passes 0 as an unsigned integer so D-Bus marshals it as a uint32.
    return call(QStringLiteral("NotificationAction"), {QVariant::fromValue(0u)});
}

}  // namespace tolvarin::core::testing
