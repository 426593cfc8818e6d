/*
 * Carries AutoFill requests to the application over a Unix stream socket and brings its answer
 * back. A request opens its own connection, goes through the server check, is written as one JSON
 * line and, for a pick or a fill, is followed by reading one line back. `pick` retries the
 * connection until a deadline and then blocks in the read, so `hang_up` from another thread can
 * end it; the two share `hung_up_` and `descriptor_` under `lock_`. Failures are turned into
 * answers: cancelled from a pick, locked from a fill.
 */
#include "kestrava/autofill/app_link.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "kestrava/platform/paths.hpp"

namespace kestrava::autofill {

namespace {

// Writes its own leading comma, so it can only follow a member already in the object.
void add_text(vault::SecretString& out, std::string_view key, std::string_view value) {
    out += ',';
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
}

void add_texts(vault::SecretString& out, std::string_view key, const std::vector<std::string>& values) {
    out += ',';
    append_json_string(out, key);
    out += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, values[i]);
    }
    out += ']';
}

void add_passkey(vault::SecretString& out, const std::optional<PasskeyAsk>& ask) {
    if (!ask) return;
    // "rp_id" is spelled out here because it is the first member and must have no comma before it.
    out += ",\"passkey\":{\"rp_id\":";
    append_json_string(out, ask->rp_id);
    add_text(out, "client_data_hash", ask->client_data_hash);
    add_texts(out, "allowed", ask->allowed);
    out += '}';
}

}  // namespace

std::filesystem::path container_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path is passed over like an unset variable, since it would depend on the working
    // directory.
    if (runtime != nullptr && std::filesystem::path(runtime).is_absolute())
        return std::filesystem::path(runtime) / platform::kBundleId;
    return platform::data_dir().parent_path() / "autofill";
}

int connect_socket(const std::filesystem::path& path) {
    const std::string& text = path.native();
    sockaddr_un address{};
    // 103 bytes and the terminating zero make 104. A zero byte inside the path would end it early
    // and name another file.
    if (text.size() > 103 || text.find('\0') != std::string::npos) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, text.data(), text.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error here instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns the text before the first newline and drops what follows it. A connection that ends
// before a newline gives none, even when some bytes arrived.
std::optional<vault::SecretString> read_line(int socket) {
    vault::SecretString gathered;
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(socket, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        gathered.append(std::string_view(piece, static_cast<std::size_t>(n)));
        // The buffer has just held part of a secret, so it is zeroed before the next read.
        std::memset(piece, 0, sizeof piece);
        // However the pieces fall, more than 65,536 bytes before a newline are no reply.
        const auto newline = gathered.view().find('\n');
        if (newline != std::string_view::npos && newline <= 65536)
            return vault::SecretString(gathered.view().substr(0, newline));
        if (gathered.size() > 65536) return std::nullopt;
    }
}

// A show request becomes {"type":"show"} and a newline. Texts have their own newlines escaped, so
// the one added at the end is the only raw one and marks the end of the request.
vault::SecretString request_line(const Request& request) {
    vault::SecretString out;
    if (const auto* fill = std::get_if<FillRequest>(&request)) {
        out += "{\"type\":\"fill\"";
        add_text(out, "item", fill->item);
        add_passkey(out, fill->passkey);
        out += fill->code ? ",\"code\":true" : ",\"code\":false";
    } else if (const auto* pick = std::get_if<PickRequest>(&request)) {
        out += "{\"type\":\"pick\"";
        add_texts(out, "sites", pick->sites);
        add_passkey(out, pick->passkey);
        out += pick->code ? ",\"code\":true" : ",\"code\":false";
        if (pick->item) add_text(out, "item", *pick->item);
    } else {
        out += "{\"type\":\"show\"";
    }
    out += "}\n";
    return out;
}

AppLink::AppLink(std::filesystem::path socket, LinkOptions options)
    : socket_(std::move(socket)), options_(std::move(options)) {}

int AppLink::connect_checked() {
    const int fd = connect_socket(socket_);
    if (fd < 0) return -1;
    // Answers are secrets: they go to no process but the application itself.
    if (options_.server_check && !options_.server_check(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool AppLink::listening() {
    const int fd = connect_checked();
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void AppLink::show() {
    const int fd = connect_checked();
    if (fd < 0) return;
    (void)send_all(fd, request_line(Request{ShowRequest{}}).view());
    ::close(fd);
}

void AppLink::hang_up() {
    std::lock_guard guard(lock_);
    hung_up_ = true;
    // `shutdown` wakes a read blocked in `pick`, which then sees the end of the stream. Closing
    // stays with `pick`, the descriptor's owner.
    if (descriptor_ >= 0) ::shutdown(descriptor_, SHUT_RDWR);
}

Answer AppLink::pick(const PickRequest& request, const std::function<void()>& connected) {
    const vault::SecretString line = request_line(Request{request});
    const auto deadline = std::chrono::steady_clock::now() + options_.retry_for;
    int fd = connect_checked();
    while (fd < 0) {
        {
            std::lock_guard guard(lock_);
            if (hung_up_) return CancelledAnswer{};
        }
        // Tested after an attempt, so even a `retry_for` of zero tries to connect once.
        if (std::chrono::steady_clock::now() >= deadline) return CancelledAnswer{};
        std::this_thread::sleep_for(options_.retry_every);
        fd = connect_checked();
    }
    if (!send_all(fd, line.view())) {
        ::close(fd);
        return CancelledAnswer{};
    }
    {
        std::lock_guard guard(lock_);
        descriptor_ = fd;
        // A `hang_up` that ran before the descriptor was stored had nothing to shut down; the flag
        // makes up for it, and the read below ends at once.
        if (hung_up_) ::shutdown(fd, SHUT_RDWR);
    }
    if (connected) connected();
    auto reply = read_line(fd);
    {
        // Closing and resetting under one lock keeps `hang_up` from shutting down a descriptor
        // number that has since been given to something else.
        std::lock_guard guard(lock_);
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!reply) return CancelledAnswer{};
    ReplyReading reading = read_reply(reply->view());
    if (reading.failed) return CancelledAnswer{};
    return std::move(reading.answer);
}

Answer AppLink::fill(const FillRequest& request) {
    const int fd = connect_checked();
    if (fd < 0) return LockedAnswer{};
    // Stays locked unless a reply is both received and readable, so a broken exchange looks the
    // same as a locked vault.
    Answer out = LockedAnswer{};
    if (send_all(fd, request_line(Request{request}).view())) {
        if (auto reply = read_line(fd)) {
            ReplyReading reading = read_reply(reply->view());
            if (!reading.failed) out = std::move(reading.answer);
        }
    }
    ::close(fd);
    return out;
}

}  // namespace kestrava::autofill
