// The vault database's conversions of engine and system failures.
#include "kestrava/vault/db/error.hpp"

#include <cstring>

namespace kestrava::vault::db {

VaultError db_error(const SqliteError& e) { return VaultError::database(e.message); }
VaultError io_error(int errno_value) { return VaultError::io(std::strerror(errno_value)); }

}  // namespace kestrava::vault::db
