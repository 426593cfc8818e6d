// The browser extension's side of the bridge for end-to-end tests, written straight against
// OpenSSL (not against the application's bridge library, so that a fault shared by both sides
// cannot hide): P-256 agreement, SHA-256, HKDF, AES-256-GCM and base64; and the real
// `kestrava-native-host` started as this program's child, spoken to over its pipes.
#pragma once

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Supplies the cryptographic steps of the bridge handshake as free functions over byte vectors,
// plus two owners of outside resources: a key pair, and a child process with its pipes. A
// handshake hashes with sha256, agrees on a secret through KeyPair and stretches it with hkdf into
// keys for gcm_seal and gcm_open, which share one nonce layout and one label. Host carries text
// frames to and from the child, each led by a 4-byte length. The sealing functions keep no
// counter, so the caller must supply one that matches the other side's.
extern char** environ;

namespace kestrava::testing_support::extension {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
// Puts the parts end to end with no lengths or separators, so both sides must join the same fields
// in the same order to hash or derive the same bytes.
inline Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    RAND_bytes(out.data(), int(n));
    return out;
}

inline std::string base64(const Bytes& in) {
    // Each group of up to three bytes takes four characters: 32 bytes give 4 * ((32 + 2) / 3) =
    // 44. EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
    std::string out(4 * ((in.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(), int(in.size()));
    out.resize(std::size_t(n));
    return out;
}
inline std::optional<Bytes> unbase64(std::string_view in) {
    // An empty string passes this test and decodes to an empty vector, not to none.
    if (in.size() % 4 != 0) return std::nullopt;
    Bytes out(in.size() / 4 * 3);
    const int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), int(in.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes, so each trailing '=' takes one byte
    // off: 44 characters ending in one '=' give 33 - 1 = 32.
    std::size_t pad = 0;
    for (std::size_t i = in.size(); i > 0 && in[i - 1] == '='; --i) ++pad;
    out.resize(std::size_t(n) - pad);
    return out;
}

inline Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

inline Bytes hkdf(const Bytes& key, const Bytes& salt, const Bytes& info, std::size_t n) {
    Bytes out(n);
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SHA256";
    // These entries only point at digest, key, salt and info, so all four must stay alive until
    // the derive call. The casts are there because OSSL_PARAM holds non-const pointers; the
    // derivation only reads them.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key.data()), key.size()),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()), info.size()),
                           OSSL_PARAM_construct_end()};
    // A failed derivation gives an empty vector, not n zero bytes.
    if (EVP_KDF_derive(ctx, out.data(), n, params) != 1) out.clear();
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

// A P-256 key pair and its 65-byte uncompressed public point.
class KeyPair {
  public:
    // The buffer starts at the size of an uncompressed point, one format byte and two 32-byte
    // coordinates, and is then cut to the length OpenSSL reports.
    KeyPair() : key_(EVP_EC_gen("P-256")) {
        public_.resize(65);
        std::size_t n = 0;
        EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, public_.data(),
                                        public_.size(), &n);
        public_.resize(n);
    }
    ~KeyPair() { EVP_PKEY_free(key_); }
    // The key is freed by the destructor, so a copy would free it twice.
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;
    const Bytes& public_point() const { return public_; }

    // The x-coordinate of the shared point, or empty for a point that is not on the curve.
    Bytes agree(const Bytes& peer_point) const {
        // The peer's point arrives as raw bytes and must first be rebuilt as a public-only key.
        // OpenSSL refuses bytes that are not a point of the curve, and out then stays empty.
        OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
        // prime256v1 is OpenSSL's other name for P-256, the group of key_.
        OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
        OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, peer_point.data(),
                                         peer_point.size());
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
        EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY* peer = nullptr;
        Bytes out;
        if (EVP_PKEY_fromdata_init(from) == 1 &&
            EVP_PKEY_fromdata(from, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1) {
            EVP_PKEY_CTX* derive = EVP_PKEY_CTX_new(key_, nullptr);
            std::size_t n = 32;
            out.resize(n);
            // out already holds 32 zero bytes here, so a failed step must clear it or they would
            // pass for a shared secret.
            if (EVP_PKEY_derive_init(derive) != 1 || EVP_PKEY_derive_set_peer(derive, peer) != 1 ||
                EVP_PKEY_derive(derive, out.data(), &n) != 1)
                out.clear();
            EVP_PKEY_CTX_free(derive);
        }
        // peer is still null when the rebuild failed; EVP_PKEY_free accepts that.
        EVP_PKEY_free(peer);
        EVP_PKEY_CTX_free(from);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(build);
        return out;
    }

  private:
    EVP_PKEY* key_;
    Bytes public_;
};

// Four zero bytes, then the counter with its highest byte first: counter 258 gives ten zero bytes,
// then 1 and 2.
inline Bytes frame_nonce(std::uint64_t counter) {
    Bytes nonce(12, 0);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = std::uint8_t(counter >> (56 - 8 * i));
    return nonce;
}
// Goes into each frame as associated data: it is authenticated but not sent, so a frame sealed
// under another label does not open.
inline const Bytes& frame_label() {
    static const Bytes label = bytes_of("kestrava/bridge/frame/v1");
    return label;
}

// Gives the ciphertext followed by the 16-byte tag, so 10 bytes seal to 26. A counter must not be
// used twice with one key, since GCM loses its protection when a nonce repeats.
inline Bytes gcm_seal(const Bytes& key, std::uint64_t counter, const Bytes& plaintext) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const Bytes nonce = frame_nonce(counter);
    Bytes out(plaintext.size() + 16);
    int n = 0, m = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    // The null output makes this update take the label as associated data, which has to come
    // before the plaintext.
    EVP_EncryptUpdate(ctx, nullptr, &n, frame_label().data(), int(frame_label().size()));
    EVP_EncryptUpdate(ctx, out.data(), &n, plaintext.data(), int(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plaintext.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}
inline std::optional<Bytes> gcm_open(const Bytes& key, std::uint64_t counter, const Bytes& sealed) {
    // Without this check the subtraction below would wrap round for input shorter than a tag.
    if (sealed.size() < 16) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const Bytes nonce = frame_nonce(counter);
    Bytes out(sealed.size() - 16);
    Bytes tag(sealed.end() - 16, sealed.end());
    int n = 0, m = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_DecryptUpdate(ctx, nullptr, &n, frame_label().data(), int(frame_label().size()));
    EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data(), int(out.size()));
    // The tag must be set before the final call, which compares it; the bytes in out count only
    // once that call returns 1.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_DecryptFinal_ex(ctx, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return out;
}

// `kestrava-native-host` beside the application, started by this program as a browser starts
// it (the origin of the extension as its argument), its pipes held here.
class Host {
  public:
    Host(const std::filesystem::path& program, const std::string& extension_id) {
        int in[2], out[2];
        // O_CLOEXEC keeps the original ends out of the child, which gets only the copies on 0 and
        // 1. Otherwise it would hold a write end of its own input and never see that stream end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string path = program.string(), origin = "chrome-extension://" + extension_id + "/";
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(origin.c_str()), nullptr};
        // With pid_ at -1 the destructor neither signals nor waits for a process.
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_host_ = in[1];
        from_host_ = out[0];
    }
    // Kills the child without waiting for it to leave by itself, then reaps it so that no zombie
    // remains.
    ~Host() {
        close_input();
        if (from_host_ >= 0) ::close(from_host_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Ends the child's input while its output stays readable. A second call does nothing, because
    // -1 marks the end as closed.
    void close_input() {
        if (to_host_ >= 0) ::close(to_host_);
        to_host_ = -1;
    }
    // Writes the bytes whole; false when the host has closed its end.
    bool write_raw(std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A pipe may take only part of the bytes, so the loop goes on from done; an
            // interrupted write is tried again.
            const ssize_t n = ::write(to_host_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    }
    bool send(std::string_view payload) {
        // The length goes out in the machine's own byte order, as native messaging expects; a
        // 5-byte payload makes a 9-byte frame.
        const auto size = std::uint32_t(payload.size());
        std::string frame(4, '\0');
        std::memcpy(frame.data(), &size, 4);
        frame.append(payload);
        return write_raw(frame);
    }

    // The next frame's payload; none at the end of the stream or when nothing comes in time.
    std::optional<std::string> receive(int wait_ms = 15'000) {
        std::string length = read(4, wait_ms);
        if (length.size() != 4) return std::nullopt;
        std::uint32_t size = 0;
        std::memcpy(&size, length.data(), 4);
        std::string body = read(size, wait_ms);
        // A body cut short counts as no frame, while a length of 0 gives an empty string.
        if (body.size() != size) return std::nullopt;
        return body;
    }
    // True when the stream ends without another byte.
    bool ends_silently(int wait_ms = 15'000) {
        pollfd p{from_host_, POLLIN, 0};
        // poll also returns 1 when the other end hangs up, so the read tells the cases apart: 0 is
        // the end, 1 is a byte, which is then consumed.
        if (::poll(&p, 1, wait_ms) != 1) return false;
        char c;
        return ::read(from_host_, &c, 1) == 0;
    }

  private:
    // Collects up to n bytes and returns fewer at a timeout, an error or the end. wait_ms applies
    // to each poll, so bytes that trickle in can make the whole read last longer.
    std::string read(std::size_t n, int wait_ms) {
        std::string out(n, '\0');
        std::size_t done = 0;
        while (done < n) {
            pollfd p{from_host_, POLLIN, 0};
            if (::poll(&p, 1, wait_ms) != 1) break;
            const ssize_t got = ::read(from_host_, out.data() + done, n - done);
            if (got <= 0) break;
            done += std::size_t(got);
        }
        out.resize(done);
        return out;
    }
    pid_t pid_ = -1;
    int to_host_ = -1, from_host_ = -1;
};

}  // namespace kestrava::testing_support::extension
