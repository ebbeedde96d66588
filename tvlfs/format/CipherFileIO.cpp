/*
 * Presents a stored file through a cipher layer over a base FileIO: blocks are coded under the
 * file's own key and seed, and the stored header holds that key. Content records what the stored
 * file holds. settleContent moves a file out of Unsettled or Sealed by reading its header, and
 * each read, write and truncate path consults it before touching the base. The first bytes written
 * to a new file are held in pending_ until a header's worth arrives. If they carry the signature,
 * the file is stored byte for byte as a StoredCopy; otherwise commitPending or storePending sends
 * them down the normal coded path. closedFileAttr and rememberVerdict share a verdict cache in
 * FSConfig, keyed by stat and key generation, so closed files can show plain sizes.
 */
#include "CipherFileIO.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <openssl/crypto.h>

#include "Assert.h"
#include "BlockLayout.h"
#include "MemoryPool.h"
#include "RawFileIO.h"

namespace tvlfs {

using tolvarin::common::SecureBuffer;

using namespace CipherHeaderLayout;
using BlockLayout::blockNumber;
using BlockLayout::blockSeed;
using BlockLayout::storedOffset;

namespace {

// The identity reported by interface(); the name and numbers are passed as given.
const rel::Interface CipherFileIOInterface("FileIO/Cipher", 2, 0, 1);

// Runs from this size on are coded on both cores. Below it, waking the helper and waiting for
// its last chunk cost about what it saves. It is also the size of the kernel's read-ahead
// requests, which carry every cold read through the page cache.
constexpr int64_t kSharedCodingMinimum = 128 * 1024;

// The block-size check logs once per process.
std::atomic<bool> blockSizeWarningLogged{false};

// An empty range counts as all zero. decodeBlock uses this to tell holes from coded blocks.
bool isAllZero(const unsigned char* data, int size) {
    return std::all_of(data, data + size, [](unsigned char byte) { return byte == 0; });
}

// A pool buffer for coding a block without touching the caller's bytes.
class CodingBuffer {
public:
    // Copies size bytes into a pool block that the destructor hands back. Copying is deleted so
    // the block is released exactly once.
    CodingBuffer(const unsigned char* source, int size) : block_(MemoryPool::allocate(size)) {
        std::memcpy(block_.data, source, static_cast<size_t>(size));
    }
    CodingBuffer(const CodingBuffer&) = delete;
    CodingBuffer& operator=(const CodingBuffer&) = delete;
    ~CodingBuffer() { MemoryPool::release(block_); }
    unsigned char* data() { return block_.data; }

private:
    MemBlock block_;
};

// Each FUSE worker codes a request's blocks in its own buffer, so the caller's bytes stay as
// they were whatever happens to the write.
std::vector<unsigned char>& requestBuffer(int size) {
    // Each thread keeps its own vector, which only grows. Its size() may exceed the request, so
    // callers use only the first size bytes.
    thread_local std::vector<unsigned char> buffer;
    if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
    return buffer;
}

}  // namespace

// Block size and hole policy come from the volume config. The cipher and keys are shared with
// FSConfig, and pending_ holds one header's worth.
CipherFileIO::CipherFileIO(std::shared_ptr<FileIO> base, std::shared_ptr<FSConfig> cfg)
    : BlockFileIO(cfg->config->blockSize, cfg->config->allowHoles),
      base_(std::move(base)),
      fsConfig_(std::move(cfg)),
      cipher_(fsConfig_->cipher),
      userKey_(fsConfig_->userKey),
      shareKey_(fsConfig_->shareKey),
      version_(static_cast<uint32_t>(fsConfig_->config->subVersion)),
      pending_(static_cast<size_t>(Size)) {
    // The volume's ids serve as defaults until readHeader loads a current-version header.
    parseUuid(fsConfig_->config->volumeKeyID, keyId_);
    parseUuid(fsConfig_->shareKeyId, shareKeyId_);
    parseUuid(ownerIdUuidText(fsConfig_->config->ownerID), userId_);
    // Each layer checks the block size, but the message stops once one layer has set the flag.
    if (!blockSizeWarningLogged.load() && _blockSize % cipher_->cipherBlockSize() != 0) {
        rError("CipherFileIO: blocks should be multiple of cipher block size");
        blockSizeWarningLogged.store(true);
    }
}

// Held-back bytes can only be stored now. A destructor cannot return an error, so failures are
// logged and exceptions stop here.
CipherFileIO::~CipherFileIO() {
    try {
        if (!commitPending())
            rError("could not store the first bytes written to %s: %s", getFileName(),
                   std::strerror(errno));
    } catch (const std::exception& error) {
        rError("could not store the first bytes written to %s: %s", getFileName(), error.what());
    }
}

rel::Interface CipherFileIO::interface() const {
    return CipherFileIOInterface;
}

// Naming, IV and open-state queries are forwarded to the base unchanged.
void CipherFileIO::setFileName(const char* fileName) {
    base_->setFileName(fileName);
}

const char* CipherFileIO::getFileName() const {
    return base_->getFileName();
}

bool CipherFileIO::setIV(uint64_t iv) {
    return base_->setIV(iv);
}

bool CipherFileIO::isWritable() const {
    return base_->isWritable();
}

bool CipherFileIO::isOpen() const {
    return base_->isOpen();
}

int CipherFileIO::open(int flags) {
    // Stores held-back bytes before the base reopens. A failure reports the cause through
    // lastErrorCode().
    if (!commitPending()) return lastErrorCode();
    const int result = base_->open(flags);
    if (result < 0) return result;
    // Remembered so reopenForWrite can add O_RDWR to the same flags.
    lastFlags_ = flags;
    // Run before settleContent so that a flushed copy is read afresh as what it now is.
    endFlushedStoredCopy();
    // A file opened while its key is loaded keeps that key whatever happens to the key map.
    settleContent();
    return result;
}

bool CipherFileIO::flushed() {
    // Any write or truncate clears this again, so only a copy left untouched since its flush is
    // reread.
    storedCopyFlushed_ = content_ == Content::StoredCopy;
    return storedCopyFlushed_;
}

void CipherFileIO::endFlushedStoredCopy() {
    // Acts once per flush. startAfresh drops the cached key and state, so settleContent reads the
    // header the copy brought and switches from raw bytes to decryption.
    if (!storedCopyFlushed_) return;
    storedCopyFlushed_ = false;
    if (content_ != Content::StoredCopy) return;
    startAfresh();
    settleContent();
}

void CipherFileIO::settleContent() {
    // A sealed file is tried again once the key map has changed: the key that opens it may
    // have been loaded since.
    if (content_ == Content::Sealed && sealedUnderKeys_ == fsConfig_->keyGeneration()) return;
    // Only Unsettled and Sealed are looked at again. Encrypted, Plain and StoredCopy keep their
    // state until startAfresh.
    if (content_ != Content::Unsettled && content_ != Content::Sealed) return;
    // A negative size (an error) and an empty file both leave the content unsettled, so the next
    // write can still sniff.
    if (base_->getSize() <= 0) {
        content_ = Content::Unsettled;
        return;
    }
    SecureBuffer header(static_cast<size_t>(Size));
    // A short read or a missing signature both mean the file is plain.
    if (!readStoredHeader(header.data()) || !hasHeaderSignature(header.data())) {
        content_ = Content::Plain;
        return;
    }
    // Read before the keys are tried, so a key loaded meanwhile still gets its own try.
    const uint64_t keys = fsConfig_->keyGeneration();
    // On success readHeader moves Unsettled or Sealed to Encrypted. On failure the generation is
    // recorded, so the file is retried only after the key map changes.
    if (!readHeader(header.data(), true)) {
        content_ = Content::Sealed;
        sealedUnderKeys_ = keys;
    }
}

int CipherFileIO::closedFileAttr(const std::string& storedPath, FSConfig& config,
                                 struct stat* stbuf) {
    // Uses lstat, so a symlink reports its own attributes, and a non-regular or empty file is
    // returned as stat gave it.
    if (::lstat(storedPath.c_str(), stbuf) != 0) return -errno;
    if (!S_ISREG(stbuf->st_mode) || stbuf->st_size <= 0) return 0;
    const uint64_t keys = config.keyGeneration();
    std::optional<HeaderVerdicts::Verdict> verdict = config.headerVerdicts.find(*stbuf, keys);
    if (!verdict) {
        RawFileIO reader(storedPath);
        SecureBuffer header(static_cast<size_t>(Size));
        // If the file cannot be opened, the stored size is shown and 0 is still returned.
        if (reader.open(O_RDONLY) < 0) return 0;
        IORequest req{0, Size, header.data()};
        CipherHeader fields;
        // Three outcomes: a short read or no signature means Plain; a header whose key loads and
        // yields a fek means Encrypted; anything else means Sealed.
        if (reader.read(req) != Size || !hasHeaderSignature(header.data()))
            verdict = HeaderVerdicts::Verdict::Plain;
        else if (extractHeaderFields(header.data(), fields, true, config) && fields.fek)
            verdict = HeaderVerdicts::Verdict::Encrypted;
        else
            verdict = HeaderVerdicts::Verdict::Sealed;
        // Only a header read from the file as it was stat'ed may answer for that state.
        struct stat after;
        // If inode, size or change time moved between lstat and the read, the verdict answers this
        // call but is not cached.
        if (reader.getAttr(&after) == 0 && after.st_ino == stbuf->st_ino &&
            after.st_size == stbuf->st_size && after.st_ctim.tv_sec == stbuf->st_ctim.tv_sec &&
            after.st_ctim.tv_nsec == stbuf->st_ctim.tv_nsec)
            config.headerVerdicts.remember(*stbuf, keys, *verdict);
    }
    // Only Encrypted converts the size; Plain and Sealed show the stored length.
    if (*verdict == HeaderVerdicts::Verdict::Encrypted)
        stbuf->st_size = BlockLayout::plainSize(stbuf->st_size);
    return 0;
}

void CipherFileIO::rememberVerdict() {
    // Commits first so the stored file matches what is recorded. If the commit fails, nothing is
    // remembered.
    if (!commitPending()) return;
    // Only what this layer settled itself is known for the file as it is left.
    HeaderVerdicts::Verdict verdict;
    if (content_ == Content::Encrypted)
        verdict = HeaderVerdicts::Verdict::Encrypted;
    else if (content_ == Content::Plain)
        verdict = HeaderVerdicts::Verdict::Plain;
    else
        return;
    struct stat st;
    // Empty and non-regular files are skipped, matching closedFileAttr, which never looks them up.
    if (base_->getAttr(&st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        fsConfig_->headerVerdicts.remember(st, fsConfig_->keyGeneration(), verdict);
}

void CipherFileIO::startAfresh() {
    // fileIV_ 0 is what readHeader reads as "no header loaded", so the next header read parses
    // again.
    clearCache();
    fek_.reset();
    fileIV_ = 0;
    content_ = Content::Unsettled;
}

int CipherFileIO::getAttr(struct stat* stbuf) {
    endFlushedStoredCopy();
    const int result = base_->getAttr(stbuf);
    if (result != 0 || !S_ISREG(stbuf->st_mode)) return result;
    // While bytes are held back, the stored file lacks them. Their count is the size the caller
    // wrote so far.
    if (content_ == Content::Sniffing) {
        stbuf->st_size = pendingLength_;
        return result;
    }
    settleContent();
    if (content_ == Content::Encrypted) stbuf->st_size = BlockLayout::plainSize(stbuf->st_size);
    return result;
}

int64_t CipherFileIO::getSize() {
    // Mirrors getAttr: held-back bytes give the size, and an encrypted file's stored size is
    // mapped to its plain size.
    if (content_ == Content::Sniffing) return pendingLength_;
    settleContent();
    const int64_t size = base_->getSize();
    if (content_ == Content::Encrypted && size >= 0) return BlockLayout::plainSize(size);
    return size;
}

bool CipherFileIO::readStoredHeader(unsigned char* header) {
    // Zero-filled first, so a short read leaves defined bytes behind.
    std::memset(header, 0, Size);
    IORequest req{0, Size, header};
    if (base_->isOpen()) return base_->read(req) == Size;
    // With the base closed, a temporary read-only RawFileIO on the same name reads the header, and
    // closes when it goes out of scope.
    RawFileIO reader(base_->getFileName());
    if (reader.open(O_RDONLY) < 0) return false;
    return reader.read(req) == Size;
}

bool CipherFileIO::isCipherText() {
    // Commits first, so that bytes still held back are in the stored file before its header is
    // read.
    if (!commitPending()) return false;
    SecureBuffer header(static_cast<size_t>(Size));
    return readStoredHeader(header.data()) && hasHeaderSignature(header.data());
}

bool CipherFileIO::isDecipherableCipherText() {
    if (!commitPending()) return false;
    SecureBuffer header(static_cast<size_t>(Size));
    if (!readStoredHeader(header.data())) return false;
    CipherHeader fields;
    // The key may be loaded to test the header, but the layer's own fek_ and state stay as they
    // were.
    return extractHeaderFields(header.data(), fields, true, *fsConfig_) && fields.fek != nullptr;
}

bool CipherFileIO::readHeader(bool loadKey) {
    // Commits first, so that bytes still held back are in the stored file before its header is
    // read.
    if (!commitPending()) return false;
    SecureBuffer header(static_cast<size_t>(Size));
    return readStoredHeader(header.data()) && readHeader(header.data(), loadKey);
}

bool CipherFileIO::readHeader(const unsigned char* header, bool loadKey) {
    // A nonzero IV means a header was already loaded. The call then succeeds without re-parsing,
    // even with a different buffer.
    if (fileIV_ != 0) return true;
    CipherHeader fields;
    if (!extractHeaderFields(header, fields, loadKey, *fsConfig_)) return false;
    version_ = fields.version;
    userEntryValid_ = fields.userEntryValid;
    keyId_ = fields.keyId;
    // Older versions keep the ids the constructor took from the volume.
    if (fields.version == VersionCurrent) {
        userId_ = fields.userId;
        shareKeyId_ = fields.shareKeyId;
    }
    // With loadKey false only version, entry flag and key id are taken; key, IV and content stay
    // unchanged.
    if (loadKey) {
        fek_ = fields.fek;
        fileIV_ = fileIVFromKey(fek_);
        // A file still being sorted out is encrypted from now on; one already settled as a
        // copy being written in or as plain stays what it was.
        if (content_ == Content::Unsettled || content_ == Content::Sealed)
            content_ = Content::Encrypted;
    }
    return true;
}

bool CipherFileIO::createStoredHeader() {
    // A read-only open is reopened read-write first. A failure has already set the error through
    // writeFailed.
    if (!reopenForWrite()) return false;
    SecureBuffer header(static_cast<size_t>(Size));
    if (!createHeader(header.data())) return writeFailed(EIO);
    if (base_->write(IORequest{0, Size, header.data()})) {
        content_ = Content::Encrypted;
        return true;
    }
    // Preserves the write's errno across truncate and reset, so the caller reports the real cause.
    // The file goes back to empty and unsettled.
    ErrnoKeeper keepCause;
    base_->truncate(0);
    startAfresh();
    return false;
}

CipherHeader CipherFileIO::headerFields() const {
    CipherHeader fields;
    fields.version = version_;
    fields.fek = fek_;
    fields.keyId = keyId_;
    fields.userId = userId_;
    fields.shareKeyId = shareKeyId_;
    return fields;
}

bool CipherFileIO::createHeader(unsigned char* buffer) {
    rDebug("creating new file header");
    // A key made earlier by getFek is reused, so the header wraps the same fek any caller already
    // holds.
    if (!fek_) fek_ = cipher_->newRandomKey();
    if (!fek_) {
        rError("failed to create file header");
        return false;
    }
    writeHeaderFields(buffer, headerFields(), *fsConfig_);
    // The IV is derived from the key, so a given fek always yields the same block seeds.
    fileIV_ = fileIVFromKey(fek_);
    return true;
}

bool CipherFileIO::reopenForWrite() {
    if (base_->isWritable()) return true;
    // writeFailed receives the positive errno; base open returns it negated.
    const int result = base_->open(lastFlags_ | O_RDWR);
    if (result >= 0) return true;
    rDebug("writeHeader failed to re-open for write");
    return writeFailed(-result);
}

bool CipherFileIO::decodeBlock(unsigned char* data, int size, int64_t blockNum,
                               bool onHelper) const {
    if (!fek_) return false;
    // Mixing the block number into the seed codes equal plaintext blocks differently.
    const uint64_t seed = blockSeed(blockNum, fileIV_);
    if (fsConfig_->reverseEncryption) return reverseDecodeBlock(data, size, seed);
    // Only full blocks use block mode. With 4096-byte blocks, a 100-byte last block goes to
    // streamDecode.
    if (size == _blockSize) {
        // A run of zeros in the stored data is a hole left by a sparse write.
        if (allowHoles_ && isAllZero(data, size)) return true;
        return onHelper ? cipher_->helperBlockDecode(data, size, seed, fek_)
                        : cipher_->blockDecode(data, size, seed, fek_);
    }
    return cipher_->streamDecode(data, size, seed, fek_);
}

bool CipherFileIO::encodeBlock(unsigned char* data, int size, int64_t blockNum,
                               bool onHelper) const {
    // No hole check here: an all-zero plain block is encoded like any other.
    if (!fek_) return false;
    const uint64_t seed = blockSeed(blockNum, fileIV_);
    if (fsConfig_->reverseEncryption) return reverseEncodeBlock(data, size, seed);
    if (size != _blockSize) return cipher_->streamEncode(data, size, seed, fek_);
    return onHelper ? cipher_->helperBlockEncode(data, size, seed, fek_)
                    : cipher_->blockEncode(data, size, seed, fek_);
}

int64_t CipherFileIO::codeWholeBlocks(unsigned char* data, int64_t blocks, int64_t firstBlock,
                                      bool encode) const {
    auto codeBlock = [&](int64_t block, bool onHelper) {
        // Block i of the run starts at data + i * _blockSize and is block firstBlock + i of the
        // file.
        unsigned char* at = data + block * _blockSize;
        return encode ? encodeBlock(at, _blockSize, firstBlock + block, onHelper)
                      : decodeBlock(at, _blockSize, firstBlock + block, onHelper);
    };
    // With 4096-byte blocks, a run of 32 blocks (131072 bytes) goes to the helper; 31 are coded on
    // this thread.
    if (blocks * _blockSize >= kSharedCodingMinimum)
        return fsConfig_->codingHelper.code(blocks, codeBlock);
    // Stops at the first failure and returns its index, so index 0 failing returns 0.
    for (int64_t block = 0; block < blocks; ++block)
        if (!codeBlock(block, false)) return block;
    return blocks;
}

ssize_t CipherFileIO::read(const IORequest& req) {
    // Held-back bytes are stored first so the block reads below find them in the base.
    if (!commitPending()) return lastErrorCode();
    endFlushedStoredCopy();
    return BlockFileIO::read(req);
}

ssize_t CipherFileIO::readOneBlock(const IORequest& req) {
    const int64_t blockNum = blockNumber(req.offset, _blockSize);
    settleContent();
    const bool encrypted = content_ == Content::Encrypted;

    // Coding keeps lengths, so only the offset moves past the header; the length read is also the
    // plain length.
    IORequest rawReq = req;
    if (encrypted) rawReq.offset = storedOffset(req.offset);
    const ssize_t readSize = base_->read(rawReq);
    // Zero is end of file and a negative value is the base's error; both pass through untouched.
    if (readSize <= 0) {
        rDebug("readSize zero for offset %lli", static_cast<long long>(req.offset));
        return readSize;
    }
    if (!encrypted) {
        rDebug("Passing read through");
        return readSize;
    }
    // Decoded in place in the caller's buffer.
    if (!decodeBlock(req.data, static_cast<int>(readSize), blockNum, false)) {
        rDebug("decodeBlock failed for block %lli, size %i", static_cast<long long>(blockNum),
               static_cast<int>(readSize));
        return -1;
    }
    return readSize;
}

ssize_t CipherFileIO::readWholeBlocks(const IORequest& req) {
    settleContent();
    if (content_ != Content::Encrypted) return base_->read(req);
    const ssize_t readSize = base_->read(IORequest{storedOffset(req.offset), req.length, req.data});
    if (readSize <= 0) return readSize;
    const int64_t firstBlock = blockNumber(req.offset, _blockSize);
    // With 4096-byte blocks and 10000 bytes read, two whole blocks decode and the 1808-byte tail
    // is stream-decoded as block firstBlock + 2.
    const int64_t wholeBlocks = readSize / _blockSize;
    const int64_t decoded = codeWholeBlocks(req.data, wholeBlocks, firstBlock, false);
    int failedSize = _blockSize;
    if (decoded == wholeBlocks) {
        // A short last block is coded as a stream.
        const int tail = static_cast<int>(readSize % _blockSize);
        if (tail == 0 ||
            decodeBlock(req.data + readSize - tail, tail, firstBlock + wholeBlocks, false))
            return readSize;
        failedSize = tail;
    }
    rDebug("decodeBlock failed for block %lli, size %i",
           static_cast<long long>(firstBlock + decoded), failedSize);
    // A partial success reports only the decoded prefix in whole blocks; nothing decoded gives -1.
    return decoded > 0 ? decoded * _blockSize : -1;
}

bool CipherFileIO::writeWholeBlocks(const IORequest& req) {
    settleContent();
    // The first write to an unsettled file creates its header and turns it Encrypted.
    if (content_ == Content::Unsettled && !createStoredHeader()) return false;
    if (content_ == Content::Sealed) return writeFailed(EACCES);
    // Plain and StoredCopy bytes go down unchanged.
    if (content_ != Content::Encrypted) return base_->write(req);

    // The request is coded in the thread's buffer so the caller's bytes stay plain. Only
    // req.length / _blockSize whole blocks are coded.
    std::vector<unsigned char>& coded = requestBuffer(req.length);
    std::memcpy(coded.data(), req.data, static_cast<size_t>(req.length));
    const int64_t blocks = req.length / _blockSize;
    if (codeWholeBlocks(coded.data(), blocks, blockNumber(req.offset, _blockSize), true) !=
        blocks) {
        // Wipes the partly coded plaintext so it does not linger in the reused thread buffer.
        OPENSSL_cleanse(coded.data(), static_cast<size_t>(req.length));
        return writeFailed(EIO);
    }
    return base_->write(IORequest{storedOffset(req.offset), req.length, coded.data()});
}

bool CipherFileIO::write(const IORequest& req) {
    // Any write keeps a flushed copy as raw bytes until the next flush.
    storedCopyFlushed_ = false;
    // Zero-length and negative-length writes skip sniffing and go straight to BlockFileIO.
    if (req.length <= 0) return BlockFileIO::write(req);
    if (content_ == Content::Sniffing) {
        // A write that continues the held-back bytes joins them. Any other offset stores them
        // first, then proceeds normally.
        if (req.offset == pendingLength_) return sniff(req);
        if (!commitPending()) return false;
    }
    settleContent();
    // Plain bytes must never land inside an encrypted file this layer cannot open.
    if (content_ == Content::Sealed) return writeFailed(EACCES);
    // A new file, or an encrypted one emptied to its header (cp over it), gets new content.
    const bool newContent =
        content_ == Content::Unsettled || (content_ == Content::Encrypted && getSize() == 0);
    // Only a write at offset 0 starts sniffing. A new file first written elsewhere is encrypted by
    // the block writes.
    if (newContent && req.offset == 0) {
        sniffingFrom_ = content_;
        content_ = Content::Sniffing;
        pendingLength_ = 0;
        struct stat st;
        // The starting mtime lets commitPending detect times set meanwhile. A failed getAttr
        // records zero.
        sniffStartTime_ = base_->getAttr(&st) == 0 ? st.st_mtim : timespec{};
        return sniff(req);
    }
    return BlockFileIO::write(req);
}

bool CipherFileIO::sniff(const IORequest& req) {
    // Hold the first bytes back until a header's worth has arrived, however many writes bring
    // them: only then can they show whether an already encrypted file is being written in.
    if (static_cast<int64_t>(pendingLength_) + req.length < Size) {
        std::memcpy(pending_.data() + pendingLength_, req.data, static_cast<size_t>(req.length));
        pendingLength_ += req.length;
        return true;
    }
    SecureBuffer head(static_cast<size_t>(Size));
    std::memcpy(head.data(), pending_.data(), static_cast<size_t>(pendingLength_));
    // Only the first Size - pendingLength_ bytes of req join the head; the rest of req is only
    // written below.
    std::memcpy(head.data() + pendingLength_, req.data, static_cast<size_t>(Size - pendingLength_));
    if (std::memcmp(head.data() + SignatureOffset, Signature, SignatureLength) != 0) {
        // Without the signature, the file returns to its earlier state and the bytes take the
        // coded path. An Unsettled file gets a header on the first block write.
        content_ = sniffingFrom_;
        return storePending(&req);
    }
    // The copy brings its own header: an emptied file's old one goes.
    if (sniffingFrom_ == Content::Encrypted) {
        // Truncation failure is reported through writeFailed with the positive errno.
        const int result = base_->truncate(0);
        if (result != 0) return writeFailed(-result);
        startAfresh();
    }
    // As a StoredCopy, the block writes pass the held bytes and req down unchanged.
    content_ = Content::StoredCopy;
    return storePending(&req);
}

bool CipherFileIO::commitPending() {
    if (content_ != Content::Sniffing) return true;
    // Fewer bytes than a header cannot be an encrypted file: they are new content to encrypt.
    content_ = sniffingFrom_;
    // Nothing but a caller setting times changes the stored file while its first bytes are
    // held back (cp -a, tar, rsync do it before closing); storing them must keep those times.
    struct stat before;
    const bool timesSet =
        base_->getAttr(&before) == 0 && (before.st_mtim.tv_sec != sniffStartTime_.tv_sec ||
                                         before.st_mtim.tv_nsec != sniffStartTime_.tv_nsec);
    // On failure, storePending has already restored the held-back state, so a later call can
    // retry.
    if (!storePending(nullptr)) return false;
    if (timesSet) {
        // utimensat takes access time then modification time; a failure is only logged because the
        // bytes are already stored.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (::utimensat(AT_FDCWD, getFileName(), times, AT_SYMLINK_NOFOLLOW) != 0)
            rInfo("could not keep the times set on %s: %s", getFileName(), std::strerror(errno));
    }
    return true;
}

bool CipherFileIO::storePending(const IORequest* completing) {
    // The held-back bytes are written at offset 0 first, then the completing request, both through
    // BlockFileIO::write. Either failing counts as a failure.
    const bool stored = (pendingLength_ == 0 ||
                         BlockFileIO::write(IORequest{0, pendingLength_, pending_.data()})) &&
                        (completing == nullptr || BlockFileIO::write(*completing));
    if (stored) {
        pending_.wipe();
        pendingLength_ = 0;
        return true;
    }
    // As before the failed write: an empty file and the held-back bytes.
    ErrnoKeeper keepCause;
    // Back to an empty file and Sniffing, with pending_ still held, so the next commit or write
    // tries again. The errno from the failed write is kept.
    base_->truncate(0);
    startAfresh();
    // Unsettled rather than Encrypted, because the truncate removed any old header.
    sniffingFrom_ = Content::Unsettled;
    content_ = Content::Sniffing;
    return false;
}

bool CipherFileIO::writeOneBlock(const IORequest& req) {
    const int64_t blockNum = blockNumber(req.offset, _blockSize);
    settleContent();
    // Same gatekeeping as writeWholeBlocks. Here the block may be short, in which case encodeBlock
    // stream-codes it.
    if (content_ == Content::Unsettled && !createStoredHeader()) return false;
    if (content_ == Content::Sealed) return writeFailed(EACCES);
    if (content_ != Content::Encrypted) return base_->write(req);

    // Coded in a pool copy so req.data keeps the plaintext.
    CodingBuffer coded(req.data, req.length);
    if (!encodeBlock(coded.data(), req.length, blockNum, false)) {
        rDebug("encodeBlock failed for block %lli, size %i", static_cast<long long>(blockNum),
               req.length);
        return writeFailed(EIO);
    }
    return base_->write(IORequest{storedOffset(req.offset), req.length, coded.data()});
}

int CipherFileIO::truncateStorage(int64_t plainSize) {
    // Only Encrypted maps the plain size to the stored size; other states truncate to the size as
    // given.
    return base_->truncate(content_ == Content::Encrypted ? BlockLayout::storedSize(plainSize)
                                                          : plainSize);
}

int CipherFileIO::truncate(int64_t size) {
    // Any truncate also ends a flushed copy's grace, like a write.
    if (size < 0) return -EINVAL;
    storedCopyFlushed_ = false;
    if (!commitPending() || !reopenForWrite()) return lastErrorCode();
    settleContent();
    // A sealed file may only be emptied, since nothing can be coded under its unknown key.
    if (content_ == Content::Sealed && size != 0) return -EACCES;
    if (content_ != Content::Encrypted && content_ != Content::Unsettled) {
        // Emptied, a file is new: what is written next is sniffed and encrypted like any new file.
        if (size != 0) return truncateBlocks(size);
        // Emptying a Plain or StoredCopy file resets it, so the next write at offset 0 sniffs
        // again.
        const int result = base_->truncate(0);
        if (result == 0) startAfresh();
        return result;
    }
    // An unsettled file gets a header first, and counts as Encrypted afterwards even when
    // truncated to 0.
    if (content_ == Content::Unsettled && !createStoredHeader()) return lastErrorCode();
    return truncateBlocks(size);
}

CipherKey CipherFileIO::getFek() {
    // The key is kept, so a later createHeader wraps this same fek.
    if (!fek_) fek_ = cipher_->newRandomKey();
    return fek_;
}

bool CipherFileIO::updateCipherHeader(bool rewriteUserEntry) {
    if (!commitPending()) return false;
    unsigned char header[Size] = {};
    reopenForWrite();
    bool ok = false;
    IORequest req{0, Size, header};
    // With a key already loaded, readHeader accepts the buffer without re-parsing. The bytes read
    // from disk are still the ones updated.
    if (base_->read(req) != Size || !readHeader(header, true)) {
        rError("Failed to read file header. Update header failed.");
    } else if (!fek_) {
        rDebug("updating file header");
        rError("failed to update file header");
    } else {
        rDebug("updating file header");
        const std::string volumeShareKeyId = fsConfig_->shareKeyId;
        Uuid ownShareKeyId{};
        parseUuid(volumeShareKeyId, ownShareKeyId);
        // A share entry under another user's share key stays, so that key still opens the file.
        const bool rewriteShareEntry = version_ != VersionCurrent || shareKeyId_ == ownShareKeyId;
        version_ = VersionCurrent;
        updateHeaderFields(header, headerFields(), rewriteUserEntry, rewriteShareEntry, *fsConfig_);
        fileIV_ = fileIVFromKey(fek_);
        // The updated header is written back at offset 0 through the same request. ok is true only
        // when that write succeeds.
        if (base_->isWritable())
            ok = base_->write(req);
        else
            rError("Base is not writable. Failed to write header.");
    }
    rDebug("updateCipherHeader finished");
    return ok;
}

unsigned int CipherFileIO::getVersion() const {
    return version_;
}

// The ids come from the last current-version header loaded, or from the volume's config when none
// was.
std::string CipherFileIO::getUserId() const {
    return uuidText(userId_);
}

std::string CipherFileIO::getShareKeyId() const {
    return uuidText(shareKeyId_);
}

bool CipherFileIO::isUKEKEntryValid() const {
    return userEntryValid_;
}

bool CipherFileIO::updateUKEKEntry() {
    const bool ukekValid = userEntryValid_;
    rAssert(!ukekValid);
    // Needs a loaded fek and a writable base. Only the user-entry slot is written; the rest of the
    // header stays as stored.
    if (!commitPending() || !fek_ || !reopenForWrite()) return false;
    unsigned char entry[UserEntryLength] = {};
    cipher_->writeKey(fek_, entry, userKey_);
    const bool ok = base_->write(IORequest{UserEntryOffset, UserEntryLength, entry});
    if (!ok)
        rError("Failed to update the uKEK entry");
    else
        userEntryValid_ = true;
    return ok;
}

}  // namespace tvlfs
