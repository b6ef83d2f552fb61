// A one-line address from an address match.
#pragma once

#include "Platform/Foundation/NSTextCheckingResult.h"

#include <optional>
#include <string>

namespace NSTextCheckingResultHXAdditions {

// Street, city, state and country, the empty ones skipped, joined by ", "; none without components.
std::optional<std::string> addressString(const NSTextCheckingResult& match);

}  // namespace NSTextCheckingResultHXAdditions
