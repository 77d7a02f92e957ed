#pragma once
// Ejecting a stick: only a stick that discovery lists now, through udisks2 on the system D-Bus
// (unmount its file system, then power off its drive). No program is started.
//
// Threading: blocking; runs on the caller's thread (the dispatcher's) until udisks2 answers.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

#include "lumbra_app_lib/usb_sticks.hpp"
#include "lumbra_common/error.hpp"

namespace lumbra_app_lib::usb {

// Where discovery reads and how eject is done. With `eject_log` set (a fixture tree), eject
// appends "unmount {device}" and "power-off {drive}" lines to that file instead of calling
// udisks2.
struct StickConfig {
    StickRoots roots;
    std::optional<std::filesystem::path> eject_log;
};

// The system's, or with `test_tree` (LUMBRA_TEST_STICKS) that tree for roots and its file
// "ejected" as the log.
StickConfig stick_config(const char* test_tree);

// The process's configuration, read from the environment once during start-up (static
// initialisation, before any thread starts).
const StickConfig& process_stick_config();

// Unmounts the file system on the block device `device` through udisks2 and powers off its drive.
// Errors: the D-Bus error's message, trimmed; "udisks2 knows no file system on the stick".
lumbra_common::Result<void> udisks_eject(dev_t device);

// The checks, then the eject: "that stick isn't mounted" for a text that does not resolve to a
// listed stick.
lumbra_common::Result<void> eject_stick(const StickConfig& config, std::string_view stick);

}  // namespace lumbra_app_lib::usb
