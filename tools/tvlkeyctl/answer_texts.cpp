/*
 * Implements makeTextsSafe. It tests each string member of an answer object by asking the JSON
 * writer to serialise it. Every member the writer rejects is moved to NAME_base64 as Base64. Names
 * are collected in one pass and replaced in a second, because erasing members during the items()
 * walk would break that walk.
 */
#include "answer_texts.h"

#include "tvl_b64.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tvlkeyctl {
namespace {

// Valid exactly when the JSON writer itself accepts it.
bool isUtf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

std::string base64Of(const std::string& bytes) {
    char* text = nullptr;
    // A zero return is handled as a failure and reported as bad_alloc; otherwise the text is
    // malloc-allocated and is freed right after the copy.
    if (base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()), &text) == 0)
        throw std::bad_alloc();
    std::string result(text);
    free(text);
    return result;
}

}  // namespace

void makeTextsSafe(nlohmann::json& answer) {
    if (!answer.is_object()) return;
    std::vector<std::string> unsafe;
    for (const auto& [name, value] : answer.items())
        if (value.is_string() && !isUtf8(value.get_ref<const std::string&>()))
            unsafe.push_back(name);
    for (const std::string& name : unsafe) {
        answer[name + "_base64"] = base64Of(answer[name].get_ref<const std::string&>());
        answer.erase(name);
    }
}

}  // namespace tvlkeyctl
