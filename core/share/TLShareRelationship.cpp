#include "share/TLShareRelationship.h"

namespace tolvarin::core {

std::optional<QString> TLShareRelationship::email() const {
    if (incomingShare) return incomingShare->sharer;
    if (outgoingShare) return outgoingShare->email;
    return std::nullopt;
}

std::optional<QString> TLShareRelationship::name() const {
    if (incomingShare) return incomingShare->sharerFullName;
    if (outgoingShare) return outgoingShare->shareeFullName;
    return std::nullopt;
}

bool TLShareRelationship::read() const {
    return outgoingShare ? outgoingShare->read.value_or(false) : true;
}

bool TLShareRelationship::hidden() const {
    if (outgoingShare) return outgoingShare->hidden.value_or(false);
    if (incomingShare) return incomingShare->hidden.value_or(false);
    return false;
}

void TLShareRelationship::setHidden(bool hidden) {
    if (outgoingShare)
        outgoingShare->hidden = hidden;
    else if (incomingShare)
        incomingShare->hidden = hidden;
}

std::optional<QDateTime> TLShareRelationship::created() const {
    if (outgoingShare) return outgoingShare->createdAt;
    if (incomingShare) return incomingShare->createdAt;
    return std::nullopt;
}

}  // namespace tolvarin::core
