#pragma once

#include <cstdint>
#include <string>

#include "BlockLayout.h"

namespace tvlfs {

namespace volume_test {

constexpr std::size_t kHeaderSize = BlockLayout::HeaderSize;
constexpr const char* kSignature = "141ABEC8043A411086E9E50F46D5D24B";

bool hasSignature(const std::string& stored);
uint32_t headerVersion(const std::string& stored);
std::string randomBytes(std::size_t count);
// Whether libfuse's placeholder of an open unlinked file lies anywhere below folder.
bool holdsUnlinkedPlaceholder(const std::string& folder);

}  // namespace volume_test

}  // namespace tvlfs
