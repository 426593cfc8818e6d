// `kestrava-native-host`: started by a browser for the Kestrava browser extension.
#include <signal.h>

#include "kestrava/native_host/host.hpp"

int main() {
    // A closed pipe or socket must show up as a failed write, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    return kestrava::native_host::host_main(kestrava::native_host::allowed_parents());
}
