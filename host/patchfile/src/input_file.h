// Opening the files a run reads (patches, contract files, WAV and MIDI inputs): only regular files are
// read, and only up to a bound, so that a FIFO, a device or an endless file is refused at once with
// what it is, instead of blocking the reader or filling its memory.
#pragma once

#include <cstdint>
#include <string>

namespace sepatch {

// Larger than any patch, contract or MIDI file made by hand or by a sequencer.
constexpr uint64_t kMaxInputFileBytes = uint64_t{256} << 20;

// Opens `path` for reading (close-on-exec, blocking reads) when it is a regular file. Opening does not
// wait on a FIFO or a device. Throws std::runtime_error saying why the file cannot be read ("cannot
// open the file: ...", "not a regular file but a FIFO").
int open_input_file(const std::string& path);

// The whole of a regular file of at most `limit` bytes; std::runtime_error as open_input_file, or
// saying it is too large.
std::string read_input_file(const std::string& path, uint64_t limit = kMaxInputFileBytes);

}  // namespace sepatch
