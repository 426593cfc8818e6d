// The devices and person loads, and the end of a device removal.
#include "profile/account_stores.hpp"

#include <QBuffer>
#include <QImageReader>
#include <cstdio>

#include "i18n/translations.hpp"
#include "kestrava/sync/spaces/circles.hpp"
#include "settings/spaces_store.hpp"

namespace kestrava::profile::stores {

// Reads the first 19 characters at fixed positions, then moves `at` over the optional fraction and
// the zone. The offset is taken off at the end, so the result is in UTC:
// "2024-05-01T10:00:00+02:00" gives 08:00:00 of that day.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view t) {
    // date "T" time [fraction] ("Z" | offset), letters in either case; the seconds are kept.
    const auto num = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        // The bounds are tested before any character is read, so a field cut off by the end of the
        // text gives none. Signs and spaces are refused as well, since only digits pass the loop.
        if (at + n > t.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (t[i] < '0' || t[i] > '9') return std::nullopt;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    // The length is tested first because the fixed indexes after it rely on it: 19 characters of
    // date and time, and at least one for the zone.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    const auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
    // Second 60 passes, for a leap second. `sys_seconds` has no such second, so 23:59:60Z comes
    // out as 00:00:00 of the next day.
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(unsigned(*mo)),
                                           std::chrono::day(unsigned(*d))};
    // The digits alone do not make a date: month 13, day 0 and 30 February are refused here.
    if (!date.ok()) return std::nullopt;
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        ++at;
        const std::size_t start = at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        // A point needs at least one digit after it. The digits are stepped over and not rounded,
        // so "10:00:00.9Z" stays at second 0.
        if (at == start) return std::nullopt;
    }
    std::chrono::seconds offset{0};
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) {
        ++at;
    } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
        const auto oh = num(at + 1, 2), om = num(at + 4, 2);
        // The colon is required: for "+0200" the minutes would start at the last digit, so `om` is
        // none and the text is refused.
        if (!oh || !om || at + 3 >= t.size() || t[at + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
        offset = std::chrono::hours(*oh) + std::chrono::minutes(*om);
        // The sign is still at `at`, so it has to be read before `at` moves past the six
        // characters of the offset.
        if (t[at] == '-') offset = -offset;
        at += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone, even a space, makes the whole text invalid.
    if (at != t.size()) return std::nullopt;
    // Local time is ahead of UTC by the offset, hence the minus: 10:00 at +02:00 is 08:00, and
    // 10:00 at -03:00 is 13:00.
    return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) +
           std::chrono::seconds(*s) - offset;
}

std::vector<model::Device> devices_from_service(const std::vector<sync::DeviceInfo>& devices) {
    std::vector<model::Device> out;
    out.reserve(devices.size());
    for (const auto& d : devices) {
        // The fields are filled by position, so this order must follow `model::Device`. Its two
        // plain texts, and its three optional ones, share a type, and a swap among them would
        // still compile. A time that cannot be parsed becomes none and the device stays in the
        // list.
        out.push_back({d.id, d.name, d.platform, d.os_version, d.last_ip, d.last_location,
                       d.last_seen_at ? parse_rfc3339(*d.last_seen_at) : std::nullopt, d.current});
    }
    return out;
}

account::CallResult<std::vector<model::Device>> load_devices(account::AccountState& state,
                                                             std::string_view locale) {
    // The call holds its own copy of the language, so it does not depend on the text behind the
    // caller's view.
    auto fetched = account::run_authorised(
        state, [locale = std::string(locale)](const sync::ServiceClient& c, std::string_view token) {
            return sync::fetch_devices(c, token, locale);
        });
    if (!fetched) {
        std::fprintf(stderr, "kestrava: could not read the devices: %s\n",
                     fetched.error().diagnostic().c_str());
        return std::unexpected(fetched.error());
    }
    return devices_from_service(*fetched);
}

account::CallResult<model::Person> load_person(account::AccountState& state) {
    auto record = account::fetch_account_record(state);
    if (!record) {
        std::fprintf(stderr, "kestrava: could not read the account: %s\n",
                     record.error().diagnostic().c_str());
        return std::unexpected(record.error());
    }
    // The photo starts as none, and only a successful download below fills it, so the person loads
    // with or without a picture.
    model::Person person{record->email, record->profile.name, record->id, std::nullopt};
    // A negative version is no photo; a failed download is dropped without a line.
    if (record->profile.avatar_version && *record->profile.avatar_version >= 0) {
        // Converted only after the test for a negative: -1 would otherwise turn into the largest
        // 64-bit version.
        const auto version = static_cast<std::uint64_t>(*record->profile.avatar_version);
        auto bytes = account::run_authorised(
            state, [id = record->id, version](const sync::ServiceClient& c, std::string_view token) {
                return account::fetch_avatar(c, token, id, version);
            });
        if (bytes) person.photo = settings::stores::avatar_image(*bytes);
    }
    return person;
}

std::expected<std::vector<settings::model::Space>, std::string> request_spaces(account::AccountState& state) {
    auto fetched = account::run_authorised(state, [](const sync::ServiceClient& c, std::string_view token) {
        return sync::fetch_spaces(c, token);
    });
    // Nothing is written to standard error here, unlike in the devices and person loads; the text
    // travels to the caller as the error.
    if (!fetched) return std::unexpected(fetched.error().diagnostic());
    return settings::stores::spaces_from_service(*fetched);
}

std::optional<std::vector<std::uint8_t>> download_picture(account::AccountState& state,
                                                          const settings::model::PictureId& id) {
    auto bytes = account::run_authorised(state, [id](const sync::ServiceClient& c, std::string_view token) {
        return account::fetch_avatar(c, token, id.person, id.version);
    });
    // Each download has a thread of its own, which ends here.
    account::release_thread_crypto_state();
    // The thread's state is released before this test, so a failed download passes through the
    // release too.
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

namespace {
// Fits a load that fails with a `CallError` to `refresh_store`, whose loads fail with a text. The
// previous value is ignored, so each refresh fetches everything again. The closure shares
// ownership of `state`, which keeps the account alive until the load is over.
template <typename T, typename Load>
void refresh_account_store(settings::stores::Store<T>* store, QObject* context,
                           std::shared_ptr<account::AccountState> state, Load load) {
    settings::stores::refresh_store(store, context,
                                    [state, load](const std::optional<T>&) -> std::expected<T, std::string> {
                                        // The outcome is held in a local so that the release below
                                        // runs on success and on failure alike, before either
                                        // return.
                                        auto result = load(*state);
                                        account::release_thread_crypto_state();
                                        if (!result) return std::unexpected(result.error().diagnostic());
                                        return std::move(*result);
                                    });
}
}  // namespace

void refresh_devices_store(DevicesStore* store, QObject* context,
                           std::shared_ptr<account::AccountState> state) {
    // The language is chosen when the load starts.
    const std::string locale = i18n::ui_in_english() ? "en" : "pt-BR";
    refresh_account_store(store, context, std::move(state),
                          [locale](account::AccountState& s) { return load_devices(s, locale); });
}

void refresh_person_store(PersonStore* store, QObject* context,
                          std::shared_ptr<account::AccountState> state) {
    refresh_account_store(store, context, std::move(state),
                          [](account::AccountState& s) { return load_person(s); });
}

void refresh_spaces_store(SpacesStoreGlobal& spaces, QObject* context,
                          std::shared_ptr<account::AccountState> state) {
    using List = std::vector<settings::model::Space>;
    // Taken before the load is handed over, not inside it. The closure then shares the vault, so
    // the object outlives a session that drops it meanwhile.
    auto vault = spaces.open_vault ? spaces.open_vault() : nullptr;
    settings::stores::refresh_store(
        &spaces.store, context,
        [state, vault](const std::optional<List>& previous) -> std::expected<List, std::string> {
            // Both callbacks refer to this closure's own variables, so they must not be used after
            // `load_spaces` returns.
            auto loaded = settings::stores::load_spaces(
                [&] { return request_spaces(*state); },
                [&](const settings::model::PictureId& id) { return download_picture(*state, id); }, previous);
            account::release_thread_crypto_state();
            // The vault is read only once the list has arrived, so a failed load never waits for
            // its lock. Without a vault an empty set of kinds is passed along with the previous
            // list.
            if (loaded)
                settings::stores::carry_space_kinds(
                    *loaded, vault ? read_space_kinds(*vault) : settings::stores::SpaceKinds{}, previous);
            return loaded;
        });
}

settings::stores::SpaceKinds read_space_kinds(vault::db::SharedVault& vault) {
    settings::stores::SpaceKinds kinds;
    (void)vault.with_unlocked([&kinds](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
        // A failure leaves `kinds` empty and is not reported, and the same holds when the vault is
        // locked, as the outer result is discarded.
        if (auto circles = sync::load_visible_circles(v))
            for (const auto& s : circles->spaces) kinds[s.id] = s.family;
        return {};
    });
    return kinds;
}

void apply_saved_profile(PersonStore& person, settings::stores::SpacesStore& spaces,
                         const sync::Profile& saved, const std::optional<QImage>& photo) {
    auto* own = std::get_if<model::Person>(&person.value);
    // Without a loaded person there is no id to match owners by, so the spaces are left alone as
    // well.
    if (own == nullptr) return;
    own->name = saved.name;
    if (photo) own->photo = *photo;
    auto* list = std::get_if<std::vector<settings::model::Space>>(&spaces.value);
    if (list == nullptr) return;
    std::optional<std::uint64_t> version;
    // A negative version counts as no photo, as in `load_person`.
    if (saved.avatar_version && *saved.avatar_version >= 0) version = std::uint64_t(*saved.avatar_version);
    for (auto& space : *list) {
        if (!space.owner || space.owner->id != own->user_id) continue;
        space.owner->name = saved.name;
        // The name is already set at this point, so a save without a photo renames the owner and
        // keeps the picture as it was.
        if (!photo) continue;
        space.image = *photo;
        space.owner->avatar_version = version;
        if (version) {
            // The new image gets its matching identity, so a later refresh can keep it instead of
            // downloading it.
            space.picture = settings::model::PictureId{own->user_id, *version};
        } else {
            // With no version the old identity must go, or it would label the new image as the
            // earlier picture.
            space.picture.reset();
        }
    }
}

void apply_device_removal(settings::DialogState& dialog, DevicesStore& devices, const vault::IdBytes& removed,
                          const account::CallResult<void>& result, const std::function<void()>& redraw) {
    if (result) {
        if (auto* list = std::get_if<std::vector<model::Device>>(&devices.value)) {
            // An id that is no longer listed removes nothing, and the removal still ends as a
            // success.
            std::erase_if(*list, [&](const model::Device& d) { return d.id == removed; });
            if (devices.notify) devices.notify();
        }
        // Outside the test for a loaded list: the removal succeeded, so the dialog closes even
        // when there is no list to update.
        close_settings_dialog(dialog);
    } else {
        // The dialog stays open after a failure, so it must stop being busy before the user can
        // try again.
        dialog.busy = false;
        dialog.error = account::describe_error(result.error());
        if (result.error().kind == account::CallError::WrongPassword) {
            dialog.error_input = 0;
        } else {
            // Clears the mark of an earlier wrong password, which would otherwise tie this general
            // error to the password input.
            dialog.error_input.reset();
        }
    }
    if (redraw) redraw();
}

}  // namespace kestrava::profile::stores
