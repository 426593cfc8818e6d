// The scheme entry and the xdg-mime calls.
#include "shell/scheme_entry.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QtConcurrent>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "files/private_files.hpp"
#include "settings/stores.hpp"
#include "shell/open_at_login.hpp"

namespace kestrava::shell {

namespace {

constexpr std::string_view kSchemeMime = "x-scheme-handler/kestrava";

}  // namespace

DataHomeEnv data_home_env_now() {
    return DataHomeEnv{env_value("HOME"), env_value("XDG_DATA_HOME")};
}

std::optional<std::filesystem::path> scheme_entry_path(const DataHomeEnv& env) {
    std::filesystem::path base;
    if (env.data_home && env.data_home->starts_with('/')) {
        base = *env.data_home;
    } else if (env.home) {
        base = std::filesystem::path(*env.home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / "applications" / std::string(kDesktopEntryName);
}

std::optional<std::string> scheme_entry(std::string_view launcher_path) {
    auto program = exec_argument(launcher_path);
    if (!program) return std::nullopt;
    return "[Desktop Entry]\nType=Application\nName=Kestrava\nExec=" + *program +
           " %U\nTerminal=false\nNoDisplay=true\n"
           "MimeType=x-scheme-handler/kestrava;x-scheme-handler/otpauth;x-scheme-handler/"
           "otpauth-migration;\n";
}

std::string link_launcher_path(const std::filesystem::path& program_path) {
    const auto launcher = program_path.parent_path() / "kestrava-open";
    std::error_code ec;
    if (std::filesystem::is_regular_file(launcher, ec) && ::access(launcher.c_str(), X_OK) == 0)
        return launcher.string();
    return program_path.string();
}

std::expected<void, std::error_code> write_scheme_entry(const std::filesystem::path& path,
                                                        std::string_view text) {
    // Only a plain file of an entry's size is read: a link or a device in its place is replaced.
    if (const auto held = files::read_kept_file(path, 64 * 1024); held && *held == text) return {};
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
    // Renamed over the entry: a link planted in its place is replaced, its target never written.
    return files::replace_file(path, text, 0644);
}

RunProgram run_program_now() {
    return [environment = QProcessEnvironment::systemEnvironment()](
               const std::vector<std::string>& args) -> std::optional<std::string> {
        if (args.empty()) return std::nullopt;
        QProcess process;
        process.setProcessEnvironment(environment);
        QStringList rest;
        for (std::size_t i = 1; i < args.size(); ++i) rest << QString::fromStdString(args[i]);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(QString::fromStdString(args[0]), rest);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            process.kill();
            process.waitForFinished(1000);
            return std::nullopt;
        }
        return process.readAllStandardOutput().toStdString();
    };
}

bool claim_kestrava_scheme(const RunProgram& run) {
    const auto current = run({"xdg-mime", "query", "default", std::string(kSchemeMime)});
    if (!current) return false;
    if (current->find_first_not_of(" \t\r\n") != std::string::npos) return true;  // the user's choice stands
    return run({"xdg-mime", "default", std::string(kDesktopEntryName), std::string(kSchemeMime)}).has_value();
}

void register_link_schemes() {
    const auto path = scheme_entry_path(data_home_env_now());
    const auto program = own_program_path();
    if (!path || !program) return;
    const auto text = scheme_entry(link_launcher_path(*program));
    if (!text) {
        std::fputs(
            "kestrava: links cannot be opened with Kestrava: the program's path holds a control character\n",
            stderr);
        return;
    }
    if (auto written = write_scheme_entry(*path, *text); !written) {
        std::fprintf(stderr, "kestrava: could not write %s: %s\n", path->c_str(),
                     written.error().message().c_str());
        return;
    }
    // The environment is taken now, on the main thread, for the programs the pool runs later.
    (void)QtConcurrent::run(&settings::stores::api_pool(), [run = run_program_now()] {
        if (!claim_kestrava_scheme(run))
            std::fputs("kestrava: could not make Kestrava the handler of kestrava:// links (xdg-mime)\n",
                       stderr);
    });
}

}  // namespace kestrava::shell
