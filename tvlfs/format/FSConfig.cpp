#include "FSConfig.h"

namespace tvlfs {

FSConfig::FSConfig() = default;

KeySlotHandle FSConfig::lookupKey(const std::string& id) const {
    Lock lock(keyLock);
    auto it = keys.find(id);
    return it == keys.end() ? nullptr : it->second;
}

void FSConfig::putKey(const std::string& id, KeySlotHandle slot) {
    Lock lock(keyLock);
    keys.emplace(id, std::move(slot));
    keyGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void FSConfig::eraseKey(const std::string& id) {
    Lock lock(keyLock);
    keys.erase(id);
    keyGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void FSConfig::eraseAllKeys() {
    Lock lock(keyLock);
    keys.clear();
    keys.emplace(volumeKeyId, std::make_shared<KeySlot>(KeySlot{volumeKey}));
    keyGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

std::size_t FSConfig::keyCount() const {
    Lock lock(keyLock);
    return keys.size();
}

}  // namespace tvlfs
