// Symbolising a crash's frames with libdwfl and building its event.
#include "kestrava/platform/crash_reports/symbols.hpp"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>

namespace kestrava::platform::crash_reports {

namespace {

// Turns the raw addresses of a CrashRecord into named frames and packs them into a fatal Event.
// images_of folds the recorded mappings into one LoadedImage per file, and image_at finds the
// image behind an address. symbolise first reports the images that frames hit to libdwfl, then
// decides for each whether the file on disk still matches the crash, and only then looks up
// functions and lines. crash_event calls it and adds the signal details. The addresses are those
// of the crashed process, not of the running one.
struct LoadedImage {
    std::string path;
    std::uint64_t base = 0, end = 0;
    // Starts at the largest value so that the first usable mapping sets base.
    std::uint64_t lowest_offset = UINT64_MAX;
};

// Only each module's own file: no debug-file search, which could reach a debuginfod server.
int no_separate_debuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                          char**) {
    return -1;
}

// dwfl_begin keeps a pointer to this table, not a copy, so it has to outlive each session.
const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_build_id_find_elf,
    .find_debuginfo = no_separate_debuginfo,
    .section_address = dwfl_offline_section_address,
    .debuginfo_path = nullptr,
};

std::string demangled(const char* name) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free. It fails on names that are
    // not mangled, such as "main", and those are returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string last_part(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hex_text(const unsigned char* bytes, int n) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < n; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0xF]);
    }
    return out;
}

// The file-backed images of the crashed process by path, each at the address of its offset 0.
std::map<std::string, LoadedImage> images_of(const std::vector<Mapping>& mappings) {
    std::map<std::string, LoadedImage> images;
    for (const auto& m : mappings) {
        // Leaves out anonymous memory, entries such as "[stack]", and deleted files, whose path no
        // longer leads to the mapped contents.
        if (m.path.empty() || m.path.front() != '/' || m.path.ends_with(" (deleted)")) continue;
        auto& image = images[m.path];
        image.path = m.path;
        // The mapping with the lowest file offset decides the base: start 0x7f0000001000 at offset
        // 0x1000 gives 0x7f0000000000. The second test keeps the unsigned subtraction from
        // wrapping.
        if (m.offset < image.lowest_offset && m.start >= m.offset) {
            image.lowest_offset = m.offset;
            image.base = m.start - m.offset;
        }
        image.end = std::max(image.end, m.end);
    }
    return images;
}

// The result points into images, so that map must outlive it. An address outside the mappings, or
// in one that images_of left out, gives nullptr.
const LoadedImage* image_at(const std::vector<Mapping>& mappings,
                            const std::map<std::string, LoadedImage>& images, std::uint64_t address) {
    for (const auto& m : mappings) {
        if (address < m.start || address >= m.end) continue;
        const auto it = images.find(m.path);
        return it == images.end() ? nullptr : &it->second;
    }
    return nullptr;
}

}  // namespace

Symbolised symbolise(const CrashRecord& record) {
    const auto images = images_of(record.mappings);
    std::unique_ptr<Dwfl, decltype(&dwfl_end)> dwfl(dwfl_begin(&kCallbacks), dwfl_end);
    // Each image the frames point into, reported once at its load address.
    std::map<std::string, Dwfl_Module*> modules;
    std::map<std::string, bool> trusted;  // the file on disk is the one that crashed
    if (dwfl) dwfl_report_begin(dwfl.get());
    for (std::uint64_t address : record.frames) {
        const LoadedImage* image = image_at(record.mappings, images, address);
        if (image == nullptr || modules.contains(image->path)) continue;
        Dwfl_Module* module = nullptr;
        if (dwfl) {
            // With -1 as descriptor libdwfl opens the path itself. It returns null when it cannot
            // use the file.
            module = dwfl_report_elf(dwfl.get(), last_part(image->path).c_str(), image->path.c_str(), -1,
                                     image->base, true);
        }
        // A null module is stored as well, so a file that failed is not tried again for the next
        // frame and still gets its DebugImage.
        modules[image->path] = module;
    }
    // Address lookups need the finished module list, so they come after this call.
    if (dwfl) dwfl_report_end(dwfl.get(), nullptr, nullptr);

    Symbolised out;
    for (const auto& [path, module] : modules) {
        DebugImage d;
        const auto& image = images.at(path);
        d.code_file = path;
        d.image_addr = image.base;
        d.image_size = image.end - image.base;
        std::string on_disk;
        if (module != nullptr) {
            const unsigned char* bits = nullptr;
            GElf_Addr where = 0;
            const int n = dwfl_module_build_id(module, &bits, &where);
            if (n > 0) on_disk = hex_text(bits, n);
        }
        const auto at_crash = record.build_ids.find(path);
        // After an update the same path can hold a different build, whose symbols would give wrong
        // names. A recorded build ID must therefore equal the one on disk; with none recorded, a
        // file that opened is accepted.
        trusted[path] =
            module != nullptr && (at_crash == record.build_ids.end() || at_crash->second == on_disk);
        // The ID recorded at the crash wins, because it describes the code that ran even if the
        // file has changed since.
        const std::string id = at_crash != record.build_ids.end() ? at_crash->second : on_disk;
        if (!id.empty()) {
            d.code_id = id;
            if (auto guid = debug_id_of(id); !guid.empty()) d.debug_id = guid;
        }
        out.images.push_back(std::move(d));
    }

    for (std::size_t i = 0; i < record.frames.size(); ++i) {
        const std::uint64_t address = record.frames[i];
        Frame f;
        f.instruction_addr = address;
        const LoadedImage* image = image_at(record.mappings, images, address);
        if (image != nullptr) {
            f.module = last_part(image->path);
            // The entry exists already, as the first loop added each image that a frame falls
            // into.
            Dwfl_Module* module = modules[image->path];
            if (module != nullptr && trusted[image->path]) {
                // A return address points after its call; the call itself names the line.
                const std::uint64_t lookup = i == 0 ? address : address - 1;
                if (const char* name = dwfl_module_addrname(module, lookup)) f.function = demangled(name);
                if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
                    int lineno = 0;
                    if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
                        f.abs_path = file;
                        f.filename = last_part(file);
                        if (lineno > 0) f.lineno = static_cast<std::uint32_t>(lineno);
                    }
                }
            }
        }
        out.frames.push_back(std::move(f));
    }
    // Puts the crashing frame last. This has to follow the loop, which relies on index 0 being the
    // crashing address.
    std::reverse(out.frames.begin(), out.frames.end());
    return out;
}

// The timestamp is that of the crash, but the event ID is new on each call, so building twice from
// one record gives two distinct events.
Event crash_event(const CrashRecord& record, std::string_view release, std::string_view environment) {
    auto symbolised = symbolise(record);
    Event e;
    e.event_id = new_event_id();
    e.timestamp = static_cast<double>(record.time);
    e.level = "fatal";
    e.release = release;
    e.environment = environment;
    e.tags = record.tags;
    e.contexts["os"] = {{"name", "Linux"}};
    Exception x;
    x.type = signal_name(record.signal);
    char address[24];
    std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(record.fault_address));
    // Signal 11 with code 1 and address 0 reads "Fatal signal 11 (...), code 1, address 0x0", with
    // the text from signal_name in the brackets.
    x.value = "Fatal signal " + std::to_string(record.signal) + " (" + x.type + "), code " +
              std::to_string(record.code) + ", address " + address;
    x.stacktrace = std::move(symbolised.frames);
    x.mechanism = Mechanism{"signalhandler", false, record.signal, signal_name(record.signal)};
    e.exceptions.push_back(std::move(x));
    e.debug_images = std::move(symbolised.images);
    return e;
}

}  // namespace kestrava::platform::crash_reports
