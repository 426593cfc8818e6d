// Argon2id (our vector fill where the processor allows, else libargon2) over the NFKC password
// (ICU), then HKDF-SHA-256.
#include "kestrava/vault/account/kdf.hpp"

#include <argon2.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <limits>

#include "account/argon2.hpp"
#include "account/kdf_internal.hpp"
#include "kestrava/vault/crypto/hkdf.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault {

namespace detail {
// Turns a master password into the keys that open an account and log in to it. derive_master_key
// checks the parameters, normalizes the password and runs Argon2id through argon2id_raw;
// unlock_with_master_password then mixes in the account key and expands two separate keys.
// derive_master_key applies kdf_params_in_range alone, so a caller that wants the service limits
// must call meets_service_minimum and within_service_maximum itself.
int argon2id_raw(std::span<std::uint8_t> password, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> secret, std::span<const std::uint8_t> ad,
                 std::uint32_t iterations, std::uint32_t memory_kib, std::uint32_t parallelism,
                 std::span<std::uint8_t> out) {
    const Argon2Input in{password, salt, secret, ad, iterations, memory_kib, parallelism};
    // Our fill takes tags of 16 bytes and more; shorter ones never occur here but stay correct.
    const Argon2Engine engine = out.size() < 16 ? Argon2Engine::Libargon2 : default_argon2_engine();
    return argon2id_with(engine, in, out);
}
}  // namespace detail

namespace {

// Collects ICU's output straight into a wiping buffer.
class SecretSink : public icu::ByteSink {
  public:
    // Keeps a reference, so the SecretString must outlive the sink.
    explicit SecretSink(SecretString& out) : out_(out) {}
    void Append(const char* bytes, int32_t n) override {
        out_.append(std::string_view(bytes, static_cast<std::size_t>(n)));
    }

  private:
    SecretString& out_;
};

}  // namespace

bool kdf_params_in_range(const KdfParams& p) noexcept {
    if (p.parallelism < 1 || p.parallelism > 64) return false;
    if (p.iterations < 1 || p.iterations > 64) return false;
    // Argon2 needs at least 8 KiB per lane, so 4 lanes need 32 KiB. The bound of 64 lanes above
    // keeps this product at 512 or less, so it cannot overflow.
    if (p.memory_kib < 8 * p.parallelism) return false;
    return p.memory_kib <= kMaxKdfMemoryKib;
}

bool meets_service_minimum(const KdfParams& params) noexcept {
    return params.memory_kib >= kMinServiceKdfParams.memory_kib &&
           params.iterations >= kMinServiceKdfParams.iterations &&
           params.parallelism >= kMinServiceKdfParams.parallelism;
}

bool within_service_maximum(const KdfParams& params) noexcept {
    // Widened before multiplying: 67,108,864 KiB times 64 iterations is 2^32, which would wrap to
    // 0 in 32 bits and pass the limit.
    return std::uint64_t{params.memory_kib} * params.iterations <= kMaxServiceKdfWork;
}

std::expected<Key, CryptoError> derive_master_key(std::string_view password, const Salt& salt,
                                                  const KdfParams& params) {
    if (!kdf_params_in_range(params)) return std::unexpected(CryptoError::InvalidKdfParams);
    // ICU measures text in 32-bit signed lengths.
    if (password.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return std::unexpected(CryptoError::InvalidKdfParams);

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return std::unexpected(CryptoError::InvalidKdfParams);
    // The copies of the password leave its bytes in this thread's vector registers.
    struct WipeRegistersOnReturn {
        // Declared before `normalized`, so this destructor runs after that buffer is destroyed,
        // and it covers the error returns below as well as success.
        ~WipeRegistersOnReturn() { wipe_vector_registers(); }
    } const wipe_registers;
    SecretString normalized;
    // NFKC can lengthen text: "½" takes 2 bytes and becomes 5. The spare 16 bytes let small growth
    // fit without moving the password to a new buffer.
    normalized.reserve(password.size() + 16);
    SecretSink sink(normalized);
    nfkc->normalizeUTF8(0, icu::StringPiece(password.data(), static_cast<int32_t>(password.size())), sink,
                        nullptr, status);
    // Normalization can make the text longer than the input checked above, so the length is tested
    // again before it goes to Argon2, which counts in 32 bits.
    if (U_FAILURE(status) || normalized.size() >= std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(CryptoError::InvalidKdfParams);

    Key master;
    const int rc = detail::argon2id_raw(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(normalized.data()), normalized.size()), salt,
        {}, {}, params.iterations, params.memory_kib, params.parallelism, master.span());
    // Every Argon2 failure, a failed memory allocation included, reaches the caller as
    // InvalidKdfParams.
    if (rc != ARGON2_OK) return std::unexpected(CryptoError::InvalidKdfParams);
    return master;
}

std::expected<MasterKeys, CryptoError> unlock_with_master_password(std::string_view password,
                                                                   const AccountKey& account_key,
                                                                   const IdBytes& account_id,
                                                                   const Salt& salt,
                                                                   const KdfParams& params) {
    auto master = derive_master_key(password, salt, params);
    if (!master) return std::unexpected(master.error());
    // Both the account key and the password-derived key enter here, so neither alone is enough to
    // get the keys below.
    const Key prk = hkdf_extract(account_key.span(), master->span());
    // Nothing after the extract needs the master key, so it is wiped now and not held through the
    // expansions.
    master->wipe();
    MasterKeys keys;
    // The label separates this key from the login seed, and the account id separates accounts,
    // though both come from one `prk`.
    keys.account_unlock_key = hkdf_expand_key(prk, kdf_info(label::kAccountUnlock, account_id));
    const Key seed = hkdf_expand_key(prk, kdf_info(label::kLogin, account_id));
    // The seed fixes the key pair, so the same password, account key, salt and parameters give the
    // same login key each time.
    keys.login_key = SigningKey::from_seed(seed);
    return keys;
}

}  // namespace kestrava::vault
