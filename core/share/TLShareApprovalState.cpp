/*
 * Maps an optional share to its approval state, reading only the stored wrapped key, so mapping
 * never wraps and never throws.
 */
#include "share/TLShareApprovalState.h"

#include "store/TextHelpers.h"
#include "util/Blank.h"

namespace tolvarin::core {

TLShareApprovalState mapShareToApprovalState(const std::optional<TVLShare>& share) {
    if (!share) return TLShareApprovalState::NotShared;
    bool approved = share->allowed.value_or(false) && isNotBlank(share->storedEncryptedShek());
    return approved ? TLShareApprovalState::Approved : TLShareApprovalState::Pending;
}

}  // namespace tolvarin::core
