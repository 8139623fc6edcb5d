#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Task.h"

namespace Folionix {

struct OpdsSource;

// The catalog source editor ("/views/opdsSourceView/opdsSourceView.html"):
// one object per visit, adding a source at an index of the current registry
// or editing the one there. An address must be checked (completed, mapped to
// a built-in catalog by its host, and answered with a feed) before the
// source can be saved; the check fills in title and description.
//
// The page calls it on its interface thread; the end of a check arrives on
// another and takes the object's lock.
class OpdsSourceView : public std::enable_shared_from_this<OpdsSourceView> {
public:
    static constexpr std::string_view HelpAddressKey = "application_opdsHelpAddress";
    static constexpr std::string_view DefaultHelpAddress = "https://folionix.org/help/catalogs";

    // An index outside the list fails with std::out_of_range when editing; a
    // new source outside 0..count goes at the end.
    static std::shared_ptr<OpdsSourceView> Create(int32_t index, bool createNew);

    void GoBack();
    // False, with a message, for an incomplete source; otherwise saves and
    // then returns to the catalog view (toCatalog) or the registry page.
    bool Save(bool toCatalog);
    void OpenHelp();
    void ContinueAfterCheck();
    bool SaveAfterCheck();
    // Checks the address; the task ends once the page shows the outcome.
    Task<void> ValidateHref();
    void SetHref(const std::string& text);
    void SetDescription(const std::string& text);
    void SetTitle(const std::string& text);

    std::string Href() const;
    std::string Title() const;
    std::string Description() const;
    std::string Logo() const;
    bool Modified() const;
    bool HrefChecked() const;

    OpdsSourceView(int32_t index, bool createNew);

private:
    void FillPage();
    void UpdateSaveCommand();

    mutable std::recursive_mutex mutex_;
    int32_t index_;
    bool createNew_;
    std::string logo_;
    std::string title_;
    std::string description_;
    std::string href_;
    bool modified_ = false;
    bool hrefChecked_ = true;
};

// The typed address completed and made absolute: a built-in catalog's own
// address when the host is one of theirs; none for a blank text or one
// that reads as no address.
std::optional<std::string> NormalizeSourceHref(const std::optional<std::string>& text);
// The host name lower-cased, without a leading "www.", "opds.", "stanza.",
// "data." and "m." (each tried once, in this order); "" without a host.
std::string SourceHostKey(std::string_view address);
// The built-in source whose address is exactly this one.
const OpdsSource* FindBuiltInSource(std::string_view address);

}  // namespace Folionix
