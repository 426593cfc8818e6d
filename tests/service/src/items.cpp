#include "state.hpp"
namespace kestrava::standin {
Answer route_items(Ctx& c, bool& matched) { (void)c; matched = false; return std::unexpected(not_found()); }
Answer route_sharing(Ctx& c, bool& matched) { (void)c; matched = false; return std::unexpected(not_found()); }
}
