/*
 * Regroups bit strings between digit widths, filling each wider digit from its low bits first, and
 * maps 6-bit digits to and from a filename-safe alphabet. changeBase2 writes into a separate
 * buffer bounded by dstLength. changeBase2Inline rewrites a buffer in place, reading from a heap
 * copy. B64ToAscii and AsciiToB64 convert each digit byte to its character and back.
 */
#include "base64.h"

#include <cstdlib>
#include <cstring>

namespace tvlfs {

// Example, 8 to 6 bits with input 0xFF, 0x01: the first output is 0x3F, leaving 2 bits; the second
// byte adds bits to give 0x07; the last 4 bits give a final digit of 0.
void changeBase2(const unsigned char* src, int srcLength, int srcBits, unsigned char* dst,
                 int dstLength, int dstBits) {
    const unsigned int mask = (1u << dstBits) - 1;
    unsigned int work = 0;
    int workBits = 0;
    int outIndex = 0;
    for (int i = 0; i < srcLength; ++i) {
        work |= static_cast<unsigned int>(src[i]) << workBits;
        workBits += srcBits;
        // Once dst is full, further digits are dropped.
        while (workBits >= dstBits && outIndex < dstLength) {
            dst[outIndex++] = static_cast<unsigned char>(work & mask);
            work >>= dstBits;
            workBits -= dstBits;
        }
    }
    // A trailing partial digit is written with its missing high bits set to zero.
    if (workBits > 0 && outIndex < dstLength)
        dst[outIndex] = static_cast<unsigned char>(work & mask);
}

void changeBase2Inline(unsigned char* buffer, int length, int srcBits, int dstBits,
                       bool keepPartial) {
    // Regrouping to wider digits never overtakes the reading position; to narrower ones it
    // would, so work from a copy.
    unsigned char* source =
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) + 1));
    // If the copy cannot be allocated, the buffer is left unchanged.
    if (source == nullptr) return;
    std::memcpy(source, buffer, static_cast<size_t>(length));
    const unsigned int mask = (1u << dstBits) - 1;
    unsigned int work = 0;
    int workBits = 0;
    int outIndex = 0;
    for (int i = 0; i < length; ++i) {
        work |= static_cast<unsigned int>(source[i]) << workBits;
        workBits += srcBits;
        // outIndex has no bound here, so the caller's buffer must hold every output digit: 3 bytes
        // at 8 bits become 4 digits at 6 bits.
        while (workBits >= dstBits) {
            buffer[outIndex++] = static_cast<unsigned char>(work & mask);
            work >>= dstBits;
            workBits -= dstBits;
        }
    }
    // With keepPartial false, leftover bits are dropped: 3 digits of 6 bits make 18 bits, which
    // give 2 bytes and discard 2 bits.
    if (keepPartial && workBits > 0) buffer[outIndex] = static_cast<unsigned char>(work & mask);
    std::free(source);
}

// Digits 0 and 1 become ',' and '-', 2 to 11 become '0' to '9', 12 to 37 become 'A' to 'Z', and 38
// to 63 become 'a' to 'z'.
void B64ToAscii(unsigned char* buffer, int length) {
    for (int i = 0; i < length; ++i) {
        unsigned char digit = buffer[i];
        if (digit < 2)
            buffer[i] = static_cast<unsigned char>(',' + digit);
        else if (digit < 12)
            buffer[i] = static_cast<unsigned char>('0' + digit - 2);
        else if (digit < 38)
            buffer[i] = static_cast<unsigned char>('A' + digit - 12);
        else
            buffer[i] = static_cast<unsigned char>('a' + digit - 38);
    }
}

void AsciiToB64(unsigned char* buffer, int length) {
    // Characters outside the alphabet map to digit 0; the MAC of a coded name then fails.
    for (int i = 0; i < length; ++i) {
        const unsigned char ch = buffer[i];
        // '-' immediately follows ',' in ASCII, so subtracting ',' yields digit 0 or 1.
        if (ch == ',' || ch == '-')
            buffer[i] = static_cast<unsigned char>(ch - ',');
        else if (ch >= '0' && ch <= '9')
            buffer[i] = static_cast<unsigned char>(ch - '0' + 2);
        else if (ch >= 'A' && ch <= 'Z')
            buffer[i] = static_cast<unsigned char>(ch - 'A' + 12);
        else if (ch >= 'a' && ch <= 'z')
            buffer[i] = static_cast<unsigned char>(ch - 'a' + 38);
        else
            buffer[i] = 0;
    }
}

}  // namespace tvlfs
