// How many tools one request may carry, by provider, and what to do with the rest.
#pragma once

#include <cstddef>
#include <string>

#include "agent/ToolSchema.h"
#include "core/ChatTypes.h"

namespace kestrill {

// The most function tools a provider documents for one request; 0 when it documents none.
std::size_t ProviderToolLimit(TAIProvider AProvider);

// Leaves out the tools past AProvider's limit (the first ones kept: the built-in tools, then
// each server's in its order) and returns the status text naming them; empty when all fit.
std::string FitToolLimit(TOpenAPIToolManager& ATools, TAIProvider AProvider);

}  // namespace kestrill
