// Sealing and opening a keyset under any key and transcript (account and recovery copies).
#pragma once

#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/transcript/transcript.hpp"

namespace kestrava::vault::detail {

std::expected<SealedValue, CryptoError> seal_keyset_with(const Keyset& keyset, const Key& key,
                                                         const Transcript& ad);
std::expected<Keyset, CryptoError> open_keyset_with(const SealedValue& sealed, const Key& key,
                                                    const Transcript& ad);

}  // namespace kestrava::vault::detail
