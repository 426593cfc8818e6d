// The autostart entry.
#include "shell/open_at_login.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "files/private_files.hpp"

namespace kestrava::shell {

namespace {

// Builds, writes, removes and reads back the desktop entry that starts the program at login. A
// LoginEnv picks the entry's path, exec_argument quotes the program path, autostart_entry puts it
// into the file's text, and set_open_at_login joins these steps and touches the disk.
// entry_program undoes the two layers of escaping that exec_argument adds, so a change to one
// needs its counterpart in the other.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    // An empty HOME must not pass, or launch_agent_path would build ".config" relative to the
    // working directory.
    if (v == nullptr || *v == 0) return std::nullopt;
    return std::string(v);
}

LoginEnv login_env_now() {
    return LoginEnv{env_value("HOME"), env_value("XDG_CONFIG_HOME"), env_value("APPIMAGE")};
}

std::optional<std::filesystem::path> launch_agent_path(const LoginEnv& e) {
    std::filesystem::path base;
    if (e.config_home && e.config_home->starts_with('/')) {
        base = *e.config_home;
    } else if (e.home) {
        base = std::filesystem::path(*e.home) / ".config";
    } else {
        return std::nullopt;
    }
    return base / "autostart" / "com.tormavelink.kestrava.desktop";
}

std::optional<std::string> exec_argument(std::string_view arg) {
    // The bytes are read as unsigned, since a signed char would make UTF-8 bytes above 0x7f
    // negative and refuse names such as "é". A newline must not get through: it would end the Exec
    // line and start another key.
    for (unsigned char c : arg) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    std::string quoted;
    // An empty argument is quoted too, as it would otherwise vanish from the command line.
    if (arg.find_first_of(kReserved) != std::string_view::npos || arg.empty()) {
        quoted += '"';
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = arg;
    }
    // The value is then a string: backslashes doubled; field codes start with "%".
    std::string out;
    // This pass runs over the quoted text, so it also doubles the backslashes the quoting added:
    // /a$b becomes "/a\$b" and then "/a\\$b".
    for (char c : quoted) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '%') {
            out += "%%";
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> autostart_entry(std::string_view program_path) {
    auto program = exec_argument(program_path);
    if (!program) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=Kestrava\nExec=" + *program +
           " --start-hidden\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> entry_program(std::string_view entry_text) {
    std::string_view exec;
    // Takes the first line that begins with Exec=, whichever group it stands in. A last line
    // without a newline is still read.
    while (!entry_text.empty()) {
        const std::size_t end = entry_text.find('\n');
        const std::string_view line = entry_text.substr(0, end);
        entry_text = end == std::string_view::npos ? std::string_view() : entry_text.substr(end + 1);
        if (line.starts_with("Exec=")) {
            exec = line.substr(5);
            break;
        }
    }
    // This check also keeps value.front() below valid, because a non-empty exec decodes to at
    // least one character.
    if (exec.empty()) return std::nullopt;
    // First the string level ("\\" is one backslash, "%%" one percent sign), then the quoting.
    std::string value;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] == '\\' && i + 1 < exec.size() && exec[i + 1] == '\\') {
            value += '\\';
            ++i;
        } else if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            value += '%';
            ++i;
        } else {
            value += exec[i];
        }
    }
    std::string program;
    // An unquoted program ends at the first space, which works because exec_argument quotes a path
    // that holds one.
    if (value.front() != '"') {
        program = value.substr(0, value.find(' '));
        return program.empty() ? std::nullopt : std::optional<std::string>(program);
    }
    for (std::size_t i = 1; i < value.size(); ++i) {
        // The character after a backslash is taken as it is, so an escaped quote does not end the
        // argument.
        if (value[i] == '\\' && i + 1 < value.size()) {
            program += value[++i];
        } else if (value[i] == '"') {
            return program;
        } else {
            program += value[i];
        }
    }
    return std::nullopt;  // no closing quote
}

std::string LoginFailure::message() const {
    switch (kind) {
        case LoginError::NotFound:
            return "the home folder or the program's path is unknown";
        case LoginError::UnsafePath:
            return "the program's path holds a control character";
        case LoginError::Io:
            return io.message();
    }
    return {};
}

std::expected<void, LoginFailure> set_open_at_login(bool on, const LoginEnv& e,
                                                    const std::optional<std::string>& program_path) {
    const auto path = launch_agent_path(e);
    if (!path) return std::unexpected(LoginFailure{LoginError::NotFound, {}});
    if (!on) {
        std::error_code ec;
        // Removing a missing file sets no error, so switching off twice succeeds. No program path
        // is needed for it.
        std::filesystem::remove(*path, ec);
        if (ec) return std::unexpected(LoginFailure{LoginError::Io, ec});
        return {};
    }
    if (!program_path) return std::unexpected(LoginFailure{LoginError::NotFound, {}});
    // The text is made before any folder, so a refused path leaves the disk untouched.
    const auto text = autostart_entry(*program_path);
    if (!text) return std::unexpected(LoginFailure{LoginError::UnsafePath, {}});
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(LoginFailure{LoginError::Io, ec});
    // Renamed over the entry: a link planted in its place is replaced, its target never written.
    if (auto written = files::replace_file(*path, *text, 0644); !written)
        return std::unexpected(LoginFailure{LoginError::Io, written.error()});
    return {};
}

std::optional<std::string> own_program_path() {
    // A failed first read is kept as well: later calls then return none without trying again.
    static const std::optional<std::string> first = []() -> std::optional<std::string> {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec || p.empty()) return std::nullopt;
        return p.string();
    }();
    return first;
}

bool runs_from_mounted_image(const std::optional<std::string>& program_path, const LoginEnv& e) {
    if (e.appimage) return true;
    if (!program_path) return false;
    const std::filesystem::path p(*program_path);
    if (program_path->starts_with("/Volumes/")) return true;
    // Whole components are compared: /tmp/.mount_x1/app matches at ".mount_x1", while
    // /opt/my.mount_x does not.
    for (const auto& part : p) {
        const std::string s = part.string();
        if (s == "AppTranslocation" || s.starts_with(".mount_")) return true;
    }
    return false;
}

}  // namespace kestrava::shell
