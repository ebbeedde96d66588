#pragma once

#include <QJsonObject>
#include <QString>

namespace tolvarin::core {

// The running client's local control socket, through which tolvarinctl lists, allows and
// blocks shares. One JSON object per line each way: a request {"command": "shares" | "allow" |
// "block", "id": text}, answered by {"ok": true, "shares": [...]} or {"ok": false, "error": text}.
// Only the user may connect: the socket is mode 0600 under the user's runtime folder.
QString shareControlSocketPath();

inline constexpr const char* kShareControlList = "shares";
inline constexpr const char* kShareControlAllow = "allow";
inline constexpr const char* kShareControlBlock = "block";

QJsonObject shareControlFailure(const QString& error);

}  // namespace tolvarin::core
