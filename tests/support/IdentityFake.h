#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemBrowser.h"
#include "tests/support/LoopbackServer.h"

namespace Folionix::Testing {

// The identity provider's two endpoints of the authorization code flow
// with PKCE, on 127.0.0.1: "<base><authority>/oauth2/v2.0/authorize" and
// ".../token". The authorization endpoint answers what a user would do
// (approve, deny, or nothing at all); the token endpoint checks the client
// id, the code's verifier and redirect address, and turns refresh tokens
// over as the real one does (each refresh token is good once).
//
// Thread-safe.
class IdentityFake {
public:
    enum class UserAnswer { Approve, Deny, NoAnswer };

    explicit IdentityFake(std::string clientId = "test-client");

    // The base to store as the identity base setting ("http://127.0.0.1:P/").
    std::string Base() const { return server_.Url("/"); }
    const std::string& ClientId() const { return clientId_; }
    LoopbackServer& Server() { return server_; }

    void SetUserAnswer(UserAnswer answer);
    // Refuses every refresh token issued so far (the user revoked the app).
    void RevokeRefreshTokens();
    // The token endpoint answers this status (0: normal service again).
    void FailTokenEndpoint(int status);

    // Access tokens issued so far, oldest first.
    std::vector<std::string> AccessTokens() const;
    std::string LastAccessToken() const;
    // Token requests by grant type ("authorization_code", "refresh_token").
    int TokenRequests(const std::string& grantType) const;

private:
    struct PendingCode {
        std::string challenge;
        std::string redirectUri;
    };
    void Authorize(const httplib::Request& request, httplib::Response& response);
    void Token(const httplib::Request& request, httplib::Response& response);
    void IssueTokens(httplib::Response& response);

    std::string clientId_;
    LoopbackServer server_;
    mutable std::mutex mutex_;
    UserAnswer answer_ = UserAnswer::Approve;
    int failStatus_ = 0;
    int counter_ = 0;
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, bool> refreshTokens_;  // token -> still good
    std::vector<std::string> accessTokens_;
    std::map<std::string, int> tokenRequests_;
};

// The user's browser in tests: records every address it is asked to open
// and, unless told to stay idle, loads it as a browser would, redirects
// included (which brings the identity fake's answer to the sign-in's
// loopback listener).
class ScriptedBrowser final : public ISystemBrowser {
public:
    void Open(const std::string& url) override;
    void SetIdle(bool idle);
    std::vector<std::string> Opened() const;
    // The status of the last page loaded (the loopback listener's answer).
    int LastStatus() const;

private:
    mutable std::mutex mutex_;
    bool idle_ = false;
    int lastStatus_ = 0;
    std::vector<std::string> opened_;
};

}  // namespace Folionix::Testing
