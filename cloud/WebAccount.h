#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Cancellation.h"
#include "platform/HttpClient.h"
#include "platform/SecretStore.h"
#include "platform/SystemBrowser.h"
#include "platform/Task.h"

namespace Folionix {

// The web-account layer the sign-in talks to: identity providers, the
// accounts signed in through them, and their access tokens.
struct WebAccountProvider {
    std::string id;
    std::string authority;
};

struct WebAccount {
    std::string id;
    WebAccountProvider provider;
};

struct WebTokenRequest {
    WebAccountProvider provider;
    std::string scope;
};

enum class WebTokenRequestStatus { Success, UserCancel, AccountProviderNotAvailable, ProviderError };

struct WebTokenResponse {
    std::string token;
    WebAccount account;
};

struct WebTokenRequestResult {
    WebTokenRequestStatus status = WebTokenRequestStatus::ProviderError;
    std::vector<WebTokenResponse> responseData;
};

class IWebAccountManager {
public:
    virtual ~IWebAccountManager() = default;
    // None for a provider this manager does not know.
    virtual Task<std::optional<WebAccountProvider>> FindAccountProviderAsync(
        std::string providerId, std::optional<std::string> authority) = 0;
    // None when the account was signed out or is no longer known.
    virtual Task<std::optional<WebAccount>> FindAccountAsync(WebAccountProvider provider, std::string accountId) = 0;
    virtual Task<WebTokenRequestResult> GetTokenSilentlyAsync(WebTokenRequest request, WebAccount account) = 0;
    // The interactive request: the provider's own sign-in and consent. A
    // cancelled token ends it with UserCancel.
    virtual Task<WebTokenRequestResult> RequestTokenAsync(WebTokenRequest request, CancellationToken token) = 0;
    virtual Task<void> SignOutAsync(WebAccount account) = 0;
};

// The identity provider's addresses and the app's registration, read from
// the local settings each time a sign-in starts.
struct IdentitySettings {
    static constexpr std::string_view ProviderIdKey = "cloud_accountProviderId";
    static constexpr std::string_view IdentityBaseKey = "cloud_identityBase";
    static constexpr std::string_view ClientIdKey = "cloud_clientId";
    static constexpr std::string_view SignInTimeoutKey = "cloud_signInTimeoutSeconds";
    static constexpr std::string_view DefaultProviderId = "https://login.microsoft.com";
    static constexpr std::string_view DefaultIdentityBase = "https://login.microsoftonline.com/";
    static constexpr int64_t DefaultSignInTimeoutSeconds = 300;

    std::string providerId;
    std::string identityBase;  // ends with "/"
    std::string clientId;

    static IdentitySettings Read();
    // identityBase + authority + "/oauth2/v2.0/authorize" (and "/token").
    std::string AuthorizeEndpoint(const std::string& authority) const;
    std::string TokenEndpoint(const std::string& authority) const;
};

// True for https addresses, and for plain http to a loopback host (the
// test servers); anything else must not carry a token or a code.
bool IsAllowedServiceAddress(std::string_view url);

// The sign-in of a native app on Linux: the OAuth 2.0 authorization code
// flow with PKCE, the system browser and a loopback redirect. Access tokens
// are answered and not kept; a refresh token is kept in memory and, when
// the secret store keeps it, for the next run too. No token or code is ever
// written to a log, a message or a file.
//
// Thread-safe.
class OAuthWebAccountManager final : public IWebAccountManager {
public:
    OAuthWebAccountManager(std::shared_ptr<IHttpClient> http, std::shared_ptr<ISecretStore> secrets,
                           std::shared_ptr<ISystemBrowser> browser, std::shared_ptr<IScheduler> scheduler);

    Task<std::optional<WebAccountProvider>> FindAccountProviderAsync(std::string providerId,
                                                                     std::optional<std::string> authority) override;
    Task<std::optional<WebAccount>> FindAccountAsync(WebAccountProvider provider, std::string accountId) override;
    Task<WebTokenRequestResult> GetTokenSilentlyAsync(WebTokenRequest request, WebAccount account) override;
    Task<WebTokenRequestResult> RequestTokenAsync(WebTokenRequest request, CancellationToken token) override;
    Task<void> SignOutAsync(WebAccount account) override;

    // The process's manager over the default HTTP client, secret store and
    // browser; replaceable for tests.
    static std::shared_ptr<IWebAccountManager> Default();
    static std::shared_ptr<IWebAccountManager> SetDefault(std::shared_ptr<IWebAccountManager> manager);

private:
    struct TokenAnswer {
        std::string accessToken;
        std::optional<std::string> refreshToken;
    };
    // The token endpoint's answer to a form; none when it refused.
    Task<std::optional<TokenAnswer>> PostTokenFormAsync(std::string endpoint, std::string form);
    std::optional<std::string> RefreshTokenOf(const std::string& accountId);
    void KeepRefreshToken(const std::string& accountId, const std::string& refreshToken);
    void Forget(const std::string& accountId);

    std::shared_ptr<IHttpClient> http_;
    std::shared_ptr<ISecretStore> secrets_;
    std::shared_ptr<ISystemBrowser> browser_;
    std::shared_ptr<IScheduler> scheduler_;
    std::mutex mutex_;
    std::map<std::string, std::string> refreshTokens_;  // account id -> refresh token
};

}  // namespace Folionix
