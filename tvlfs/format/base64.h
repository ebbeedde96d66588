#pragma once

namespace tvlfs {

// Regroups a stream of srcBits-bit digits (one per byte, lowest bits first) into dstBits-bit
// digits.
void changeBase2(const unsigned char* src, int srcLength, int srcBits, unsigned char* dst,
                 int dstLength, int dstBits);
void changeBase2Inline(unsigned char* buffer, int length, int srcBits, int dstBits,
                       bool keepPartial);

// The file-name alphabet: 0 -> ',', 1 -> '-', 2..11 -> '0'..'9', 12..37 -> 'A'..'Z', 38..63 ->
// 'a'..'z'.
void B64ToAscii(unsigned char* buffer, int length);
void AsciiToB64(unsigned char* buffer, int length);

}  // namespace tvlfs
