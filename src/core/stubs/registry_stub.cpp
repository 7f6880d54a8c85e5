// Temporary stand-in until the registry lands; delete with it.
#include "core/document/registry.hpp"
namespace vovudiza {
std::span<const ManufacturerEntry> manufacturer_registry() { return {}; }
const ManufacturerEntry* lookup_manufacturer(std::string_view) { return nullptr; }
}  // namespace vovudiza
