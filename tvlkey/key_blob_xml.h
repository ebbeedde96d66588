#pragma once

#include "text_buffers.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace tvlkey {

// The key blob's XML document, read and written here without any intermediate copy of its
// secrets: values are decoded straight into the record's texts, and the document is written
// straight into the text that leaves the library.

enum BlobField { kPrivateKey, kPublicKey, kKek, kShekId, kShek, kBlobFieldCount };
using BlobTexts = std::array<TextPtr, kBlobFieldCount>;

// Elements deeper than this refuse the document; a key blob needs four levels.
constexpr std::size_t kMaxBlobXmlDepth = 64;

enum class BlobXmlResult { read, malformed, tooDeep };

// The text of the first element at each field's path, as a property tree would find it; a
// field whose element is absent stays null. Reads iteratively, whatever the nesting.
BlobXmlResult readBlobXml(std::string_view document, BlobTexts& texts);

// The document in the property tree writer's form (declaration line, then the elements with
// no white space between them); its length in length.
TextPtr writeBlobXml(const std::array<const char*, kBlobFieldCount>& values, std::size_t& length);

}  // namespace tvlkey
