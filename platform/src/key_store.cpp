// Key stores: the Secret Service through libsecret's synchronous calls, and memory.
#include "kestrava/platform/key_store.hpp"

#include <libsecret/secret.h>

namespace kestrava::platform {
namespace {

// Items are found by this schema name and the single tag attribute, so changing either would hide
// keys already stored. The entry with a null name ends the attribute list, and static storage
// keeps the pointer valid for every call.
const SecretSchema* key_schema() {
    static const SecretSchema schema = {
        "com.tormavelink.kestrava.Key",
        SECRET_SCHEMA_NONE,
        {{"tag", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

// Takes ownership of the error: the text is copied out before the error is freed. Null is accepted
// and gives the general message.
std::string take_error(GError* error) {
    std::string text =
        error != nullptr && error->message != nullptr ? error->message : "unknown keyring error";
    if (error != nullptr) g_error_free(error);
    return text;
}

}  // namespace

std::expected<void, std::string> SecretServiceKeyStore::store(std::string_view tag,
                                                              const vault::SecretString& value) {
    // The variadic call needs a terminated string, which a string_view does not promise.
    std::string tag_text(tag);
    GError* error = nullptr;
    // Storing under a tag that already exists replaces its value, as libsecret updates the item
    // whose attributes match. The attribute pairs must end with a null.
    gboolean ok =
        secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Kestrava", value.c_str(),
                                   nullptr, &error, "tag", tag_text.c_str(), nullptr);
    // A refusal with no error set still counts as a failure and gets the general text.
    if (!ok || error != nullptr) return std::unexpected(take_error(error));
    return {};
}

std::expected<std::optional<vault::SecretString>, std::string> SecretServiceKeyStore::lookup(
    std::string_view tag) {
    std::string tag_text(tag);
    GError* error = nullptr;
    // A null result means either a failure or no such item; only the error tells them apart, so it
    // is tested first.
    gchar* found =
        secret_password_lookup_sync(key_schema(), nullptr, &error, "tag", tag_text.c_str(), nullptr);
    if (error != nullptr) {
        if (found != nullptr) secret_password_free(found);
        return std::unexpected(take_error(error));
    }
    // A tag that is not there is a success with an empty optional, not an error.
    if (found == nullptr) return std::optional<vault::SecretString>();
    vault::SecretString value(found);
    secret_password_free(found);  // wipes the copy libsecret made
    return std::optional<vault::SecretString>(std::move(value));
}

std::expected<void, std::string> SecretServiceKeyStore::remove(std::string_view tag) {
    std::string tag_text(tag);
    GError* error = nullptr;
    // The call returns false when nothing matched, so its result is left aside: removing an absent
    // tag succeeds, as it does in MemoryKeyStore.
    secret_password_clear_sync(key_schema(), nullptr, &error, "tag", tag_text.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    return {};
}

std::expected<void, std::string> MemoryKeyStore::store(std::string_view tag,
                                                       const vault::SecretString& value) {
    std::lock_guard lock(mutex_);
    // While an error is set, store, lookup and remove all return it and leave the keys untouched.
    if (error_) return std::unexpected(*error_);
    keys_.insert_or_assign(std::string(tag), value);
    return {};
}

std::expected<std::optional<vault::SecretString>, std::string> MemoryKeyStore::lookup(std::string_view tag) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    auto it = keys_.find(tag);
    if (it == keys_.end()) return std::optional<vault::SecretString>();
    // Hands out a copy made under the lock, so a later store or remove does not affect what the
    // caller holds.
    return std::optional<vault::SecretString>(it->second);
}

std::expected<void, std::string> MemoryKeyStore::remove(std::string_view tag) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(*error_);
    if (auto it = keys_.find(tag); it != keys_.end()) keys_.erase(it);
    return {};
}

// Counts the keys even while the store is set to fail, so a test can see that nothing was changed.
std::size_t MemoryKeyStore::size() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

// An error makes later calls fail with that text; an empty optional makes the store work again
// with the keys it had.
void MemoryKeyStore::set_unavailable(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

}  // namespace kestrava::platform
