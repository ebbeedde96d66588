#pragma once

#include <QString>

namespace tolvarin::core {

// The HTTP client's own agent: "<executable>/<version> (Linux <system version>)".
QString defaultUserAgent();

// What the application appends once at start-up: " Tolvarin Linux Client/<short version>".
QString clientUserAgentSuffix();

}  // namespace tolvarin::core
