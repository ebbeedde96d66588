#pragma once

#include <optional>
#include <string>

#include "MountedVolume.h"

namespace tvlfs {

namespace volume_test {

// The plaintext of an encrypted stored file, read with the engine's own file layers and the
// volume's keys, without a mount; none when the file is not encrypted or does not open.
std::optional<std::string> decryptStoredFile(const VolumeKeys& keys, const std::string& storedPath);

// Whether any 32-byte run of plain that holds no zero byte appears in stored.
bool revealsPlaintext(const std::string& stored, const std::string& plain);

}  // namespace volume_test

}  // namespace tvlfs
