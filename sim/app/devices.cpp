#include "frontend.h"

namespace sim {

bool attach_devices(Board&, const Options&, Frontend&, std::string&) { return true; }

}  // namespace sim
