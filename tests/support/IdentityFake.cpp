/*
 * Plays both ends of an OAuth authorization code sign-in with PKCE: an identity provider on a
 * local server, and a browser that fetches the sign-in URL. An approved authorization request
 * stores its challenge and redirect address under a new code and redirects with it; the token
 * request must then match both to get an access and a refresh token. Each refresh token is
 * exchanged once for a new pair. Handlers and the test's setters share one mutex, so answers can
 * be changed while the server runs.
 */
#include "tests/support/IdentityFake.h"

#include <openssl/evp.h>

#include <array>

#include "foundation/Base64.h"
#include "platform/HttpClient.h"

namespace Folionix::Testing {

namespace {

// Base64url without padding, as PKCE compares it: the 32 digest bytes give 44 Base64 characters
// ending in one "=", so 43 remain.
std::string S256(const std::string& verifier) {
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string text = Base64Encode(std::span<const uint8_t>(digest.data(), length));
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

void OAuthError(httplib::Response& response, int status, const std::string& error) {
    response.status = status;
    response.set_content("{\"error\":\"" + error + "\",\"error_description\":\"refused by the fake\"}",
                         "application/json");
}

}  // namespace

// Both authorities lead to the same handlers and state, so a code obtained under /consumers can be
// redeemed under /common. The handlers capture this, which ties them to the object's address.
IdentityFake::IdentityFake(std::string clientId) : clientId_(std::move(clientId)) {
    for (const char* authority : {"consumers", "common"}) {
        const std::string prefix = std::string("/") + authority + "/oauth2/v2.0/";
        server_.On("GET", prefix + "authorize",
                   [this](const httplib::Request& request, httplib::Response& response) { Authorize(request, response); });
        server_.On("POST", prefix + "token",
                   [this](const httplib::Request& request, httplib::Response& response) { Token(request, response); });
    }
}

void IdentityFake::SetUserAnswer(UserAnswer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

// Marks only the tokens issued so far; a later code exchange still yields a working refresh token.
// Access tokens are left as they are.
void IdentityFake::RevokeRefreshTokens() {
    std::lock_guard lock(mutex_);
    for (auto& [token, good] : refreshTokens_) good = false;
}

// Holds for every token request until set back to 0.
void IdentityFake::FailTokenEndpoint(int status) {
    std::lock_guard lock(mutex_);
    failStatus_ = status;
}

std::vector<std::string> IdentityFake::AccessTokens() const {
    std::lock_guard lock(mutex_);
    return accessTokens_;
}

std::string IdentityFake::LastAccessToken() const {
    std::lock_guard lock(mutex_);
    return accessTokens_.empty() ? std::string() : accessTokens_.back();
}

// Counts refused requests too; a grant type not yet seen gives 0.
int IdentityFake::TokenRequests(const std::string& grantType) const {
    std::lock_guard lock(mutex_);
    auto found = tokenRequests_.find(grantType);
    return found == tokenRequests_.end() ? 0 : found->second;
}

void IdentityFake::Authorize(const httplib::Request& request, httplib::Response& response) {
    const std::string redirectUri = request.get_param_value("redirect_uri");
    const std::string state = request.get_param_value("state");
    if (request.get_param_value("client_id") != clientId_ || request.get_param_value("response_type") != "code" ||
        request.get_param_value("code_challenge_method") != "S256" ||
        request.get_param_value("code_challenge").empty() || redirectUri.rfind("http://127.0.0.1:", 0) != 0) {
        response.status = 400;
        response.set_content("bad authorization request", "text/plain");
        return;
    }
    std::lock_guard lock(mutex_);
    switch (answer_) {
        // Leaves a page and no redirect, so the client's redirect address is not called.
        case UserAnswer::NoAnswer:
            response.set_content("<html><body>Sign in</body></html>", "text/html");
            return;
        case UserAnswer::Deny:
            response.set_redirect(redirectUri + "?error=access_denied&state=" + state);
            return;
        case UserAnswer::Approve:
            break;
    }
    const std::string code = "code-" + std::to_string(++counter_);
    codes_[code] = {request.get_param_value("code_challenge"), redirectUri};
    response.set_redirect(redirectUri + "?code=" + code + "&state=" + state);
}

void IdentityFake::Token(const httplib::Request& request, httplib::Response& response) {
    const std::string grant = request.get_param_value("grant_type");
    std::lock_guard lock(mutex_);
    ++tokenRequests_[grant];
    if (failStatus_ != 0) return OAuthError(response, failStatus_, "temporarily_unavailable");
    if (request.get_param_value("client_id") != clientId_) return OAuthError(response, 400, "invalid_client");
    if (grant == "authorization_code") {
        auto found = codes_.find(request.get_param_value("code"));
        if (found == codes_.end()) return OAuthError(response, 400, "invalid_grant");
        // Copied because the erase invalidates the iterator. Erasing before the checks means a
        // wrong verifier or redirect address uses up the code as well.
        PendingCode pending = found->second;
        codes_.erase(found);  // a code is good once
        if (pending.redirectUri != request.get_param_value("redirect_uri") ||
            pending.challenge != S256(request.get_param_value("code_verifier")))
            return OAuthError(response, 400, "invalid_grant");
        return IssueTokens(response);
    }
    if (grant == "refresh_token") {
        auto found = refreshTokens_.find(request.get_param_value("refresh_token"));
        if (found == refreshTokens_.end() || !found->second) return OAuthError(response, 400, "invalid_grant");
        // Rotation: the entry stays but is spent, so presenting it again gives "invalid_grant".
        found->second = false;
        return IssueTokens(response);
    }
    OAuthError(response, 400, "unsupported_grant_type");
}

// Called with the mutex held by Token, so it must not lock it again. The counter is shared with
// the codes: after code-1 come access-2 and refresh-2, and refreshing gives access-3 and
// refresh-3.
void IdentityFake::IssueTokens(httplib::Response& response) {
    const int n = ++counter_;
    const std::string access = "access-" + std::to_string(n);
    const std::string refresh = "refresh-" + std::to_string(n);
    accessTokens_.push_back(access);
    refreshTokens_[refresh] = true;
    response.set_content("{\"token_type\":\"Bearer\",\"scope\":\"Files.ReadWrite\",\"expires_in\":3600,"
                         "\"access_token\":\"" + access + "\",\"refresh_token\":\"" + refresh + "\"}",
                         "application/json");
}

// Records the URL even when idle, but then sends nothing and keeps the last status. The lock is
// released during the request, so the other methods don't wait for the answer.
void ScriptedBrowser::Open(const std::string& url) {
    bool idle;
    {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        idle = idle_;
    }
    if (idle) return;
    HttpResponse response = HttpClient::Send(HttpRequest(HttpMethod::Get, url));
    std::lock_guard lock(mutex_);
    lastStatus_ = response.statusCode;
}

void ScriptedBrowser::SetIdle(bool idle) {
    std::lock_guard lock(mutex_);
    idle_ = idle;
}

std::vector<std::string> ScriptedBrowser::Opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

int ScriptedBrowser::LastStatus() const {
    std::lock_guard lock(mutex_);
    return lastStatus_;
}

}  // namespace Folionix::Testing
