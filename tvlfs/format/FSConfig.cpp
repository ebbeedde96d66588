/*
 * Implements the key map operations under keyLock_. Every change bumps the generation counter, so
 * header verdicts remembered under older keys stop matching.
 */
#include "FSConfig.h"

namespace tvlfs {

FSConfig::FSConfig() = default;

KeySlotHandle FSConfig::lookupKey(const std::string& id) const {
    Lock lock(keyLock_);
    auto it = keys_.find(id);
    return it == keys_.end() ? nullptr : it->second;
}

void FSConfig::putKey(const std::string& id, KeySlotHandle slot) {
    Lock lock(keyLock_);
    // emplace leaves an existing entry in place, yet the generation still rises.
    keys_.emplace(id, std::move(slot));
    keyGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void FSConfig::eraseKey(const std::string& id) {
    Lock lock(keyLock_);
    keys_.erase(id);
    keyGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void FSConfig::eraseAllKeys() {
    Lock lock(keyLock_);
    keys_.clear();
    // The volume key is put back as the only entry, in a fresh slot.
    keys_.emplace(volumeKeyId, std::make_shared<KeySlot>(KeySlot{volumeKey}));
    keyGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

std::size_t FSConfig::keyCount() const {
    Lock lock(keyLock_);
    return keys_.size();
}

}  // namespace tvlfs
