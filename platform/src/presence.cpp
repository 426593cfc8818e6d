// User presence through polkit and the biometry state from fprintd, both over D-Bus.
#include <gio/gio.h>
#include <openssl/evp.h>
#include <polkit/polkit.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrava/platform/stored_keys.hpp"

namespace kestrava::platform {
namespace {

// Reduces the enrolled fingers to a digest that changes when they do, and asks polkit to confirm
// the user. The digest path runs from the account name through two fprintd calls on the system bus
// to a list, which biometry_state hashes once polkit is found to know kQuickUnlockAction. The
// prompt path names this process to polkit under that same action and maps the outcome to a
// PresenceAnswer. The two methods keep no state between calls, and a failed call comes back as
// none or Failed. The timeout declared here bounds each fprintd call, not the wait for the user.
constexpr int kBusTimeoutMs = 3000;

std::optional<std::string> user_name() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, so 16384 bytes stand in for it.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    // The strings of the entry lie inside buffer, so the name is copied out before buffer is
    // freed.
    return std::string(found->pw_name);
}

// Whether polkit runs and knows our action.
bool polkit_has_action() {
    PolkitAuthority* authority = polkit_authority_get_sync(nullptr, nullptr);
    if (authority == nullptr) return false;
    bool found = false;
    // A failed enumeration gives a null list, so the loop does not run and the action counts as
    // unknown.
    GList* actions = polkit_authority_enumerate_actions_sync(authority, nullptr, nullptr);
    for (GList* a = actions; a != nullptr; a = a->next) {
        auto* desc = static_cast<PolkitActionDescription*>(a->data);
        if (std::string_view(polkit_action_description_get_action_id(desc)) == kQuickUnlockAction)
            found = true;
    }
    // The list and a reference to each description belong to the caller; both are released here.
    g_list_free_full(actions, g_object_unref);
    g_object_unref(authority);
    return found;
}

// fprintd's default device and the sorted names of the user's enrolled fingers.
std::optional<std::vector<std::string>> enrolled_fingers() {
    auto name = user_name();
    if (!name) return std::nullopt;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (bus == nullptr) return std::nullopt;
    std::optional<std::vector<std::string>> result;
    GVariant* device = g_dbus_connection_call_sync(
        bus, "net.reactivated.Fprint", "/net/reactivated/Fprint/Manager", "net.reactivated.Fprint.Manager",
        "GetDefaultDevice", nullptr, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
        nullptr);
    if (device != nullptr) {
        const gchar* path = nullptr;
        // With "&o" the path is borrowed from device and not copied, so device must stay
        // referenced until the last use of path below.
        g_variant_get(device, "(&o)", &path);
        GVariant* fingers = g_dbus_connection_call_sync(
            bus, "net.reactivated.Fprint", path, "net.reactivated.Fprint.Device", "ListEnrolledFingers",
            g_variant_new("(s)", name->c_str()), G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
            kBusTimeoutMs, nullptr, nullptr);
        if (fingers != nullptr) {
            // The device path takes the first place, so changing to another reader changes the
            // digest even when the finger names are the same.
            std::vector<std::string> list{std::string(path)};
            GVariantIter* iter = nullptr;
            const gchar* finger = nullptr;
            g_variant_get(fingers, "(as)", &iter);
            while (g_variant_iter_next(iter, "&s", &finger)) list.emplace_back(finger);
            g_variant_iter_free(iter);
            g_variant_unref(fingers);
            // Sorting starts after the path, so the order in which fprintd lists the fingers
            // cannot change the digest.
            std::sort(list.begin() + 1, list.end());
            // A size of 1 means the path alone, that is no enrolled finger, and the result stays
            // empty.
            if (list.size() > 1) result = std::move(list);
        }
        g_variant_unref(device);
    }
    // The bus connection is shared within the process; this drops our reference to it and does not
    // close it.
    g_object_unref(bus);
    return result;
}

}  // namespace

std::optional<Bytes> PolkitFprintdPresence::biometry_state() {
    auto fingers = enrolled_fingers();
    if (!fingers || !polkit_has_action()) return std::nullopt;
    std::string joined;
    for (const auto& f : *fingers) {
        joined += f;
        // The line feed ends each entry, so "ab", "c" and "a", "bc" join to different texts.
        joined += '\n';
    }
    // SHA-256 writes exactly 32 bytes, so the buffer must not be smaller.
    Bytes digest(32);
    unsigned int len = 0;
    if (EVP_Digest(joined.data(), joined.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }
    return digest;
}

PresenceAnswer PolkitFprintdPresence::confirm_presence(std::string_view) {
    // polkit shows the action's own message; callers' reasons cannot be passed to it.
    GError* error = nullptr;
    PolkitAuthority* authority = polkit_authority_get_sync(nullptr, &error);
    if (authority == nullptr) {
        std::fprintf(stderr, "kestrava: Secure Enclave access control failed: %s\n",
                     error != nullptr ? error->message : "no polkit");
        if (error != nullptr) g_error_free(error);
        return PresenceAnswer::Failed;
    }
    // A start time of 0 lets polkit look it up for this process id.
    PolkitSubject* subject = polkit_unix_process_new_for_owner(getpid(), 0, getuid());
    PolkitAuthorizationResult* result = polkit_authority_check_authorization_sync(
        authority, subject, kQuickUnlockAction, nullptr,
        POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION, nullptr, &error);
    // Failed is the starting value, so an answer that is neither authorized nor dismissed stays a
    // refusal.
    PresenceAnswer answer = PresenceAnswer::Failed;
    if (result == nullptr) {
        std::fprintf(stderr, "kestrava: Secure Enclave access control failed: %s\n",
                     error != nullptr ? error->message : "no answer from polkit");
    } else if (polkit_authorization_result_get_is_authorized(result)) {
        answer = PresenceAnswer::Present;
    } else if (polkit_authorization_result_get_dismissed(result)) {
        answer = PresenceAnswer::Cancelled;
    }
    if (error != nullptr) g_error_free(error);
    if (result != nullptr) g_object_unref(result);
    g_object_unref(subject);
    g_object_unref(authority);
    return answer;
}

}  // namespace kestrava::platform
