// Special-purpose ranges of the IANA registries that are not globally reachable.
#include "site_fetch/address_policy.hpp"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace kestrava::site_fetch {

namespace {

// Answers whether a socket address may be connected to: the exported functions check the family
// and length, copy the address out, and hand an IPv4 value in host order or sixteen IPv6 bytes to
// the range tests. IPv4 is a refusal list, so an address outside the table passes; IPv6 must also
// lie in one allowed block. Null, short or other-family input is refused. No state is kept between
// calls.
struct V4Range {
    std::uint32_t base;
    int bits;
};

constexpr V4Range kRefusedV4[] = {
    {0x00000000, 8},   // this network, 0.0.0.0
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // shared address space
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 24},  // protocol assignments
    {0xC0000200, 24},  // documentation
    {0xC0586300, 24},  // 6to4 relay anycast
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xC6336400, 24},  // documentation
    {0xCB007100, 24},  // documentation
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved and broadcast
};

// `base` must have its host bits clear, or nothing would ever match. With bits 12 the mask is
// 0xFFF00000, so 0xAC140101 becomes 0xAC100000 and falls in that range.
bool in_range(std::uint32_t a, const V4Range& r) {
    // A shift by 32 on a 32-bit value is undefined, hence the separate case for a zero prefix.
    const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
    return (a & mask) == r.base;
}

bool public_v4(std::uint32_t a) {
    for (const auto& r : kRefusedV4) {
        if (in_range(a, r)) return false;
    }
    return true;
}

// `b` must point to 16 bytes in network order.
bool public_v6(const std::uint8_t* b) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr std::uint8_t kZero[12] = {};
    static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    // Any IPv4 address carried inside an IPv6 one is refused: mapped, compatible (and :: and ::1),
    // the NAT64 prefix, and 6to4 (2002::/16).
    if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kZero, 12) == 0) return false;
    if (std::memcmp(b, kNat64, 12) == 0) return false;
    // The first six bytes 64:ff9b:1 are the NAT64 prefix for local use, a /48 that the twelve-byte
    // comparison above does not match.
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && b[4] == 0x00 && b[5] == 0x01)
        return false;
    // This range, documentation and Teredo lie inside 2000::/3, so the last test would let them
    // through without their own lines.
    if (b[0] == 0x20 && b[1] == 0x02) return false;
    if ((b[0] & 0xFE) == 0xFC) return false;                                         // unique local fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;                         // link-local fe80::/10
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;                         // site-local fec0::/10
    if (b[0] == 0xFF) return false;                                                  // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;  // Teredo
    if (b[0] == 0x01 && b[1] == 0x00 && std::memcmp(b + 2, kZero, 6) == 0) return false;  // discard-only
    // Only the global unicast block 2000::/3 is public.
    return (b[0] & 0xE0) == 0x20;
}

}  // namespace

bool is_public_unicast(const sockaddr* address, socklen_t length) noexcept {
    if (!address) return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        // Copied rather than cast, so the caller's buffer needs no particular alignment.
        std::memcpy(&in, address, sizeof in);
        return public_v4(ntohl(in.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in{};
        std::memcpy(&in, address, sizeof in);
        return public_v6(in.sin6_addr.s6_addr);
    }
    return false;
}

bool is_loopback(const sockaddr* address, socklen_t length) noexcept {
    if (!address) return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        // The whole 127/8 block counts, not just its first host: 0x7F000035 >> 24 is 127.
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in{};
        std::memcpy(&in, address, sizeof in);
        // Matches ::1 alone; an IPv4 loopback address mapped into IPv6 is therefore refused under
        // both policies.
        return IN6_IS_ADDR_LOOPBACK(&in.sin6_addr);
    }
    return false;
}

bool address_allowed(AddressPolicy policy, const sockaddr* address, socklen_t length) noexcept {
    if (is_public_unicast(address, length)) return true;
    return policy == AddressPolicy::PublicAndLoopback && is_loopback(address, length);
}

}  // namespace kestrava::site_fetch
