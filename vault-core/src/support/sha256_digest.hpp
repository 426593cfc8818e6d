// OpenSSL's SHA-256, fetched once for the process: a fetch per call takes a process-wide lock.
#pragma once

#include <openssl/evp.h>

namespace kestrava::vault {

// Never null: a build without SHA-256 cannot run, so it ends the process.
const EVP_MD* sha256_digest() noexcept;

}  // namespace kestrava::vault
