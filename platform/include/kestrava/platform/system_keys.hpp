// The key providers the application uses on this system, built once at start-up and held
// by the account state: keys in the Secret Service, quick unlock behind polkit and fprintd.
#pragma once

#include "kestrava/platform/stored_keys.hpp"

namespace kestrava::platform {

struct SystemKeyProviders {
    SecretServiceKeyStore store;
    PolkitFprintdPresence presence;
    StoredDeviceKeys device_keys{store};
    StoredEnclaveKeys enclave_keys{store, presence};
};

}  // namespace kestrava::platform
