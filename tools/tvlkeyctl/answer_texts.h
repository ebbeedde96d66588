#pragma once

#include <nlohmann/json.hpp>

namespace tvlkeyctl {

// JSON carries only UTF-8 text, but a library output (the text unwrap_dek restores, chosen by
// another user) may be any bytes. Each string member that is not valid UTF-8 is replaced by a
// member of the same name with the suffix "_base64" holding the Base64 of its bytes.
void makeTextsSafe(nlohmann::json& answer);

}  // namespace tvlkeyctl
