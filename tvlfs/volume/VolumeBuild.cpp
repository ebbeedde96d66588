/*
 * Builds a volume root from two key texts. initFS rejects null texts and base64-decodes both. It
 * hands the raw bytes to createV6Config, which gets a config from buildFSConfig and wraps that
 * config's cipher and a new root DirNode in a VolumeRoot. Only when the build succeeds does initFS
 * keep the key texts in the context. remountFS reads those kept texts back, rebuilds through
 * initFS and installs the new root, wiping its own local copies of the texts whether or not the
 * rebuild worked.
 */
#include "VolumeBuild.h"

#include <cerrno>

#include <openssl/crypto.h>

#include "Assert.h"
#include "DirNode.h"
#include "FSConfigBuilder.h"
#include "VolumeContext.h"
#include "VolumeOpts.h"
#include "common/Base64.h"

namespace tvlfs {

std::shared_ptr<VolumeRoot> createV6Config(
    VolumeContext* ctx, const std::shared_ptr<VolumeOpts>& opts, const std::string& /*ownerName*/,
    const std::string& ownerId, const unsigned char* userKeyBytes, int userKeyLength,
    const unsigned char* shareKeyBytes, int shareKeyLength, const std::string& shareKeyId) {
    const VolumeKeyBytes keys{userKeyBytes,   userKeyLength, shareKeyBytes,
                              shareKeyLength, shareKeyId,    ownerId};
    std::string error;  // already logged by the builder
    std::shared_ptr<FSConfig> fsConfig = buildFSConfig(opts, keys, error);
    // A null config means the keys or options were refused, and the caller gets a null root with
    // nothing built.
    if (!fsConfig) return nullptr;

    auto root = std::make_shared<VolumeRoot>();
    root->cipher = fsConfig->cipher;
    // The root node is built on the options' root directory with the same config the cipher was
    // taken from.
    root->rootNode = std::make_shared<DirNode>(ctx, opts->rootDir, fsConfig);
    return root;
}

std::shared_ptr<VolumeRoot> initFS(VolumeContext* ctx, const std::shared_ptr<VolumeOpts>& opts,
                                   const char* userKeyBase64, int /*userKeyLength*/,
                                   const std::string& ownerName, const std::string& ownerId,
                                   const char* shareKeyBase64, const std::string& shareKeyId,
                                   std::string& ownerNameOut) {
    // Either text being null fails before anything is decoded.
    if (userKeyBase64 == nullptr || shareKeyBase64 == nullptr) {
        rError("Invalid user or share key");
        return nullptr;
    }
    std::string error;
    const auto userKey = tolvarin::common::decodeBase64(userKeyBase64, error);
    if (!userKey) {
        rError("Failed base64 decode of user KEK: %s", error.c_str());
        return nullptr;
    }
    // The same error string is reused; it is only read after a decode that failed.
    const auto shareKey = tolvarin::common::decodeBase64(shareKeyBase64, error);
    if (!shareKey) {
        rError("Failed base64 decode of share key: %s", error.c_str());
        return nullptr;
    }
    auto root = createV6Config(ctx, opts, ownerName, ownerId, userKey->data(),
                               static_cast<int>(userKey->size()), shareKey->data(),
                               static_cast<int>(shareKey->size()), shareKeyId);
    // The texts are stored only on success, so a failed attempt leaves the previously kept texts
    // for remountFS to reuse.
    if (root) {
        ownerNameOut = ownerName;
        ctx->setUserKey(userKeyBase64);
        ctx->setShareKey(shareKeyBase64);
    }
    return root;
}

int remountFS(VolumeContext* ctx) {
    rDebug("Attempting to reinitialize filesystem");
    std::string userKey = ctx->getUserKey();
    std::string shareKey = ctx->getShareKey();
    std::string ownerOut;
    std::shared_ptr<VolumeRoot> root;
    // Without options or a kept user key, initFS is skipped, root stays null and the result is
    // -EACCES.
    if (ctx->opts && !userKey.empty())
        root = initFS(ctx, ctx->opts, userKey.c_str(), static_cast<int>(userKey.size()),
                      ctx->mount.volumeOwner, ctx->mount.ownerId, shareKey.c_str(),
                      ctx->mount.shareKeyId, ownerOut);
    // Wipes the local copies on both paths; the context keeps its own copies.
    OPENSSL_cleanse(userKey.data(), userKey.size());
    OPENSSL_cleanse(shareKey.data(), shareKey.size());
    if (!root) {
        rInfo("Remount failed");
        return -EACCES;
    }
    // The rebuilt root goes into the mount record and becomes the context's root node, which
    // getRoot hands out from then on.
    ctx->mount.volumeRoot = root;
    ctx->setRoot(root->rootNode);
    return 0;
}

}  // namespace tvlfs
