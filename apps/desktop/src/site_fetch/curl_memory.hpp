// libcurl's memory, zeroed before it goes back to the allocator: its handles copy the host names
// of the items' sites (URLs, request heads, connection and resolve lists), and a block freed
// with that text in it would outlive the lock.
#pragma once

namespace kestrava::site_fetch {

// Sets libcurl up with allocation functions that wipe every block before `release` (std::free
// unless a test watches the blocks) takes it back. Must run before anything else in the process
// sets libcurl up, or libcurl keeps the functions it has. False when libcurl could not be set up.
// Main thread, before other threads use libcurl.
[[nodiscard]] bool start_curl_with_wiping_free(void (*release)(void*) = nullptr);

}  // namespace kestrava::site_fetch
