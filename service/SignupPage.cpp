/*
 * Serves a sign-up form as an HTML page and creates an account from the form's submission. The
 * form posts email, first_name and password to /users. createAccount reads them as text and hands
 * them to the account store. If the store throws an ApiError, the same form is shown again with
 * the error message, under the error's own status. Otherwise the answer is a confirmation page
 * with status 201. Text that comes from the request or an error is passed through escapeHtml
 * before it enters markup.
 */
#include "SignupPage.h"

#include "ApiError.h"

#include <string_view>

namespace tolvarin::service {

namespace {

// Replaces, one character at a time, the five characters that are special in HTML text and quoted
// attributes. For example "a<b" becomes "a&lt;b". Every other byte, including multibyte UTF-8, is
// copied unchanged, and empty input gives an empty result.
std::string escapeHtml(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Both title and body are inserted as given, and the title appears twice, in the tab title and in
// the heading. Callers must escape any user text before passing it here.
std::string page(std::string_view title, std::string_view body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
           "</title></head>\n<body>\n<h1>" + std::string(title) + "</h1>\n" + std::string(body) +
           "\n</body></html>\n";
}

std::string form(std::string_view message) {
    // An empty message leaves out the error paragraph; the GET route relies on this to show a
    // blank form.
    std::string notice =
        message.empty() ? "" : "<p class=\"error\">" + escapeHtml(message) + "</p>\n";
    return page(
        "Create a Tolvarin account",
        notice +
            "<form method=\"post\" action=\"/users\">\n"
            "<p><label>E-mail <input type=\"email\" name=\"email\" required></label></p>\n"
            "<p><label>First name <input type=\"text\" name=\"first_name\" required></label></p>\n"
            "<p><label>Password <input type=\"password\" name=\"password\" required></label></p>\n"
            "<p><button type=\"submit\">Create account</button></p>\n"
            "</form>");
}

std::string field(const nlohmann::json& parameters, const char* name) {
    // A missing member, and any member that is not a string (number, array, null), becomes an
    // empty string. createUser then sees "" instead of a JSON type exception being raised.
    auto value = parameters.value(name, nlohmann::json());
    return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

void SignupPage::addRoutes(ApiRouter& router) {
    // Both routes need no session, since the visitor has no account yet.
    router.add("GET", "/users/new", ApiRouter::Access::anyone,
               [](const ApiRequest&, const auto&) { return ApiResponse::html(form("")); });
    router.add("POST", "/users", ApiRouter::Access::anyone,
               [this](const ApiRequest& request, const auto&) { return createAccount(request); });
}

ApiResponse SignupPage::createAccount(const ApiRequest& request) {
    // The email is read outside the try because the success page also needs it.
    std::string email = field(request.parameters, "email");
    try {
        SecureBuffer password(field(request.parameters, "password"));
        accounts_.createUser(email, field(request.parameters, "first_name"), password);
    } catch (const ApiError& error) {
        // The error text is escaped by form(). The reply keeps the error's status rather than 200,
        // so a failed sign-up is not reported as a success. The fields are not refilled.
        return ApiResponse::html(form(error.what()), error.status());
    }
    // The email came from the request, so it is escaped before going into the page.
    return ApiResponse::html(
        page("Account created",
             "<p>The account " + escapeHtml(email) + " is ready. Sign in with it in Tolvarin.</p>"),
        201);
}

}  // namespace tolvarin::service
