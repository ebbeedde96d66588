#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "BlockFileIO.h"
#include "Cipher.h"
#include "CipherHeader.h"
#include "FSConfig.h"

namespace tvlfs {

// The encrypted layer: a 512-byte header carrying the file's own key, then the plain blocks
// coded under it at the same length. Files without a header that an available key opens are
// read unchanged (pass-through). What a file holds is settled once and kept for the layer's
// life: a layer that has opened a file's key never falls back to pass-through.
class CipherFileIO : public BlockFileIO {
public:
    CipherFileIO(std::shared_ptr<FileIO> base, std::shared_ptr<FSConfig> cfg);
    ~CipherFileIO() override;

    rel::Interface interface() const override;

    void setFileName(const char* fileName) override;
    const char* getFileName() const override;
    bool setIV(uint64_t iv) override;

    // Also stores the first bytes of a new file still held back: whoever takes a descriptor of
    // the stored file (a flush, an fsync, another open) must find them there.
    int open(int flags) override;
    int getAttr(struct stat* stbuf) override;
    int64_t getSize() override;
    ssize_t read(const IORequest& req) override;
    bool write(const IORequest& req) override;
    int truncate(int64_t size) override;

    bool isWritable() const override;
    bool isOpen() const override;

    // A file's open was flushed (its descriptor closed). When that open had been writing in an
    // already encrypted file, the file is taken as what it now is at the next open, read or
    // stat, unless a write comes first; returns whether such a copy was flushed.
    bool flushed();

    // The fek, created at random first when none is loaded.
    CipherKey getFek() override;
    // Upgrades a decipherable header to the current version and the volume's ids and share key.
    bool updateCipherHeader(bool rewriteUserEntry) override;

    // Whether the first 512 stored bytes carry the signature.
    bool isCipherText();
    // Whether an available key opens the stored header.
    bool isDecipherableCipherText();
    bool readHeader(bool loadKey);
    // Fills a 512-byte buffer with a new header (creating the fek when none is loaded).
    bool createHeader(unsigned char* buffer);

    unsigned int getVersion() const;
    std::string getUserId() const;
    std::string getShareKeyId() const;

    // The attributes a stored file that no layer holds open shows in plaintext: its plain size
    // from the stored size and the header's verdict, remembered per inode, size and change time.
    static int closedFileAttr(const std::string& storedPath, FSConfig& config, struct stat* stbuf);
    // Stores what is held back and leaves the settled content to the next stat of the file
    // once closed; for the last user of a layer that saw every change of the file.
    void rememberVerdict();

    bool isUKEKEntryValid() const;
    // Rewrites only the user entry; only for a header whose user entry did not open.
    bool updateUKEKEntry();

protected:
    ssize_t readOneBlock(const IORequest& req) override;
    bool writeOneBlock(const IORequest& req) override;
    ssize_t readWholeBlocks(const IORequest& req) override;
    bool writeWholeBlocks(const IORequest& req) override;
    int truncateStorage(int64_t plainSize) override;

private:
    // What the stored file holds, as far as this layer has settled it.
    enum class Content {
        Unsettled,   // empty, or not looked at yet
        Sniffing,    // a new file whose first bytes are held back until they show what they are
        Encrypted,   // header and fek loaded or created; kept for the layer's life
        StoredCopy,  // an already encrypted file being written in, kept byte for byte
        Plain,       // no header: read and written unchanged
        Sealed,      // a header that no available key opens: read unchanged, never written
    };

    bool readHeader(const unsigned char* header, bool loadKey);
    // The header record this file writes: its own key, ids and version.
    CipherHeader headerFields() const;
    bool readStoredHeader(unsigned char* header);
    bool createStoredHeader();
    bool reopenForWrite();
    void settleContent();
    // Once a stored copy's writer has flushed, readers get the file's plaintext.
    void endFlushedStoredCopy();
    // Back to a new, empty file whose content is not settled yet.
    void startAfresh();
    bool sniff(const IORequest& req);
    bool storePending(const IORequest* completing);
    bool commitPending();
    // onHelper: the call runs on the volume's coding helper, which has its own cipher contexts.
    bool decodeBlock(unsigned char* data, int size, int64_t blockNum, bool onHelper) const;
    bool encodeBlock(unsigned char* data, int size, int64_t blockNum, bool onHelper) const;
    // Codes a run of whole blocks in place, the first being block firstBlock of the file, and
    // returns how many leading blocks were coded before one failed. Large runs are coded on
    // both cores.
    int64_t codeWholeBlocks(unsigned char* data, int64_t blocks, int64_t firstBlock,
                            bool encode) const;
    // Reverse encryption, which this product never turns on: the two directions swapped.
    bool reverseDecodeBlock(unsigned char* data, int size, uint64_t seed) const;
    bool reverseEncodeBlock(unsigned char* data, int size, uint64_t seed) const;

    std::shared_ptr<FileIO> base_;
    std::shared_ptr<FSConfig> fsConfig_;
    int lastFlags_ = 0;
    std::shared_ptr<Cipher> cipher_;
    CipherKey userKey_;
    CipherKey shareKey_;
    uint32_t version_;
    Uuid keyId_{};
    Uuid userId_{};
    Uuid shareKeyId_{};
    uint64_t fileIV_ = 0;
    CipherKey fek_;
    bool userEntryValid_ = false;
    Content content_ = Content::Unsettled;
    // A stored copy whose writer flushed and wrote nothing since.
    bool storedCopyFlushed_ = false;
    // The key map's generation when the file was found sealed.
    uint64_t sealedUnderKeys_ = 0;
    // What the file was when sniffing began, and stays when its first bytes are plain.
    Content sniffingFrom_ = Content::Unsettled;
    // The first bytes of a new file while sniffing: fewer than a header's worth.
    tolvarin::common::SecureBuffer pending_;
    int pendingLength_ = 0;
    // The stored file's modification time when sniffing began.
    struct timespec sniffStartTime_ {};
};

}  // namespace tvlfs
