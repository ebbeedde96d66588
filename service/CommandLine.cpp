/*
 * Parses the service's arguments into a CommandLine: either serve (the default), adduser or help.
 * Numeric values go through number, which enforces an upper bound. The limit options are driven by
 * a table of pointers to ServiceLimits members, so a new limit needs only one table row. Options
 * that belong to the other command are rejected as unknown. A missing --db falls back to
 * defaultDatabase.
 */
#include "CommandLine.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>

namespace tolvarin::service {

// from_chars for an unsigned type accepts no sign or whitespace, so "-1" and " 5" fail. The end
// check rejects trailing text such as "12s". Values past unsigned long's range come back as an
// error, and values past maximum are refused too. For example, "70000" for --listen, whose maximum
// is 65535, throws.
unsigned long CommandLine::number(const std::string& text, const std::string& option,
                                  unsigned long maximum) {
    unsigned long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum)
        throw std::invalid_argument(option + " needs a number up to " + std::to_string(maximum) +
                                    ", not '" + text + "'");
    return value;
}

namespace {

// The numeric limits, each set by its own option.
struct LimitOption {
    const char* name;
    std::size_t ServiceLimits::*field;
    unsigned long minimum;
    unsigned long maximum;
};

// The minimums are 1 except for the two free-failure counts, which accept 0. The
// --signin-max-delay maximum works out to 604800 seconds.
constexpr LimitOption limitOptions[] = {
    {"--max-connections", &ServiceLimits::maxConnections, 1, 1000000},
    {"--max-connections-per-user", &ServiceLimits::maxConnectionsPerUser, 1, 1000000},
    {"--max-sessions-per-user", &ServiceLimits::maxSessionsPerUser, 1, 1000000},
    {"--max-recovery-keys", &ServiceLimits::maxRecoveryKeys, 1, 1000000},
    {"--max-recovery-key-bytes", &ServiceLimits::maxRecoveryKeyBytes, 1, 1024 * 1024},
    {"--max-share-path-bytes", &ServiceLimits::maxSharePathBytes, 1, 1024 * 1024},
    {"--max-open-share-requests", &ServiceLimits::maxOpenShareRequests, 1, 1000000},
    {"--max-challenges", &ServiceLimits::maxChallenges, 1, 10000000},
    {"--signin-free-failures", &ServiceLimits::signInFreeFailures, 0, 1000000},
    {"--signin-free-failures-per-address", &ServiceLimits::signInFreeFailuresPerAddress, 0,
     1000000},
    {"--signin-max-delay", &ServiceLimits::signInMaxDelaySeconds, 1, 7UL * 24 * 60 * 60},
    {"--push-activity-timeout", &ServiceLimits::pushActivityTimeoutSeconds, 1, 24 * 60 * 60},
};

// The maximum is checked inside number and the minimum afterwards. The result is written through
// the member pointer, so each row sets only its own field. An unknown name returns false so parse
// can try other options.
bool parseLimit(const std::string& option, const std::string& value, ServiceLimits& limits) {
    for (const auto& limit : limitOptions) {
        if (option != limit.name) continue;
        auto number = CommandLine::number(value, option, limit.maximum);
        if (number < limit.minimum)
            throw std::invalid_argument(option + " needs at least " +
                                        std::to_string(limit.minimum));
        limits.*limit.field = number;
        return true;
    }
    return false;
}

void parseListen(const std::string& text, ServerOptions& options) {
    // Splitting at the last colon keeps colons inside the host: "[::1]:8086" gives host "[::1]"
    // and port 8086. A leading colon, as in ":8086", would leave the host empty and is refused.
    // The range check up to 65535 makes the cast lossless.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--listen needs HOST:PORT, not '" + text + "'");
    options.host = text.substr(0, colon);
    options.port =
        static_cast<unsigned short>(CommandLine::number(text.substr(colon + 1), "--listen", 65535));
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
    CommandLine line;
    std::size_t index = 0;
    // "adduser" is recognised only as the first argument; anywhere else it is an unknown option.
    if (!arguments.empty() && arguments[0] == "adduser") {
        line.command = Command::addUser;
        index = 1;
    }
    for (; index < arguments.size(); ++index) {
        const std::string& option = arguments[index];
        // Help returns at once, ignoring later arguments and skipping the adduser check and the
        // default database.
        if (option == "-h" || option == "--help") {
            line.command = Command::help;
            return line;
        }
        // --refuse-push is the only option without a value. Under adduser it falls through and
        // takes the next argument as its value, which then ends in "unknown option".
        if (option == "--refuse-push" && line.command == Command::serve) {
            line.server.refusePush = true;
            continue;
        }
        if (index + 1 >= arguments.size())
            throw std::invalid_argument("unknown option or missing value: " + option);
        const std::string& value = arguments[++index];
        // Every option from here on consumes the following argument. A repeated option keeps its
        // last value. parseLimit is only consulted when serving, so under adduser a limit option
        // reaches the final throw.
        if (option == "--db")
            line.server.database = value;
        else if (option == "--listen" && line.command == Command::serve)
            parseListen(value, line.server);
        else if (option == "--session-idle" && line.command == Command::serve)
            line.server.sessionIdleTime =
                std::chrono::seconds(CommandLine::number(value, option, 365UL * 24 * 60 * 60));
        else if (line.command == Command::serve && parseLimit(option, value, line.server.limits))
            continue;
        else if (option == "--email" && line.command == Command::addUser)
            line.email = value;
        else if (option == "--first-name" && line.command == Command::addUser)
            line.firstName = value;
        else
            throw std::invalid_argument("unknown option: " + option);
    }
    // This check runs after the loop, so --email and --first-name may come in either order.
    if (line.command == Command::addUser && (line.email.empty() || line.firstName.empty()))
        throw std::invalid_argument("adduser needs --email and --first-name");
    // An explicit --db always takes precedence over the default.
    if (line.server.database.empty()) line.server.database = defaultDatabase();
    return line;
}

std::filesystem::path CommandLine::defaultDatabase() {
    std::filesystem::path base;
    // An empty variable counts as unset. The lookup tries XDG_DATA_HOME, then HOME/.local/share,
    // then the current directory, each followed by tolvarin-service/service.db.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = ".";
    return base / "tolvarin-service" / "service.db";
}

// One literal joined from adjacent pieces; it only describes the options, and the caller chooses
// where to print it.
const char* CommandLine::usage() {
    return "usage: tolvarin-service [--listen HOST:PORT] [--db FILE] [--session-idle SECONDS] "
           "[--refuse-push] [LIMIT OPTIONS]\n"
           "       tolvarin-service adduser [--db FILE] --email EMAIL --first-name NAME   "
           "(password on standard input)\n"
           "Defaults: --listen 127.0.0.1:8086, --db $XDG_DATA_HOME/tolvarin-service/service.db,\n"
           "          --session-idle 86400. Port 0 picks a free port; the first line printed names "
           "it.\n"
           "--refuse-push answers every push-channel connection with 503 (the WebSocket upgrade "
           "is\n"
           "refused), so clients hear of shares only by polling; for testing that fallback.\n"
           "Limit options (defaults in brackets):\n"
           "  --max-connections N                  open connections in all [1024, lowered to fit "
           "the\n"
           "                                       open-file limit]; idle HTTP connections go "
           "first\n"
           "  --max-connections-per-user N         connections of one account [32]\n"
           "  --max-sessions-per-user N            live sign-ins of one account; the least "
           "recently\n"
           "                                       used goes first [32]\n"
           "  --max-recovery-keys N                recovery keys of one account [16]\n"
           "  --max-recovery-key-bytes N           size of one recovery key [4096]\n"
           "  --max-share-path-bytes N             size of a share's path [4096]\n"
           "  --max-open-share-requests N          unapproved share requests of one account [100]\n"
           "  --max-challenges N                   sign-in challenges waiting for an answer "
           "[100000]\n"
           "  --signin-free-failures N             wrong passwords for one e-mail before sign-in\n"
           "                                       slows down [5]\n"
           "  --signin-free-failures-per-address N the same for one client address [20]\n"
           "  --signin-max-delay SECONDS           longest wait between attempts; the wait "
           "doubles\n"
           "                                       from 1 s with each further failure [900]\n"
           "  --push-activity-timeout SECONDS      silence after which a push client pings; a\n"
           "                                       connection silent twice as long is closed "
           "[120]\n";
}

}  // namespace tolvarin::service
