/*
 * Provides web accounts by the OAuth authorization-code flow with PKCE. RequestTokenAsync sends
 * the user to the browser, waits for the redirect on a loopback listener and trades the code for
 * tokens; GetTokenSilentlyAsync trades a kept refresh token instead. Both post through
 * PostTokenFormAsync, where an empty answer means a refused grant and other failures throw.
 * Refresh tokens are kept under the account's id in a map guarded by mutex_ and in the secret
 * store, and an account counts as existing while its refresh token can be found.
 */
#include "cloud/WebAccount.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "cloud/GraphRequest.h"
#include "cloud/LibraryException.h"
#include "foundation/Base64.h"
#include "foundation/JsonParser.h"
#include "foundation/Settings.h"
#include "platform/AppEnvironment.h"
#include "platform/LoopbackRedirect.h"

namespace Folionix {

namespace {

// Followed by the account id, this is the key in the secret store. With another prefix the tokens
// stored so far would not be found, and users would have to sign in again.
constexpr std::string_view kRefreshTokenKeyPrefix = "cloud-refresh-token:";

// Gives the URL-safe form without padding that PKCE requires: the bytes FB FF encode to "+/8=" and
// come out as "-_8".
std::string Base64Url(std::span<const uint8_t> bytes) {
    std::string text = Base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return text;
}

std::string RandomText(size_t byteCount) {
    // The count is in bytes, not characters: 32 bytes become 43 characters, the shortest verifier
    // PKCE allows, and 16 become 22.
    std::vector<uint8_t> bytes(byteCount);
    // RAND_bytes answers 1 only on success; with any other answer the buffer must not be used as a
    // secret.
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw std::runtime_error("No random numbers for the sign-in");
    return Base64Url(bytes);
}

std::string CodeChallenge(const std::string& verifier) {
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("The sign-in's code challenge could not be made");
    // The array has room for the largest digest, but SHA-256 fills 32 bytes, so only that length
    // is encoded, giving 43 characters.
    return Base64Url(std::span<const uint8_t>(digest.data(), length));
}

// The "error" member of an OAuth error answer; empty when the body is no
// such answer.
std::string OAuthErrorCode(const std::string& body) {
    // A body that cannot be parsed, such as a proxy's HTML page, gives the empty code, so the
    // caller does not mistake it for a refused grant.
    try {
        JsonParser parser(body);
        std::string code;
        if (parser.ReadObjectStart()) {
            do {
                std::optional<std::string> key = parser.ReadKey();
                if (key == "error")
                    code = parser.ReadString().value_or("");
                else
                    parser.SkipValue();
            } while (parser.ReadNextMember());
        }
        parser.Expect('}');
        return code;
    } catch (const std::exception&) {
        return std::string();
    }
}

std::string WithSlash(std::string text) {
    // The endpoints append the authority directly to the base, so the slash has to be there. Text
    // that already ends in one is unchanged.
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

}  // namespace

bool IsAllowedServiceAddress(std::string_view url) {
    // The same rule as for the drive's address: these carry codes and tokens.
    try {
        // The check reports a refusal by throwing; here that becomes a plain false.
        GraphSession::CheckBaseAddress(url);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

IdentitySettings IdentitySettings::Read() {
    // Each operation reads the settings anew, so a changed client id or address takes effect at
    // the next one.
    IdentitySettings settings;
    settings.providerId = Settings::GetString(ProviderIdKey, DefaultProviderId);
    settings.identityBase = WithSlash(Settings::GetString(IdentityBaseKey, DefaultIdentityBase));
    settings.clientId = Settings::GetString(ClientIdKey, "");
    return settings;
}

std::string IdentitySettings::AuthorizeEndpoint(const std::string& authority) const {
    // With the authority "consumers" the base is followed by "consumers/oauth2/v2.0/authorize".
    return identityBase + authority + "/oauth2/v2.0/authorize";
}

std::string IdentitySettings::TokenEndpoint(const std::string& authority) const {
    return identityBase + authority + "/oauth2/v2.0/token";
}

// Each argument may be null; the process's default is then looked up at the moment of use.
OAuthWebAccountManager::OAuthWebAccountManager(std::shared_ptr<IHttpClient> http,
                                               std::shared_ptr<ISecretStore> secrets,
                                               std::shared_ptr<ISystemBrowser> browser,
                                               std::shared_ptr<IScheduler> scheduler)
    : http_(std::move(http)), secrets_(std::move(secrets)), browser_(std::move(browser)), scheduler_(std::move(scheduler)) {}

Task<std::optional<WebAccountProvider>> OAuthWebAccountManager::FindAccountProviderAsync(
    std::string providerId, std::optional<std::string> authority) {
    IdentitySettings settings = IdentitySettings::Read();
    // Only the provider named in the settings is known. An account remembered under another
    // provider id is therefore not found.
    if (providerId != settings.providerId) co_return std::nullopt;
    co_return WebAccountProvider{std::move(providerId), authority.value_or("consumers")};
}

Task<std::optional<WebAccount>> OAuthWebAccountManager::FindAccountAsync(WebAccountProvider provider,
                                                                         std::string accountId) {
    // Decided from the kept refresh token alone, without asking the service; a token the service
    // has revoked is noticed only when it is used.
    if (accountId.empty() || !RefreshTokenOf(accountId)) co_return std::nullopt;
    co_return WebAccount{std::move(accountId), std::move(provider)};
}

std::optional<std::string> OAuthWebAccountManager::RefreshTokenOf(const std::string& accountId) {
    {
        std::lock_guard lock(mutex_);
        auto found = refreshTokens_.find(accountId);
        // The map answers first, so the secret store is asked only for an account not yet seen in
        // this run. The lock is released before that lookup.
        if (found != refreshTokens_.end()) return found->second;
    }
    auto secrets = secrets_ ? secrets_ : SecretStore::Default();
    std::optional<std::string> kept = secrets->Lookup(std::string(kRefreshTokenKeyPrefix) + accountId);
    if (kept && !kept->empty()) {
        std::lock_guard lock(mutex_);
        // emplace leaves an existing entry alone, so a newer token put there by KeepRefreshToken
        // during the lookup is not replaced by this older one.
        refreshTokens_.emplace(accountId, *kept);
        return kept;
    }
    return std::nullopt;
}

void OAuthWebAccountManager::KeepRefreshToken(const std::string& accountId, const std::string& refreshToken) {
    {
        std::lock_guard lock(mutex_);
        // Replaces the earlier token, as the service may issue a new one at each refresh. This
        // copy serves the rest of the run even when the store keeps nothing.
        refreshTokens_[accountId] = refreshToken;
    }
    // Without a Secret Service the token is not kept at all: the next run
    // asks the user to sign in again.
    auto secrets = secrets_ ? secrets_ : SecretStore::Default();
    (void)secrets->Store(std::string(kRefreshTokenKeyPrefix) + accountId, refreshToken);
}

void OAuthWebAccountManager::Forget(const std::string& accountId) {
    {
        std::lock_guard lock(mutex_);
        // Both copies have to go: if the stored one remained, RefreshTokenOf would find it and put
        // it back in the map.
        refreshTokens_.erase(accountId);
    }
    auto secrets = secrets_ ? secrets_ : SecretStore::Default();
    secrets->Remove(std::string(kRefreshTokenKeyPrefix) + accountId);
}

Task<std::optional<OAuthWebAccountManager::TokenAnswer>> OAuthWebAccountManager::PostTokenFormAsync(
    std::string endpoint, std::string form) {
    // Checked before the request is built, because the form carries a code or a refresh token.
    if (!IsAllowedServiceAddress(endpoint))
        throw std::runtime_error("The sign-in's token address must use https");
    HttpRequest request(HttpMethod::Post, endpoint);
    request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.Set("Accept", "application/json");
    request.SetBody(form);
    auto http = http_ ? http_ : HttpClient::Default();
    Task<HttpResponse> sent = http->SendAsync(std::move(request));
    HttpResponse response = co_await sent;
    const std::string body = response.BodyText();  // the parser reads it in place
    if (!response.IsSuccessStatusCode()) {
        // Only a refused grant is an answer: the code or refresh token is
        // no good, and the user must sign in again. Anything else (a busy
        // or failing service, a proxy's page, a wrong registration) says
        // nothing about the account: the operation fails and the next
        // sign-in tries again. The body may quote what was sent, so none
        // of it is passed on.
        if (OAuthErrorCode(body) == "invalid_grant") co_return std::nullopt;
        throw LibraryException("The sign-in service did not give a token (HTTP " +
                               std::to_string(response.statusCode) + ")");
    }
    // The refresh token stays unset when the service sends none, which tells the callers to leave
    // the one they have. Other members are skipped.
    TokenAnswer answer;
    JsonParser parser(body);
    if (parser.ReadObjectStart()) {
        do {
            std::optional<std::string> key = parser.ReadKey();
            if (key == "access_token") {
                answer.accessToken = parser.ReadString().value_or("");
            } else if (key == "refresh_token") {
                answer.refreshToken = parser.ReadString();
            } else {
                parser.SkipValue();
            }
        } while (parser.ReadNextMember());
    }
    parser.Expect('}');
    // A success status alone is not enough: without an access token the operation fails like a
    // faulty service, not like a refused grant.
    if (answer.accessToken.empty()) throw LibraryException("The sign-in service answered without a token");
    co_return answer;
}

Task<WebTokenRequestResult> OAuthWebAccountManager::GetTokenSilentlyAsync(WebTokenRequest request,
                                                                          WebAccount account) {
    WebTokenRequestResult result;
    std::optional<std::string> refreshToken = RefreshTokenOf(account.id);
    if (!refreshToken) {
        // With no refresh token only the user can help, so this ends before any request is sent.
        result.status = WebTokenRequestStatus::UserCancel;
        co_return result;
    }
    IdentitySettings settings = IdentitySettings::Read();
    // Each value is escaped: the scope holds a space, and a token may hold characters that have a
    // meaning in a form.
    std::string form = "grant_type=refresh_token&client_id=" + EscapeUriData(settings.clientId) +
                       "&scope=" + EscapeUriData(request.scope) + "&refresh_token=" + EscapeUriData(*refreshToken);
    Task<std::optional<TokenAnswer>> posted =
        PostTokenFormAsync(settings.TokenEndpoint(account.provider.authority), std::move(form));
    // An exception from the post passes through here and leaves the refresh token in place, so a
    // service that is briefly down does not cost the user the account.
    std::optional<TokenAnswer> answer = co_await posted;
    if (!answer) {
        // A refused refresh token stays refused: the account is gone until
        // the user signs in again.
        Forget(account.id);
        result.status = WebTokenRequestStatus::ProviderError;
        co_return result;
    }
    // When no new refresh token came, the old one stays in use.
    if (answer->refreshToken) KeepRefreshToken(account.id, *answer->refreshToken);
    result.status = WebTokenRequestStatus::Success;
    // The account is moved only here, after its id has served as the key above.
    result.responseData.push_back({std::move(answer->accessToken), std::move(account)});
    co_return result;
}

Task<WebTokenRequestResult> OAuthWebAccountManager::RequestTokenAsync(WebTokenRequest request,
                                                                      CancellationToken token) {
    WebTokenRequestResult result;
    IdentitySettings settings = IdentitySettings::Read();
    // Checked before the listener and the browser are started, so a missing setting shows the user
    // no page that cannot work.
    if (settings.clientId.empty()) throw std::runtime_error("No client id is set for the cloud sign-in");
    const std::string authorize = settings.AuthorizeEndpoint(request.provider.authority);
    if (!IsAllowedServiceAddress(authorize)) throw std::runtime_error("The sign-in address must use https");

    auto scheduler = scheduler_ ? scheduler_ : AppEnvironment::Current().SchedulerPtr();
    // Made before the address is put together, because its redirect URI is part of that address.
    LoopbackRedirectListener listener(scheduler);
    const std::string redirectUri = listener.RedirectUri();
    // The verifier stays in this coroutine and only its hash goes through the browser. Sending it
    // with the code later proves that both requests come from the same client.
    const std::string verifier = RandomText(32);
    // Sent with the address and given to the listener, so that a redirect can be matched to this
    // sign-in.
    const std::string state = RandomText(16);
    const std::string url = authorize + "?client_id=" + EscapeUriData(settings.clientId) +
                            "&response_type=code&redirect_uri=" + EscapeUriData(redirectUri) +
                            "&response_mode=query&scope=" + EscapeUriData(request.scope) + "&state=" + EscapeUriData(state) +
                            "&code_challenge=" + EscapeUriData(CodeChallenge(verifier)) + "&code_challenge_method=S256";
    // The wait is set up before the browser opens, so that a redirect coming back at once finds it
    // in place.
    Task<LoopbackRedirectListener::Parameters> answered = listener.WaitAsync(state, token);
    auto browser = browser_ ? browser_ : SystemBrowser::Default();
    browser->Open(url);

    LoopbackRedirectListener::Parameters parameters;
    try {
        // Only a cancellation becomes a status; another failure of the listener reaches the caller
        // as an exception.
        parameters = co_await answered;
    } catch (const OperationCanceledException&) {
        result.status = WebTokenRequestStatus::UserCancel;
        co_return result;
    }
    auto code = parameters.find("code");
    if (code == parameters.end() || code->second.empty()) {
        auto error = parameters.find("error");
        // "access_denied" means the user declined and counts as a cancel. Any other error, or a
        // redirect with neither code nor error, is the provider's failure.
        result.status = error != parameters.end() && error->second == "access_denied"
                            ? WebTokenRequestStatus::UserCancel
                            : WebTokenRequestStatus::ProviderError;
        co_return result;
    }
    // OAuth requires the redirect URI to be the same as in the authorize address, so the same
    // string is used for both.
    std::string form = "grant_type=authorization_code&client_id=" + EscapeUriData(settings.clientId) +
                       "&scope=" + EscapeUriData(request.scope) + "&code=" + EscapeUriData(code->second) +
                       "&redirect_uri=" + EscapeUriData(redirectUri) + "&code_verifier=" + EscapeUriData(verifier);
    Task<std::optional<TokenAnswer>> posted =
        PostTokenFormAsync(settings.TokenEndpoint(request.provider.authority), std::move(form));
    std::optional<TokenAnswer> answer = co_await posted;
    if (!answer) {
        result.status = WebTokenRequestStatus::ProviderError;
        co_return result;
    }
    // The id is made here and does not come from the service: 22 random characters that name the
    // refresh token in the map and the store.
    WebAccount account{RandomText(16), request.provider};
    // If no refresh token came, the access token still works for now, but FindAccountAsync will
    // not find this account later.
    if (answer->refreshToken) KeepRefreshToken(account.id, *answer->refreshToken);
    result.status = WebTokenRequestStatus::Success;
    result.responseData.push_back({std::move(answer->accessToken), std::move(account)});
    co_return result;
}

Task<void> OAuthWebAccountManager::SignOutAsync(WebAccount account) {
    // Signing out is local: both copies of the refresh token are removed and the service is not
    // told.
    Forget(account.id);
    co_return;
}

namespace {
std::mutex defaultMutex;
std::shared_ptr<IWebAccountManager> defaultManager;
}  // namespace

std::shared_ptr<IWebAccountManager> OAuthWebAccountManager::Default() {
    std::lock_guard lock(defaultMutex);
    // Made on first use under the lock, so callers on several threads get the same manager. The
    // four nulls select the process's defaults.
    if (!defaultManager) defaultManager = std::make_shared<OAuthWebAccountManager>(nullptr, nullptr, nullptr, nullptr);
    return defaultManager;
}

std::shared_ptr<IWebAccountManager> OAuthWebAccountManager::SetDefault(std::shared_ptr<IWebAccountManager> manager) {
    std::lock_guard lock(defaultMutex);
    // The previous manager, which may be null, goes to the caller, who can put it back. After
    // setting null, the next Default() makes a new one.
    auto previous = std::move(defaultManager);
    defaultManager = std::move(manager);
    return previous;
}

}  // namespace Folionix
