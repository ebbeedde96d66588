/*
 * Derives each displayed value from the two shares on every call. Email and name prefer the
 * incoming share, while hidden and created prefer the outgoing one.
 */
#include "share/TLShareRelationship.h"

namespace tolvarin::core {

std::optional<QString> TLShareRelationship::email() const {
    if (OptionalShare in = incomingShare.get()) return in->sharer;
    if (OptionalShare out = outgoingShare.get()) return out->email;
    return std::nullopt;
}

std::optional<QString> TLShareRelationship::name() const {
    if (OptionalShare in = incomingShare.get()) return in->sharerFullName;
    if (OptionalShare out = outgoingShare.get()) return out->shareeFullName;
    return std::nullopt;
}

bool TLShareRelationship::read() const {
    OptionalShare out = outgoingShare.get();
    // Without an outgoing share the relationship counts as read, so it never adds to the unread
    // count.
    return out ? out->read.value_or(false) : true;
}

bool TLShareRelationship::hidden() const {
    if (OptionalShare out = outgoingShare.get()) return out->hidden.value_or(false);
    if (OptionalShare in = incomingShare.get()) return in->hidden.value_or(false);
    return false;
}

void TLShareRelationship::setHidden(bool hidden) {
    ObservableProperty<OptionalShare>& property =
        outgoingShare.get() ? outgoingShare : incomingShare;
    OptionalShare share = property.get();
    if (!share) return;
    share->hidden = hidden;
    // The share is written back through set, so observers of the property see the change.
    property.set(std::move(share));
}

std::optional<QDateTime> TLShareRelationship::created() const {
    if (OptionalShare out = outgoingShare.get()) return out->createdAt;
    if (OptionalShare in = incomingShare.get()) return in->createdAt;
    return std::nullopt;
}

Signal<TLShareApprovalState> TLShareRelationship::incomingState() const {
    // Each emitted share maps to a state, and an absent share gives NotShared.
    return incomingShare.signal().map(mapShareToApprovalState);
}

Signal<TLShareApprovalState> TLShareRelationship::outgoingState() const {
    return outgoingShare.signal().map(mapShareToApprovalState);
}

}  // namespace tolvarin::core
