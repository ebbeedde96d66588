#pragma once

namespace tolvarin::core {

// The application's information keys, fixed at build time.
inline constexpr const char* kProductName = "Tolvarin";
inline constexpr const char* kApplicationIdentifier = "org.tolvarin.Tolvarin";
inline constexpr const char* kApplicationVersion = "1.0.0";  // the full version
inline constexpr const char* kShortVersion = "1.0";
// "ServerName" and "ServerPort": where the service is unless the user defaults say otherwise.
inline constexpr const char* kServerName = "http://127.0.0.1";
inline constexpr const char* kServerPort = "8086";
// "KeychainServiceName": the Secret Service item's service name.
inline constexpr const char* kKeychainServiceName = "Tolvarin";
// "TvlfsLogLevel": what the volume engine sends to the system log (debug, info, warning, error).
inline constexpr const char* kTvlfsLogLevel = "warning";

}  // namespace tolvarin::core
