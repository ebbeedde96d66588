#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "CipherFileIO.h"
#include "FSConfig.h"
#include "Mutex.h"
#include "RawFileIO.h"

namespace tvlfs {

class DirNode;

// One file of the volume while something uses it: owns the file's I/O stack, serialises
// all I/O on it and decides per call whether the caller sees plaintext or the stored bytes.
class FileNode {
public:
    FileNode(DirNode* parent, std::shared_ptr<FSConfig> cfg, const char* plaintextName,
             const char* cipherName);
    ~FileNode();
    FileNode(const FileNode&) = delete;
    FileNode& operator=(const FileNode&) = delete;

    // Copies: a rename may change the names while the caller still uses them.
    std::string cipherName() const;
    std::string plaintextName() const;
    std::string plaintextParent() const;

    // Either name may be null to keep it.
    bool setName(const char* plaintextName, const char* cipherName, uint64_t iv, bool setIVFirst);
    // For an open file that was unlinked and whose folder went: nothing can name the stored
    // file any more, so it is removed when the node goes.
    void removeStoredFileWhenReleased();
    // Another file took the stored file's place (migration): descriptors and decoding state
    // of the old one are dropped, and the node opens the new one as it had the old.
    void storedFileReplaced();

    int mknod(mode_t mode, dev_t rdev, uid_t uid, gid_t gid);
    // With O_TRUNC the file is emptied in the same step.
    int open(int flags);
    int getAttr(struct stat* stbuf, bool blockedCaller);
    int64_t getSize();
    // blockedCaller: the call is served the stored bytes (the cloud client's view).
    ssize_t read(int64_t offset, unsigned char* data, int size, bool blockedCaller);
    bool write(int64_t offset, unsigned char* data, int size, bool blockedCaller);
    // Writes at the end of the view the caller sees, whatever offset the kernel chose from
    // the size it last heard of.
    bool append(unsigned char* data, int size, bool blockedCaller);
    // Plaintext the kernel writes back from its page cache (a shared mapping's dirty pages).
    // Like the mapping it never grows the file, whatever size the kernel last heard of.
    bool writeBack(int64_t offset, unsigned char* data, int size);
    int truncate(int64_t size);
    int sync(bool dataOnly);
    // A close of one of the file's descriptors: what is held back reaches the stored file, as
    // for another open. Sets *storedCopyFlushed when the close ended the writing in of an
    // already encrypted file, whose plaintext readers see from now on.
    int flush(bool* storedCopyFlushed);
    // fallocate on the view the caller sees: mode 0 or FALLOC_FL_KEEP_SIZE, else -EOPNOTSUPP.
    int allocate(int mode, int64_t offset, int64_t length);

    bool readHeader();
    bool isCipherText();
    bool isDecipherableCipherText();
    bool isUKEKEntryValid();
    bool updateUKEKEntry();

    bool getFileInfo(unsigned& version, std::string& userId, std::string& shareKeyId);
    bool updateCipherHeader(bool rewriteUserEntry);

private:
    void loadKeysAndSetupCiphers(bool blockedCaller);
    int truncateLocked(int64_t size);
    bool writeLocked(int64_t offset, unsigned char* data, int size, bool blockedCaller);
    // Grows the plaintext to end with encrypted zeros, reserving the stored space first.
    int allocatePlaintext(int mode, int64_t offset, int64_t length);
    // The layer this call goes through, set up first: plaintext unless the caller is blocked,
    // the name is blacklisted (when that counts) or no decrypting stack exists.
    FileIO& layerFor(bool blockedCaller, bool honourBlacklist);
    // Raw changes bypass the decrypting stack, whose header state and block cache would
    // otherwise be stale for the next plaintext caller.
    void forgetDecryptingStateAfterRawChange(const FileIO& usedLayer);
    // Hands a regular file's name IV to its layers when the volume uses external IVs, which
    // this product never does; true otherwise.
    bool passExternalIV(uint64_t iv);

    // Lock order: after the directory node's and the volume context's mutexes, before a key
    // object's.
    mutable Mutex mutex_;
    std::shared_ptr<FSConfig> fsConfig_;
    std::shared_ptr<CipherFileIO> io_;
    std::string pname_;
    std::string cname_;
    DirNode* parent_;
    std::shared_ptr<RawFileIO> rawIO_;
    bool ciphersSetUp_ = false;
    bool removeStoredFile_ = false;
};

}  // namespace tvlfs
