/*
 * Backs the form in which one catalog source is added or edited. The constructor loads the source
 * and fills the page; the setters take over typed text and track whether anything changed and
 * whether the address has been checked, which together enable the save command. ValidateHref
 * completes the address, probes it for a feed and fills in the form from what it finds. Save then
 * puts the source into the registry and leaves the page. One mutex guards the form's fields and is
 * locked again in nested calls, so it must be recursive.
 */
#include "opds/CatalogSourceEditor.h"

#include <stdexcept>

#include "foundation/Analytics.h"
#include "foundation/Resources.h"
#include "foundation/Settings.h"
#include "opds/CatalogView.h"
#include "opds/FeedLoading.h"
#include "opds/OpdsRegistry.h"
#include "opds/Url.h"
#include "platform/Launcher.h"
#include "platform/Text.h"
#include "views/page/AppBar.h"
#include "views/page/Html.h"

namespace Folionix {

namespace {

constexpr std::string_view kSaveCommand = "cmdSaveOpdsSource";
constexpr std::string_view kInvalidHref = "cataloginfoview_invalidopdshref";

// An address that does not parse gives "", which the callers treat as having no host.
std::string HostOf(std::string_view address) {
    std::optional<Url> url = Url::TryParse(address);
    return url ? Text::AsciiToLower(url->Host()) : std::string();
}

}  // namespace

std::string SourceHostKey(std::string_view address) {
    std::string key = HostOf(address);
    for (std::string_view prefix : {"www.", "opds.", "stanza.", "data.", "m."})
        if (key.starts_with(prefix)) key.erase(0, prefix.size());
    return key;
}

std::optional<std::string> NormalizeSourceHref(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string href(Text::Trim(*text));
    if (href.empty()) return std::nullopt;
    if (!href.starts_with("http")) href = "http://" + href;
    // A built-in catalog is known by the end of its host: "m.example.org" and
    // "example.org" are that catalog's, "badexample.org" and "example" not.
    const std::string key = SourceHostKey(href);
    // Every host ends with an empty key, so without this check an address without a host would
    // enter the comparison.
    if (!key.empty()) {
        for (const OpdsSource& source : GetBuiltInOpdsRegistry().Sources) {
            std::string host = HostOf(source.Href);
            if (host.empty() || !host.ends_with(key)) continue;
            // The character before the match must be a dot. For host "m.example.org" (13) and key
            // "example.org" (11) that is index 1, a dot; in "badexample.org" it is index 2, a "d".
            // Equal sizes are tested first, as the subtraction would wrap below zero. The result
            // is the built-in address in full, whatever path was typed.
            if (host.size() == key.size() || host[host.size() - key.size() - 1] == '.') return source.Href;
        }
    }
    std::optional<Url> url = Url::TryParse(href);
    if (!url) return std::nullopt;
    return url->AbsoluteUri();
}

// Compares exactly, which suffices because NormalizeSourceHref returns a built-in address
// unchanged. ValidateHref holds the pointer across its wait, so the built-in list must stay in
// place.
const OpdsSource* FindBuiltInSource(std::string_view address) {
    for (const OpdsSource& source : GetBuiltInOpdsRegistry().Sources)
        if (source.Href == address) return &source;
    return nullptr;
}

std::shared_ptr<OpdsSourceView> OpdsSourceView::Create(int32_t index, bool createNew) {
    return std::make_shared<OpdsSourceView>(index, createNew);
}

OpdsSourceView::OpdsSourceView(int32_t index, bool createNew) : index_(index), createNew_(createNew) {
    Analytics::LogAction("ci");
    if (std::shared_ptr<AppBar> bar = AppBar::Current()) {
        bar->Initialize(AppBar::CataloginfoView);
        bar->SetSticky(true);
        bar->Show();
    }
    if (createNew_) {
        logo_ = std::string(DefaultCatalogPicture);
    } else {
        std::optional<OpdsRegistry> registry = CurrentOpdsRegistry();
        // Editing needs an existing source. For a new one the index is only the place to insert
        // at, so -1 is accepted and not checked here.
        if (!registry || index_ < 0 || static_cast<size_t>(index_) >= registry->Sources.size())
            throw std::out_of_range("No catalog source at index " + std::to_string(index_));
        const OpdsSource& source = registry->Sources[static_cast<size_t>(index_)];
        logo_ = source.Logo.value_or(std::string(DefaultCatalogPicture));
        title_ = source.Title;
        description_ = source.Description;
        href_ = source.Href;
    }
    FillPage();
}

void OpdsSourceView::FillPage() {
    std::lock_guard lock(mutex_);
    Html::InsertAdjacentHtml("pagetitle", "innerHtml",
                             GetResourceString(createNew_ ? "cataloginfoview_addcatalog" : "cataloginfoview_editcatalog"));
    Html::SetValue("sourceurl", href_);
    Html::SetValue("sourcetitle", title_);
    Html::SetValue("sourcedescription", description_);
    Html::SetAttribute("sourcelogo", "src", logo_);
    UpdateSaveCommand();
}

// The callers hold mutex_ already, so this is one of the nested locks.
void OpdsSourceView::UpdateSaveCommand() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<AppBar> bar = AppBar::Current();
    if (!bar) return;
    std::shared_ptr<AppBarCommand> command = bar->GetCommand(kSaveCommand);
    if (!command) return;
    // Both conditions are needed: a changed title alone leaves the command disabled as long as the
    // address is unchecked.
    const bool disabled = !(modified_ && hrefChecked_);
    if (command->Disabled() != disabled) command->SetDisabled(disabled);
}

void OpdsSourceView::SetTitle(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (text == title_) return;
    title_ = text;
    // Only the first change can alter the command's state, so later keystrokes skip the update.
    if (!modified_) {
        modified_ = true;
        UpdateSaveCommand();
    }
}

void OpdsSourceView::SetDescription(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (text == description_) return;
    description_ = text;
    if (!modified_) {
        modified_ = true;
        UpdateSaveCommand();
    }
}

void OpdsSourceView::SetHref(const std::string& text) {
    std::lock_guard lock(mutex_);
    // The command is refreshed only if one of the two flags changes. The first keystroke after a
    // check disables it; the next finds the address unchecked and the form modified, and leaves it
    // alone.
    bool update = hrefChecked_;
    if (text != href_) {
        href_ = text;
        if (!modified_) update = true;
        modified_ = true;
    }
    // Cleared even when the text is the same, so a call to SetHref always asks for a new check.
    hrefChecked_ = false;
    if (update) UpdateSaveCommand();
}

Task<void> OpdsSourceView::ValidateHref() {
    // Keeps the object alive until the coroutine ends, even if the page lets go of it during the
    // probe.
    std::shared_ptr<OpdsSourceView> self = shared_from_this();
    std::shared_ptr<IScheduler> caller = InterfaceThreadScheduler::Current();
    std::optional<std::string> normalized;
    {
        std::lock_guard lock(mutex_);
        normalized = NormalizeSourceHref(href_);
        if (!normalized) {
            hrefChecked_ = false;
            UpdateSaveCommand();
            Html::ShowOkMessage(kInvalidHref);
            co_return;
        }
    }
    const OpdsSource* builtIn = FindBuiltInSource(*normalized);
    if (builtIn) normalized = builtIn->Href;
    {
        std::lock_guard lock(mutex_);
        logo_ = std::string(DefaultCatalogPicture);
    }
    // The lock scopes above have closed on purpose: the coroutine may resume on another thread,
    // and a mutex must be unlocked by the thread that locked it. The setters can also run
    // meanwhile.
    std::shared_ptr<OpdsFeed> feed = co_await ProbeFeedAsync(*normalized);
    // The check ends on the page's thread that started it.
    if (caller) co_await SwitchTo(*caller);
    std::lock_guard lock(mutex_);
    // No feed was found: the typed texts stay for correction and only the check is withdrawn.
    if (!feed) {
        hrefChecked_ = false;
        UpdateSaveCommand();
        Html::ShowOkMessage(kInvalidHref);
        co_return;
    }
    // Replaces whatever was typed during the wait, so that the address marked as checked is the
    // one that was probed.
    href_ = *normalized;
    if (builtIn) {
        logo_ = builtIn->Logo.value_or(std::string(DefaultCatalogPicture));
        title_ = builtIn->Title;
        description_ = builtIn->Description;
    } else {
        // Save refuses an empty title, so a feed without one is named by its address.
        title_ = feed->Title.empty() ? feed->FeedUrl : feed->Title;
        description_ = feed->FeedUrl;
    }
    // Set before FillPage, which ends in UpdateSaveCommand and reads it there.
    hrefChecked_ = true;
    FillPage();
    Html::ShowDialogWithButtons("cataloginfoview_validopdshref", std::nullopt, false,
                                "cataloginfoview_saveandreturn_btn", "opdsSourceView", "checkOpdsUrl_SaveSource", "",
                                "cataloginfoview_continueediting_btn", "opdsSourceView",
                                "checkOpdsUrl_ContinueEditing", "");
}

// Returns false with a message if a text is empty. True means the registry in memory has the
// source; writing it out may still be under way.
bool OpdsSourceView::Save(bool toCatalog) {
    OpdsSource source;
    {
        // The fields are copied under the lock, which is released before the registry's callback
        // runs.
        std::lock_guard lock(mutex_);
        if (href_.empty() || title_.empty() || description_.empty()) {
            Html::ShowOkMessage("cataloginfoview_incompletedefinition");
            return false;
        }
        source.Title = title_;
        source.Href = href_;
        source.Logo = logo_;
        source.Description = description_;
        source.NotRecommended = false;
        source.PromotionVersion = 1;
    }
    const bool changed = ChangeCurrentOpdsRegistry([&](OpdsRegistry& registry) {
        auto& sources = registry.Sources;
        if (createNew_) {
            // A page that had nothing selected hands -1: the end of the list.
            size_t at = index_ >= 0 && static_cast<size_t>(index_) <= sources.size() ? static_cast<size_t>(index_)
                                                                                    : sources.size();
            sources.insert(sources.begin() + static_cast<std::ptrdiff_t>(at), std::move(source));
        } else {
            // Replacing needs an existing element, so here 3 of three sources throws. The list may
            // have become shorter since the page was opened.
            if (index_ < 0 || static_cast<size_t>(index_) >= sources.size())
                throw std::out_of_range("No catalog source at index " + std::to_string(index_));
            sources[static_cast<size_t>(index_)] = std::move(source);
        }
    });
    if (!changed) throw std::logic_error("The catalog registry is not loaded");
    Task<void> saved = SaveOpdsRegistryAsync();
    // The page is left only once the save task is done. The callback captures the flag and not the
    // object, which may be gone by then.
    saved.OnDone([toCatalog] {
        Html::Navigate(toCatalog ? OpdsView::Page : OpdsView::RegistryViewPage, std::nullopt, true);
    });
    return true;
}

// Takes the user on to the catalog page, where Save(false) returns to the registry list.
bool OpdsSourceView::SaveAfterCheck() {
    Analytics::LogAction("ca");
    return Save(true);
}

// Only logs, because ValidateHref has already filled the form for further editing.
void OpdsSourceView::ContinueAfterCheck() { Analytics::LogAction("ca"); }

// Leaves without touching the registry, so unsaved text is lost.
void OpdsSourceView::GoBack() { Html::Navigate(OpdsView::RegistryViewPage, std::nullopt, true); }

void OpdsSourceView::OpenHelp() {
    (void)Launcher::LaunchUriAsync(Settings::GetString(HelpAddressKey, DefaultHelpAddress));
}

// This and the getters below return copies made under the lock, so no caller reads a field while a
// setter changes it.
std::string OpdsSourceView::Href() const {
    std::lock_guard lock(mutex_);
    return href_;
}
std::string OpdsSourceView::Title() const {
    std::lock_guard lock(mutex_);
    return title_;
}
std::string OpdsSourceView::Description() const {
    std::lock_guard lock(mutex_);
    return description_;
}
std::string OpdsSourceView::Logo() const {
    std::lock_guard lock(mutex_);
    return logo_;
}
bool OpdsSourceView::Modified() const {
    std::lock_guard lock(mutex_);
    return modified_;
}
bool OpdsSourceView::HrefChecked() const {
    std::lock_guard lock(mutex_);
    return hrefChecked_;
}

}  // namespace Folionix
