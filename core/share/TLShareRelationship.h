#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "share/TLShareApprovalState.h"
#include "share/TVLShare.h"

namespace tolvarin::core {

// What the signed-in user has with one other user: the share in each direction, and the
// states the user interface shows, derived from the two shares on every read.
class TLShareRelationship {
public:
    std::optional<TVLShare> incomingShare;  // the other user is the sharer
    std::optional<TVLShare> outgoingShare;  // the signed-in user is the sharer
    std::optional<bool> busy;

    static TLShareRelationship create() { return {}; }

    std::optional<QString> email() const;
    std::optional<QString> name() const;
    bool incoming() const { return isApproved(incomingShare); }
    bool outgoing() const { return isApproved(outgoingShare); }
    bool incomingRequested() const { return incomingShare.has_value(); }
    bool outgoingRequested() const { return outgoingShare.has_value(); }
    bool read() const;
    bool hidden() const;
    void setHidden(bool hidden);
    std::optional<QDateTime> created() const;

private:
    static bool isApproved(const std::optional<TVLShare>& share) {
        return mapShareToApprovalState(share) == TLShareApprovalState::Approved;
    }
};

}  // namespace tolvarin::core
