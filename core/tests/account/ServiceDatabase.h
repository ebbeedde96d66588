#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvarin::core::testing {

// Changes to a running test service's database that no request can make: a password changed
// elsewhere, sessions ended by the service.
class ServiceDatabase {
public:
    explicit ServiceDatabase(std::filesystem::path file) : file_(std::move(file)) {}

    // Makes the service accept `password` for the account from now on.
    void changePassword(const std::string& email, const std::string& password) const;
    void endAllSessions() const;
    std::vector<std::string> recoveryKeyIds() const;

private:
    std::vector<std::string> run(const std::string& statement,
                                 const std::vector<std::string>& parameters = {}) const;

    std::filesystem::path file_;
};

}  // namespace tolvarin::core::testing
