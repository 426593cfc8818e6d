// The backup document's two text forms (the compact header, the indented file) and the test
// that recognises a backup among the files an import is given.
#include "kestrava/vault/transfer/backup_file.hpp"

#include <new>

#include "kestrava/vault/json/json_reader.hpp"
#include "kestrava/vault/json/json_writer.hpp"

namespace kestrava::vault::transfer {
namespace {

// One string or number written with the shared escaping and nothing around it.
template <typename Sink>
void put_string(Sink& sink, std::string_view s) {
    // The writer lives for this single value; braces, keys and commas come from the literals in
    // write_document.
    JsonWriter<Sink>(sink).string(s);
}
template <typename Sink>
void put_number(Sink& sink, std::uint32_t n) {
    JsonWriter<Sink>(sink).uint(n);
}

// Runs twice for one file, first into the counting sink and then into the fixed one, so its output
// may depend on nothing but `file`. The indentation lives in the literals, and a new member needs
// its own comma and key text there.
template <typename Sink>
void write_document(Sink& sink, const BackupFile& file) {
    const BackupHeader& h = file.header;
    sink.put(std::string_view("{\n  \"format\": "));
    put_string(sink, h.format);
    sink.put(std::string_view(",\n  \"version\": "));
    put_number(sink, h.version);
    sink.put(std::string_view(",\n  \"cipher\": "));
    put_string(sink, h.cipher);
    sink.put(std::string_view(",\n  \"kdf\": {\n    \"algorithm\": "));
    put_string(sink, h.kdf.algorithm);
    sink.put(std::string_view(",\n    \"memory_kib\": "));
    put_number(sink, h.kdf.memory_kib);
    sink.put(std::string_view(",\n    \"iterations\": "));
    put_number(sink, h.kdf.iterations);
    sink.put(std::string_view(",\n    \"parallelism\": "));
    put_number(sink, h.kdf.parallelism);
    sink.put(std::string_view(",\n    \"salt\": "));
    put_string(sink, h.kdf.salt);
    // Closes "kdf" and returns to the outer level in one literal: the brace is indented by two
    // spaces, as is the next key.
    sink.put(std::string_view("\n  },\n  \"nonce\": "));
    put_string(sink, file.nonce);
    sink.put(std::string_view(",\n  \"ciphertext\": "));
    put_string(sink, file.ciphertext);
    sink.put(std::string_view("\n}"));
}

}  // namespace

// This text is the associated data in both seal_backup and open_backup_within. Renaming or
// reordering a key, or writing a value differently, would make backups sealed earlier fail
// authentication when opened.
std::expected<std::string, VaultError> write_backup_header(const BackupHeader& header) {
    try {
        SecretString text;
        JsonSecretStringSink sink{text};
        JsonWriter<JsonSecretStringSink> w(sink);
        w.begin_object();
        w.plain_key("format");
        w.string(header.format);
        w.plain_key("version");
        w.uint(header.version);
        w.plain_key("cipher");
        w.string(header.cipher);
        w.plain_key("kdf");
        w.begin_object();
        w.plain_key("algorithm");
        w.string(header.kdf.algorithm);
        w.plain_key("memory_kib");
        w.uint(header.kdf.memory_kib);
        w.plain_key("iterations");
        w.uint(header.kdf.iterations);
        w.plain_key("parallelism");
        w.uint(header.kdf.parallelism);
        w.plain_key("salt");
        w.string(header.kdf.salt);
        w.end_object();
        w.end_object();
        return std::string(text.view());
    } catch (const std::bad_alloc&) {
        // Running out of memory becomes an error value here, so callers have a single failure path
        // to check.
        return std::unexpected(VaultError::serialization("out of memory"));
    }
}

std::expected<std::string, VaultError> write_backup_file(const BackupFile& file) {
    try {
        // Measured first: the ciphertext may be hundreds of megabytes, written once.
        JsonCountingSink counter;
        write_document(counter, file);
        // Allocated once at the measured length, which lets the second pass write in place without
        // the string growing.
        std::string out(counter.size, '\0');
        JsonFixedSink sink{std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size())};
        write_document(sink, file);
        // Too much text sets `overflow`; too little would leave zero bytes at the end. With 500
        // bytes measured and 498 written, the last two would still be '\0'.
        if (sink.overflow || sink.used != out.size()) {
            return std::unexpected(VaultError::serialization("the text did not match its measured size"));
        }
        return out;
    } catch (const std::bad_alloc&) {
        return std::unexpected(VaultError::serialization("out of memory"));
    }
}

// Reads the text to its end but judges the format member alone. An object holding just the right
// format passes, and open_backup_within then reports it as Invalid rather than Unrecognized.
bool is_backup_file(std::string_view text) {
    JsonReader reader(text);
    SecretString format;
    bool has_format = false;
    if (reader.peek() == '{') {
        if (!reader.begin_object()) return false;
        std::string_view key;
        for (;;) {
            auto more = reader.next_member(key);
            if (!more) return false;
            if (!*more) break;
            if (key == "format") {
                // A second "format" refuses the text even when both values agree, so the answer
                // can't depend on which one is used.
                if (has_format || !reader.read_text(format)) return false;
                has_format = true;
            } else if (!reader.skip_value()) {
                return false;
            }
        }
    } else if (reader.peek() == '[') {
        // The record read positionally: exactly one element, the format.
        if (!reader.begin_array()) return false;
        auto first = reader.next_element();
        if (!first || !*first || !reader.read_text(format)) return false;
        auto second = reader.next_element();
        if (!second || *second) return false;
        has_format = true;
    } else {
        return false;
    }
    // The end is checked too: a complete object followed by further text is no backup.
    return reader.finish().has_value() && has_format && format.view() == kBackupFormat;
}

// Looser than is_backup_file: it answers at the first "format" and leaves the rest unread. A file
// cut off after that member still gives true here, while is_backup_file gives false. The array
// form isn't accepted.
bool names_backup_format(std::string_view text) {
    JsonReader reader(text);
    if (reader.peek() != '{' || !reader.begin_object()) return false;
    SecretString format;
    std::string_view key;
    for (;;) {
        auto more = reader.next_member(key);
        // A read error and an object that ends without "format" give the same answer.
        if (!more || !*more) return false;
        if (key != "format") {
            if (!reader.skip_value()) return false;
            continue;
        }
        return reader.read_text(format).has_value() && format.view() == kBackupFormat;
    }
}

}  // namespace kestrava::vault::transfer
