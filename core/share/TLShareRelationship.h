#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

#include "share/TLShareApprovalState.h"
#include "share/TVLShare.h"
#include "signals/ObservableProperty.h"
#include "signals/Signal.h"

namespace tolvarin::core {

// What the signed-in user has with one other user: the share in each direction, and the
// states the user interface shows, derived from the two shares on every read.
class TLShareRelationship {
public:
    using OptionalShare = std::optional<TVLShare>;

    ObservableProperty<OptionalShare> incomingShare;  // the other user is the sharer
    ObservableProperty<OptionalShare> outgoingShare;  // the signed-in user is the sharer
    std::optional<bool> busy;

    static std::shared_ptr<TLShareRelationship> create() {
        return std::make_shared<TLShareRelationship>();
    }

    std::optional<QString> email() const;
    std::optional<QString> name() const;
    bool incoming() const { return isApproved(incomingShare.get()); }
    bool outgoing() const { return isApproved(outgoingShare.get()); }
    bool incomingRequested() const { return incomingShare.get().has_value(); }
    bool outgoingRequested() const { return outgoingShare.get().has_value(); }
    bool read() const;
    bool hidden() const;
    // Writes the flag into the outgoing share if there is one, else into the incoming one.
    void setHidden(bool hidden);
    std::optional<QDateTime> created() const;

    // The approval state of the current share at once, and again whenever the share is set.
    Signal<TLShareApprovalState> incomingState() const;
    Signal<TLShareApprovalState> outgoingState() const;

private:
    static bool isApproved(const OptionalShare& share) {
        return mapShareToApprovalState(share) == TLShareApprovalState::Approved;
    }
};

}  // namespace tolvarin::core
