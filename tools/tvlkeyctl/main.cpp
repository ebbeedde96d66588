// tvlkeyctl OPERATION: runs one key-library function on the JSON object read from standard
// input and writes its outputs as one JSON object to standard output (see kUsage). Secrets never
// travel on the command line.
#include "answer_texts.h"
#include "diagnostics_capture.h"
#include "operations.h"
#include "request.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <iterator>
#include <string>

namespace {

// Exit statuses promised in kUsage.
constexpr int kFailed = 1;
constexpr int kBadRequest = 2;

constexpr char kUsage[] =
    "usage: tvlkeyctl OPERATION < request.json\n"
    "Runs the key-library function OPERATION with the members of the JSON object on standard\n"
    "input as its inputs and answers with one JSON object on standard output: its outputs, or\n"
    "{\"error\": reason}. An output that is not valid UTF-8 is answered as NAME_base64, the\n"
    "Base64 of its bytes, in place of NAME. Integers must fit a 32-bit signed int.\n"
    "Exit status: 0 success, 1 the function failed, 2 a bad request.\n";

// The library's messages, one line each, joined into one reason.
std::string reasonFrom(const std::string& operation, const std::string& diagnostics) {
    // Newlines become ';' and trailing separators are trimmed. For example, "bad salt\nchecksum
    // mismatch\n" with check_user_data gives "check_user_data failed: bad salt;checksum mismatch";
    // empty diagnostics give just "check_user_data failed".
    std::string reason = operation + " failed";
    std::string joined;
    for (char c : diagnostics) {
        if (c == '\n') c = ';';
        joined += c;
    }
    while (!joined.empty() && (joined.back() == ';' || joined.back() == ' '))
        joined.pop_back();
    if (!joined.empty()) reason += ": " + joined;
    return reason;
}

int answer(nlohmann::json body, int status) {
    // Every answer passes through here, errors included, so dump below never meets invalid UTF-8.
    tvlkeyctl::makeTextsSafe(body);
    std::cout << body.dump() << std::endl;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc != 2) {
        std::cerr << kUsage;
        return kBadRequest;
    }
    const std::string operation = argv[1];
    try {
        // All of stdin is read before parsing, so a truncated request fails as a JSON parse error.
        const std::string input{std::istreambuf_iterator<char>(std::cin),
                                std::istreambuf_iterator<char>()};
        const tvlkeyctl::Request request(nlohmann::json::parse(input));
        tvlkeyctl::Answer outputs;
        std::string diagnostics;
        {
            tvlkeyctl::DiagnosticsCapture capture;
            outputs = tvlkeyctl::runOperation(operation, request);
            diagnostics = capture.text();
        }
        // An empty Answer means the library returned nonzero, and the captured diagnostics become
        // the reason.
        if (!outputs) return answer({{"error", reasonFrom(operation, diagnostics)}}, kFailed);
        return answer(*outputs, 0);
    } catch (const nlohmann::json::exception& error) {
        std::cerr << "tvlkeyctl: malformed request: " << error.what() << std::endl;
        return answer({{"error", std::string("malformed request: ") + error.what()}}, kBadRequest);
    } catch (const tvlkeyctl::BadRequest& error) {
        std::cerr << "tvlkeyctl: " << error.what() << std::endl;
        return answer({{"error", error.what()}}, kBadRequest);
    } catch (const std::exception& error) {
        std::cerr << "tvlkeyctl: " << error.what() << std::endl;
        return answer({{"error", error.what()}}, kFailed);
    }
}
