// The form's site-icon lookup. The pause runs on the form's timers, the reads on the lookup
// runner; every answer comes back through the task's flag, so a replaced lookup or a dropped
// form never sees it.
#include "command/form/site_icon.hpp"

#include <span>

#include "command/form/form_state.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::command::form {

namespace {

// Keeps a login form's icon in step with its first website. A changed host clears the old icon and
// cancels the old task, then a new task reads the vault and turns to the fetcher only if that read
// succeeds with nothing found. The form is held as a raw pointer across these steps, so each
// callback checks the task's flag before touching it. Icons that arrive must also match
// looked_up_host before they are shown.
std::optional<std::string> wanted_host(const ItemForm& form) {
    if (form.kind != vault::kKindLogin || form.bulk_edit) return std::nullopt;
    std::vector<vault::SecretString> sites;
    sites.reserve(form.site_inputs.size());
    for (const auto& row : form.site_inputs) sites.push_back(row.input.text);
    return vault::first_site_host(std::span<const vault::SecretString>(sites));
}

bool task_alive(const std::weak_ptr<bool>& flag) {
    auto alive = flag.lock();
    return alive && *alive;
}

void ask_fetcher(ItemForm& form, const std::string& host, std::weak_ptr<bool> flag) {
    if (!form.services.fetch_site_icon) return;
    ItemForm* target = &form;
    form.services.fetch_site_icon(host, [target, flag](std::optional<vault::SiteIcon> icon) {
        if (task_alive(flag) && icon) apply_site_icon(*target, std::move(*icon));
    });
}

void run_lookup(ItemForm& form, const std::string& host, std::weak_ptr<bool> flag) {
    // Shared because both closures may run after this function has returned. It starts as Locked,
    // so a form without a vault ends the lookup in done and does not go on to the fetcher.
    auto answer = std::make_shared<vault::db::VaultResult<std::optional<vault::SiteIcon>>>(
        vault::db::fail(vault::db::VaultErrorKind::Locked));
    // The work may run off the main thread, so it captures the vault, the host and the time, but
    // never the form.
    auto work = [answer, vault = form.services.vault, host, now = form_now(form)] {
        if (vault) *answer = stored_site_icon(*vault, host, now);
    };
    ItemForm* target = &form;
    auto done = [answer, target, host, flag] {
        // A locked vault or a failed read ends the lookup; only an empty answer goes further.
        if (!task_alive(flag) || !*answer) return;
        // Three layers: *answer is the result of the read, **answer the optional inside it,
        // ***answer the icon itself.
        if (**answer) {
            apply_site_icon(*target, std::move(***answer));
        } else {
            ask_fetcher(*target, host, flag);
        }
    };
    if (form.services.run_icon_lookup) {
        form.services.run_icon_lookup(std::move(work), std::move(done));
    } else {
        work();
        done();
    }
}

}  // namespace

bool drawable_icon_type(std::string_view media_type) {
    // The comparison is exact: "IMAGE/PNG" or a type with parameters after it does not match.
    return media_type == "image/png" || media_type == "image/jpeg" || media_type == "image/webp" ||
           media_type == "image/svg+xml";
}

vault::db::VaultResult<std::optional<vault::SiteIcon>> stored_site_icon(vault::db::SharedVault& vault,
                                                                        const std::string& host,
                                                                        std::int64_t now_ms) {
    return vault.with_unlocked(
        [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::optional<vault::SiteIcon>> {
            auto items = vault::db::list_items(v, vault::db::ItemFilter::Live);
            if (!items) return std::unexpected(items.error());
            const vault::SiteIcon* best = nullptr;
            for (const auto& item : *items) {
                const auto* login = std::get_if<vault::Login>(&item.content);
                if (!login || !item.site_icon) continue;
                const vault::SiteIcon& icon = *item.site_icon;
                if (icon.site != host || icon.tile != std::optional<std::uint8_t>(2) || !icon.fetched_at)
                    continue;
                // The limit is 90 days of 86,400,000 ms. An icon exactly that old still passes,
                // and so does one dated later than now_ms.
                if (now_ms - *icon.fetched_at > kReusedIconMaxAgeMs) continue;
                // A login's first website may have changed since its icon was stored, so the icon
                // counts only while the login still leads to this host.
                if (vault::first_site_host(std::span<const vault::SecretString>(login->urls)) != host)
                    continue;
                // On equal times the later item in the list wins. Both times are present, since
                // icons without one were skipped above.
                if (!best || *icon.fetched_at >= *best->fetched_at) best = &icon;
            }
            // best points into items, so the icon is copied out before the list goes away.
            if (best) return *best;
            auto cache = vault::db::list_site_icons(v);
            if (!cache) return std::unexpected(cache.error());
            auto it = cache->find(host);
            // An empty success, unlike an error, lets the lookup go on to the fetcher.
            if (it == cache->end()) return std::nullopt;
            return it->second;
        });
}

void apply_site_icon(ItemForm& form, vault::SiteIcon icon) {
    // With no host wanted, looked_up_host is empty and equals no site, so the icon is dropped.
    if (form.looked_up_host != icon.site) return;
    form.site_icon = std::move(icon);
    request_redraw(form);
}

void update_site_icon_lookup(ItemForm& form) {
    std::optional<std::string> host = wanted_host(form);
    if (host == form.looked_up_host) return;
    form.site_icon.reset();
    // Destroying the task clears its flag; a timer already queued for the old host still fires but
    // does nothing.
    form.icon_task.reset();
    // Must be set before start runs: without timers the whole lookup can finish inside this call,
    // and apply_site_icon compares against this host.
    form.looked_up_host = host;
    if (!host) return;
    form.icon_task = std::make_unique<PendingTask>();
    std::weak_ptr<bool> flag = form.icon_task->flag();
    ItemForm* target = &form;
    auto start = [target, flag, host = *host] {
        if (task_alive(flag)) run_lookup(*target, host, flag);
    };
    if (form.services.timers) {
        form.services.timers->after(kSiteIconPauseMs, std::move(start));
    } else {
        start();
    }
}

std::optional<std::string> site_title_suggestion(const ItemForm& form) {
    if (!form.site_icon || !form.site_icon->name || form.site_icon->name->empty()) return std::nullopt;
    // The host is worked out again because the website inputs may have changed since the last
    // lookup update; the old site's name must not be offered for the new one.
    const auto host = wanted_host(form);
    if (!host || host != form.looked_up_host) return std::nullopt;
    return form.site_icon->name;
}

}  // namespace kestrava::command::form
