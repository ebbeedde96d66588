#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace tolvarin::service {

// E-mail addresses name the same account in any letter case, as the accounts table compares them.
inline std::string foldedEmail(const std::string& email) {
    std::string text = email;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace tolvarin::service
