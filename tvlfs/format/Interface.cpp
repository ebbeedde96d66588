/*
 * Builds version identities for pluggable algorithms and checks their compatibility.
 */
#include "Interface.h"

#include "Assert.h"

namespace tvlfs {

namespace rel {

Interface::Interface() = default;

Interface::Interface(const char* name, int current, int revision, int age)
    : name_(name), current_(current), revision_(revision), age_(age) {}

Interface::Interface(const std::string& name, int current, int revision, int age)
    : name_(name), current_(current), revision_(revision), age_(age) {}

bool Interface::implements(const Interface& other) const {
    rInfo("checking if %s(%i:%i:%i) implements %s(%i:%i:%i)", name_.c_str(), current_, revision_,
          age_, other.name_.c_str(), other.current_, other.revision_, other.age_);
    if (name_ != other.name_) return false;
    // Revision is ignored. Example: an interface at version 3 with age 2 implements versions 1 to
    // 3 of the same name, but not 0 (distance 3) or 4 (distance -1).
    const int distance = current_ - other.current_;
    return distance >= 0 && distance <= age_;
}

std::string Interface::toString() const {
    return name_ + "(" + std::to_string(current_) + ":" + std::to_string(revision_) + ":" +
           std::to_string(age_) + ")";
}

}  // namespace rel

}  // namespace tvlfs
