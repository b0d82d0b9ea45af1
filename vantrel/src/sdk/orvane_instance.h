#pragma once

#include <memory>

#include "orvane/orvane.h"

// The process-wide SDK object: written by the start-up step that connects the SDK, before any
// watcher starts, and read by the handler tasks afterwards.
namespace vantrel::sdk {

std::shared_ptr<orvane::Orvane> Orvane();
void SetOrvane(std::shared_ptr<orvane::Orvane> instance);

}  // namespace vantrel::sdk
