#pragma once

#include <optional>

#include "share/TVLShare.h"

namespace tolvarin::core {

enum class TLShareApprovalState : int { Approved = 0, Pending = 1, NotShared = 2 };

// Approved: allowed with a wrapped key; Pending: the share exists without both; NotShared: none.
TLShareApprovalState mapShareToApprovalState(const std::optional<TVLShare>& share);

}  // namespace tolvarin::core
