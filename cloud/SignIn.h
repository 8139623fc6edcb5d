#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cloud/CloudLibrary.h"
#include "cloud/WebAccount.h"

namespace Folionix {

// The account operations of a cloud library: the silent sign-in with the
// account remembered in the settings, the interactive one through the
// accounts pane, and the sign-out. Tokens go to the library; the settings
// hold only the account's ids.
//
// On Linux the accounts pane is the system browser: showing it starts the
// provider's token request at once (there is one provider to choose), and
// the user signs in there. The interactive sign-in then waits until the
// token request has been answered, the pane is cancelled (CancelPane, the
// pane's script member "cancel"), or the time-out setting has passed.
class SignIn {
public:
    static constexpr std::string_view Authority = "consumers";
    static constexpr std::string_view Scope = "files.readwrite offline_access";

    SignIn() = delete;

    static Task<bool> SignInSilentAsync(std::shared_ptr<CloudLibrary> library, IWebAccountManager& manager);
    static Task<bool> SignInInteractiveAsync(std::shared_ptr<CloudLibrary> library,
                                             std::shared_ptr<IWebAccountManager> manager);
    static Task<void> SignOutAsync(std::shared_ptr<IWebAccountManager> manager, std::optional<std::string> providerId,
                                   std::optional<std::string> accountId);

    // Ends the waiting interactive sign-in, if any, as a user closing the
    // pane would.
    static void CancelPane();
    // True while an interactive sign-in waits.
    static bool IsWaiting();
};

}  // namespace Folionix
