#pragma once

#include <cstddef>

namespace tolvarin::service {

// What one client or one account may take of the service; each has a command-line option.
struct ServiceLimits {
    // Share key ids and key types; fixed, as real ones are a few dozen characters.
    static constexpr std::size_t kMaxKeyIdBytes = 256;

    // Open connections in all; 0 chooses 1024, lowered to fit the open-file limit.
    std::size_t maxConnections = 0;
    std::size_t maxConnectionsPerUser = 32;
    // Live session tokens of one account; signing in beyond it drops the least recently used.
    std::size_t maxSessionsPerUser = 32;
    std::size_t maxRecoveryKeys = 16;
    std::size_t maxRecoveryKeyBytes = 4096;
    std::size_t maxSharePathBytes = 4096;
    // Share requests of one account that their sharer has not approved yet.
    std::size_t maxOpenShareRequests = 100;
    // Sign-in challenges waiting for their answer, one per e-mail address.
    std::size_t maxChallenges = 100000;
    // Wrong passwords allowed before each further one delays the next attempt, doubling from
    // one second up to the longest delay.
    std::size_t signInFreeFailures = 5;
    std::size_t signInFreeFailuresPerAddress = 20;
    std::size_t signInMaxDelaySeconds = 900;
    // Seconds of silence after which a push client should ping; told to the client when it
    // connects. A connection silent for twice as long is closed.
    std::size_t pushActivityTimeoutSeconds = 120;
};

}  // namespace tolvarin::service
