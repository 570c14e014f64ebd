#include "device/port_holder.h"

namespace quillet {

// Windows keeps which process holds a COM port to itself.
std::optional<PortHolder> FindPortHolder(const std::string&) { return std::nullopt; }

}  // namespace quillet
