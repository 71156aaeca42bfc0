// What the drive and the processor allow for reading many files at once: whether the drive
// holding a folder pays for seeks (a spinning disk, where reading files side by side only
// makes the head jump between them), and how many processors this process may run on.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace morvane::platform {

// True when the device holding `folder` (or its nearest existing parent) reports a seek
// penalty, false when it reports none, nothing when it cannot tell. Windows asks the volume's
// device (no administrator rights needed); Linux reads the disk's "rotational" flag. Never
// throws.
std::optional<bool> HasSeekPenalty(const std::filesystem::path& folder) noexcept;

// The processors this process may run on (its affinity), at least 1.
int UsableProcessors() noexcept;

// How many files this process may keep open at once and still have handles for its other work
// (sockets, the log, the files it hashes). Linux limits descriptors per process; Windows has no
// such limit short of memory.
std::size_t HoldableFiles() noexcept;

}  // namespace morvane::platform
