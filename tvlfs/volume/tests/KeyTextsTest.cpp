/*
 * Checks that key texts which are not strict Base64 are refused both at mount and when a share key
 * is loaded, and that each refusal leaves nothing mounted or loaded.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "MountedVolume.h"
#include "common/tests/MalformedBase64.h"

namespace tvlfs {

namespace {

using namespace volume_test;
using tolvarin::common::tests::notBase64Variants;

// Mounts over dir's root and mnt folders with the given key texts and returns tvlfs_mount's result
// unchanged.
int mountWith(const TempDir& dir, const VolumeKeys& keys) {
    const int result =
        tvlfs_mount("", "Tolvarin", (dir / "root").c_str(), (dir / "mnt").c_str(),
                    keys.userKey.c_str(), keys.ownerName.c_str(), keys.ownerId.c_str(),
                    keys.shareKey.c_str(), keys.shareKeyId.c_str(), nullptr, nullptr);
    // A failed mount is cleaned up at once, so the next damaged variant starts from a fresh state.
    if (result != 0) tvlfs_cleanup(0);
    return result;
}

TEST(KeyTexts, MountRefusesKeyTextsThatAreNotStrictBase64) {
    const VolumeKeys good = VolumeKeys::random();
    // Pointers to members let one loop damage the user key and then the share key, each while the
    // other stays good.
    for (auto key : {&VolumeKeys::userKey, &VolumeKeys::shareKey}) {
        for (const auto& [damage, text] : notBase64Variants(good.*key)) {
            SCOPED_TRACE((key == &VolumeKeys::userKey ? "user key, " : "share key, ") + damage +
                         ": " + text);
            VolumeKeys keys = good;
            keys.*key = text;
            TempDir dir;
            EXPECT_EQ(mountWith(dir, keys), 1);
            EXPECT_FALSE(isFuseMount(dir / "mnt"));
        }
    }
}

TEST(KeyTexts, LoadingAShareKeyRefusesTransportTextsThatAreNotStrictBase64) {
    MountedVolume volume;
    char* id = nullptr;
    char* text = nullptr;
    // The volume's own share key id and transport text come back as allocated C strings, copied
    // into std::string and then freed.
    ASSERT_EQ(tvlfs_get_shek(&id, &text), 0);
    const std::string shekId = id;
    const std::string transport = text;
    free(id);
    free(text);
    // Damaged texts are loaded under an unrelated id, so tvlfs_is_dek_loaded can show that a
    // refused load left nothing behind.
    const std::string otherId = VolumeKeys::random().shareKeyId;
    for (const auto& [damage, damaged] : notBase64Variants(transport)) {
        SCOPED_TRACE(damage + ": " + damaged);
        EXPECT_EQ(tvlfs_load_shek(otherId.c_str(), damaged.c_str()), -1);
        EXPECT_FALSE(tvlfs_is_dek_loaded(otherId.c_str()));
    }
    // The undamaged text still loads under its own id, so the refusals above came from the damage
    // alone.
    EXPECT_EQ(tvlfs_load_shek(shekId.c_str(), transport.c_str()), 0);
}

}  // namespace

}  // namespace tvlfs
