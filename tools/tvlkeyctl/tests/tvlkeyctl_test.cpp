/*
 * Tests tvlkeyctl end to end as a child process. runTool writes the request into a scratch folder
 * and spawns the tool with stdin, stdout and stderr bound to files there. It waits for the tool
 * and returns the exit status and both outputs. succeed expects status 0 and parses the answer.
 * The tests cover each of the twelve operations in one account life cycle, bad requests exiting
 * with 2, non-UTF-8 unwrap output coming back as text_base64, and library failures answering with
 * a single error member.
 */
#include "tvl_b64.h"
#include "tvl_keygen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using nlohmann::json;

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;

    // Throws if the tool wrote anything but one JSON document.
    json answer() const { return json::parse(out); }
};

// A scratch folder for one run's input and output files, removed whatever happens.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/tvlkeyctl-test-XXXXXX";
        // mkdtemp fills in the XXXXXX of the pattern in place, so path_ copies the created
        // folder's name.
        path_ = mkdtemp(pattern);
    }
    // The folder and the files in it are removed when the object leaves scope, even if an
    // assertion ends the test early.
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ToolRun runTool(const std::string& operation, const std::string& input) {
    // The folder lives only for this call; both outputs are read into the result before it is
    // removed.
    ScratchDir scratch;
    std::ofstream(scratch.file("in")) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, scratch.file("in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, scratch.file("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, scratch.file("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = TVLKEYCTL_PATH;
    std::vector<char*> argv{program.data()};
    std::string argument = operation;
    // An empty operation adds no argument, so the tool sees argc 1 and must answer with usage and
    // status 2.
    if (!operation.empty()) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A run ended by a signal reports 128 plus its number, so it cannot pass for a tool exit
        // status; a failed spawn leaves -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = contentsOf(scratch.file("out"));
    run.err = contentsOf(scratch.file("err"));
    return run;
}

json succeed(const std::string& operation, const json& request) {
    const ToolRun run = runTool(operation, request.dump());
    EXPECT_EQ(run.status, 0) << operation << ": " << run.out << run.err;
    // Returns an empty object on failure so later indexing does not also fail on unparsable
    // output; the EXPECT above has already recorded the failure.
    return run.status == 0 ? run.answer() : json::object();
}

const std::string kSalt = "dHdlbnR5IGJ5dGVzIG9mIHNhbHQ=";  // 20 bytes

// Builds the five members AccountData reads from an account generated earlier.
json accountRequest(const json& account, const std::string& password) {
    return {{"password", password},
            {"key_salt", kSalt},
            {"key_blob", account["key_blob"]},
            {"wrapped_ak", account["wrapped_ak"]},
            {"wrapped_pk", account["wrapped_pk"]}};
}

TEST(Tvlkeyctl, RunsTheAccountLifeCycle) {
    const json account = succeed("generate_user_data",
                                 {{"user_id", "hank-3"}, {"password", "pw"}, {"key_salt", kSalt}});
    ASSERT_TRUE(account.contains("certificate"));
    EXPECT_EQ(account["wrapped_ak"].get<std::string>().size(), 72u);

    EXPECT_EQ(succeed("check_user_data", accountRequest(account, "pw")), json::object());
    const ToolRun wrong = runTool("check_user_data", accountRequest(account, "other").dump());
    // A wrong password is a library failure (status 1). Its reason carries the diagnostic that the
    // library printed, which the capture kept off stdout.
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.answer()["error"].get<std::string>().find("checksum mismatch"),
              std::string::npos)
        << "the library's diagnostic explains the failure, on the answer only";

    const std::string kek = succeed("get_kek", accountRequest(account, "pw"))["kek"];
    EXPECT_EQ(kek.size(), 64u);
    const json shek = succeed("get_shek", accountRequest(account, "pw"));
    EXPECT_EQ(shek["shek_id"], account["shek_id"]);
    EXPECT_EQ(shek["shek"].get<std::string>().size(), 64u);

    const json updated = succeed("update_shek", accountRequest(account, "pw"));
    // Only key_blob changes with the new share key, and the KEK read through it must stay the
    // same.
    json rotated = account;
    rotated["key_blob"] = updated["key_blob"];
    EXPECT_NE(updated["shek_id"], account["shek_id"]);
    EXPECT_EQ(succeed("get_kek", accountRequest(rotated, "pw"))["kek"], kek);

    const std::string text(72, 'k');
    const json wrapped =
        succeed("wrap_dek", {{"certificate", account["certificate"]}, {"text", text}});
    json unwrapRequest = accountRequest(account, "pw");
    unwrapRequest["wrapped"] = wrapped["wrapped"];
    EXPECT_EQ(succeed("unwrap_dek", unwrapRequest)["text"], text);
    // Unlike the 72-byte text above, a 245-byte text must be refused by wrap_dek with status 1.
    const ToolRun tooLong = runTool(
        "wrap_dek",
        json{{"certificate", account["certificate"]}, {"text", std::string(245, 'k')}}.dump());
    EXPECT_EQ(tooLong.status, 1);

    const std::string code = succeed("gen_random_string", {{"length", 25}})["text"];
    // The requested length counts the terminating NUL, so 25 gives 24 characters.
    EXPECT_EQ(code.size(), 24u);
    json recoveryRequest = accountRequest(account, "pw");
    recoveryRequest["recovery_code"] = code;
    const json recovery = succeed("wrap_pk_for_recovery", recoveryRequest);
    EXPECT_EQ(succeed("get_recovery_key_id", {{"recovery_code", code}})["key_id"],
              recovery["key_id"]);

    json resetRequest = accountRequest(account, "pw");
    resetRequest["reset_key"] = "c2VydmljZSByZXNldCBrZXk=";
    const json resetPk = succeed("generate_reset_pk", resetRequest);
    // The reset needs only the new password, the salt, the reset key and reset_pk. Its new wrapped
    // keys, with the old key_blob, must open the same KEK under the new password.
    const json reset = succeed("reset_user_data", {{"password", "new pw"},
                                                   {"key_salt", kSalt},
                                                   {"reset_key", resetRequest["reset_key"]},
                                                   {"reset_pk", resetPk["reset_pk"]}});
    json afterReset = account;
    afterReset["wrapped_ak"] = reset["wrapped_ak"];
    afterReset["wrapped_pk"] = reset["wrapped_pk"];
    EXPECT_EQ(succeed("get_kek", accountRequest(afterReset, "new pw"))["kek"], kek);
}

TEST(Tvlkeyctl, BadRequestsExitWithStatusTwo) {
    // Cases cover truncated JSON, a non-object body, missing members, wrong JSON types, a
    // non-integral number, values over the length cap or outside int, an unknown operation and no
    // operation at all.
    const std::pair<std::string, std::string> cases[] = {
        {"get_recovery_key_id", "{\"recovery_code\": "},
        {"get_recovery_key_id", "[\"ABC\"]"},
        {"get_recovery_key_id", "{}"},
        {"get_recovery_key_id", "{\"recovery_code\": 17}"},
        {"gen_random_string", "{\"length\": \"25\"}"},
        {"gen_random_string", "{\"length\": 1e12}"},
        {"gen_random_string", "{\"length\": 100000000}"},
        {"gen_random_string", "{\"length\": 18446744073709551615}"},
        {"gen_random_string", "{\"length\": 4294967321}"},
        {"gen_random_string", "{\"length\": -9223372036854775808}"},
        {"check_user_data", "{\"password\": \"pw\"}"},
        {"no_such_operation", "{}"},
        {"", "{}"},
    };
    for (const auto& [operation, input] : cases) {
        SCOPED_TRACE(operation + " " + input);
        const ToolRun run = runTool(operation, input);
        EXPECT_EQ(run.status, 2);
        // Each bad request also writes a reason, or the usage text, to stderr.
        EXPECT_FALSE(run.err.empty());
    }
}

TEST(Tvlkeyctl, UnwrappedTextThatIsNotUtf8IsAnsweredAsBase64) {
    const json account = succeed("generate_user_data",
                                 {{"user_id", "ida-5"}, {"password", "pw"}, {"key_salt", kSalt}});
    // Another user chooses the wrapped text; the tool only carries it.
    const std::string text = "\xff\xfe share key \xc3\x28";
    // wrap_dek is called directly, so the non-UTF-8 bytes never have to pass through a JSON
    // request.
    char* wrapped = nullptr;
    ASSERT_EQ(wrap_dek(account["certificate"].get<std::string>().c_str(), text.c_str(), &wrapped),
              0);
    json request = accountRequest(account, "pw");
    request["wrapped"] = wrapped;
    free(wrapped);

    const json answer = succeed("unwrap_dek", request);
    EXPECT_FALSE(answer.contains("text"));
    const std::string encoded = answer["text_base64"];
    unsigned char* decoded = nullptr;
    const int length = base64_decode(encoded.c_str(), static_cast<int>(encoded.size()), &decoded);
    // Clamping to 0 keeps a failed decode's negative length from building the string.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), std::max(length, 0)), text);
    free(decoded);

    // --help needs no request and is answered on stdout with status 0.
    const ToolRun help = runTool("--help", "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("NAME_base64"), std::string::npos);
}

TEST(Tvlkeyctl, FailuresAnswerWithOneErrorObject) {
    const std::pair<std::string, json> cases[] = {
        {"check_user_data",
         {{"password", "pw"},
          {"key_salt", "@@"},
          {"key_blob", "x"},
          {"wrapped_ak", "AAAA"},
          {"wrapped_pk", ""}}},
        {"wrap_dek", {{"certificate", "not a certificate"}, {"text", "t"}}},
        {"gen_random_string", {{"length", 0}}},
    };
    for (const auto& [operation, request] : cases) {
        SCOPED_TRACE(operation);
        const ToolRun run = runTool(operation, request.dump());
        EXPECT_EQ(run.status, 1);
        const json answer = run.answer();
        // A single member means the failure answer carries no partial outputs next to "error".
        EXPECT_EQ(answer.size(), 1u);
        // The prefix comes from reasonFrom, whatever the library printed.
        EXPECT_TRUE(answer["error"].get<std::string>().starts_with(operation + " failed"));
    }
}

}  // namespace
