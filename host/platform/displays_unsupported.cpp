// Fallback: listing monitors is not available on this system.
#include "platform/displays.h"

Result<std::vector<Display>> systemDisplays() {
  return makeError("Listing displays is not available on this system.");
}
