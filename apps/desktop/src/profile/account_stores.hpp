// The devices and person stores of the settings window, loaded from the account service, and
// the end of removing another device.
#pragma once

#include <QImage>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/server.hpp"
#include "kestrava/sync/client/account_lists.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "settings/dialog_state.hpp"
#include "settings/spaces_store.hpp"
#include "settings/stores.hpp"

namespace kestrava::profile::model {

struct Device {
    vault::IdBytes id{};
    std::string name;
    std::string platform;
    std::optional<std::string> os_version;
    std::optional<std::string> last_ip;
    std::optional<std::string> last_location;
    std::optional<std::chrono::sys_seconds> last_seen;
    bool current = false;
    friend bool operator==(const Device&, const Device&) = default;
};

struct Person {
    std::string email;
    std::optional<std::string> name;
    vault::IdBytes user_id{};
    std::optional<QImage> photo;
};

}  // namespace kestrava::profile::model

namespace kestrava::profile::stores {

using DevicesStore = settings::stores::Store<std::vector<model::Device>>;
using PersonStore = settings::stores::Store<model::Person>;

// The three stores as application globals. Each lives as long as the globals: a load holds a
// pointer to it, and closing the settings window resets it in place (`reset_store`).
struct PersonStoreGlobal {
    static constexpr std::string_view kGlobalName = "kestrava::settings::stores::Store<Person>";
    PersonStore store;
};
struct DevicesStoreGlobal {
    static constexpr std::string_view kGlobalName = "kestrava::settings::stores::Store<Vec<Device>>";
    DevicesStore store;
};
struct SpacesStoreGlobal {
    static constexpr std::string_view kGlobalName = "kestrava::settings::stores::Store<Vec<Space>>";
    settings::stores::SpacesStore store;
    // The session's open vault, taken on the main thread as a load starts (none while locked or
    // unset): the load reads the spaces' kinds from its circles.
    std::function<std::shared_ptr<vault::db::SharedVault>()> open_vault;
};

// The kind of every space the vault's circles hold; none known when they cannot be read. Takes
// the vault's lock for the read; any thread.
[[nodiscard]] settings::stores::SpaceKinds read_space_kinds(vault::db::SharedVault& vault);

// An RFC 3339 date-time with an offset or "Z"; none for anything else.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);
// The service's devices as the store keeps them, in the service's order.
std::vector<model::Device> devices_from_service(const std::vector<sync::DeviceInfo>& devices);

// The fetching halves (a pool thread): the failure is written to standard error as
// "kestrava: could not read the devices: " (or "... the account: ") and its diagnostic form.
account::CallResult<std::vector<model::Device>> load_devices(account::AccountState& state,
                                                             std::string_view locale);
account::CallResult<model::Person> load_person(account::AccountState& state);
// The spaces through the authorised wrapper, failing with the error's diagnostic form; and one
// owner's picture, none on any failure.
std::expected<std::vector<settings::model::Space>, std::string> request_spaces(account::AccountState& state);
std::optional<std::vector<std::uint8_t>> download_picture(account::AccountState& state,
                                                          const settings::model::PictureId& id);

// Starts a load of an active store; the result is applied on `context`'s thread.
void refresh_devices_store(DevicesStore* store, QObject* context,
                           std::shared_ptr<account::AccountState> state);
void refresh_person_store(PersonStore* store, QObject* context, std::shared_ptr<account::AccountState> state);
// The spaces with their owners' pictures and kinds; a picture already shown under the same
// identity is kept rather than downloaded again.
void refresh_spaces_store(SpacesStoreGlobal& spaces, QObject* context,
                          std::shared_ptr<account::AccountState> state);

// The end of a saved profile: a loaded person takes the answered name and, when a photo was
// sent, its preview; then every space of a loaded list whose owner is that person (by id) takes
// the same name and photo, with the answered photo version. Stores not loaded stay as they are.
void apply_saved_profile(PersonStore& person, settings::stores::SpacesStore& spaces,
                         const sync::Profile& saved, const std::optional<QImage>& photo);

// The end of removing another device: on success the device leaves a loaded list and the
// dialog closes; a wrong password is shown at the password input, other failures as the
// dialog's general error. `redraw` runs after every change.
void apply_device_removal(settings::DialogState& dialog, DevicesStore& devices, const vault::IdBytes& removed,
                          const account::CallResult<void>& result, const std::function<void()>& redraw);

}  // namespace kestrava::profile::stores
