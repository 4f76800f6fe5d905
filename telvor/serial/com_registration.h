// The registration of one serial port, shared by every session opened on that port name.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "telvor/api/telvor.h"

namespace telvor {

struct ComRegistration {
  std::string name;        // the text from "COM" on, at most 6 characters
  ComSettings settings{};  // the host's block as it was at OpenComDevice; handed to every serial callback
  std::int32_t raw_mode = 0;  // nonzero: blocks are delivered but never turned into event records
  // Set when a session is opened or resumes after disrepair; taken by the supervision step.
  std::atomic<bool> supervision_start_pending{false};
  // The session that currently serves the port (bound when its device first answers), as the
  // opaque token of that session; nullptr when none is bound.
  std::atomic<const void*> bound{nullptr};
  // Cleared when the port is closed: its sessions then find no registration.
  std::atomic<bool> linked{true};
};

}  // namespace telvor
