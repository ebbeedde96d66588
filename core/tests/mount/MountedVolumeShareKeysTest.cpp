/*
 * Checks MountedVolumeShareKeys against a volume mounted through TVLFsServer. With nothing
 * mounted, both exporting and replacing fail. Once mounted, the volume's own key exports as a
 * 72-character transport text under the store's shekid, and that text loads back only under the id
 * it was made for.
 */
#include "account/TestAccount.h"
#include "mount/MountFixture.h"
#include "mount/MountedVolumeShareKeys.h"
#include "mount/TVLFinderUtils.h"
#include "mount/TVLFsServer.h"
#include "store/TVLUserStore.h"

namespace tolvarin::core::testing {
namespace {

class MountedVolumeShareKeysTest : public MountFixture {
protected:
    void SetUp() override {
        MountFixture::SetUp();
        TestAccount::shared().fill(store);
        store.setCloudFolderPath(qPath(cloudFolder));
    }
    void TearDown() override { server.unmount(); }

    TVLUserStore store{StoreLocations{qPath(dataFolder()), QStringLiteral("Tolvarin")}};
    TVLFinderUtils finder;
    TVLFsServer server{finder, store};
    MountedVolumeShareKeys keys;
};

TEST_F(MountedVolumeShareKeysTest, ExportsTheOwnKeyAndReplacesTheLoadedOnes) {
    EXPECT_FALSE(keys.exportOwnShareKey()) << "no volume is mounted";
    // replaceAll answers 0 on success and non-zero on failure, as every check below assumes.
    EXPECT_NE(keys.replaceAll({}), 0);

    Error error;
    ASSERT_TRUE(server.setupFilesystem(qPath(mountPath), qPath(cloudFolder), &error))
        << error.description().toStdString();
    auto own = keys.exportOwnShareKey();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->id, store.shekid());
    EXPECT_EQ(own->transportText.size(), 72);

    // The volume's own key stands in for another user's key of the same form.
    EXPECT_EQ(keys.replaceAll({*own}), 0);
    EXPECT_TRUE(keys.isLoaded(own->id));
    const VolumeShareKeys::ShareKey misnamed{QStringLiteral("another-users-key-id"),
                                             own->transportText};
    EXPECT_NE(keys.replaceAll({misnamed}), 0) << "a text made for another id does not decode";
    EXPECT_FALSE(keys.isLoaded(misnamed.id));
    // The failed replace also unloads the key that the earlier successful call had loaded.
    EXPECT_FALSE(keys.isLoaded(own->id));
}

}  // namespace
}  // namespace tolvarin::core::testing
