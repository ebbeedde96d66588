#pragma once

#include <string>

namespace tvlfs {

namespace rel {

// Identity of a pluggable algorithm: a family name and a libtool-style version triple.
class Interface {
public:
    Interface();
    Interface(const char* name, int current, int revision, int age);
    Interface(const std::string& name, int current, int revision, int age);
    Interface(const Interface& src) = default;
    Interface& operator=(const Interface& src) = default;

    // True when both names match and 0 <= current - other.current <= age.
    bool implements(const Interface& other) const;

    const std::string& name() const { return name_; }
    int current() const { return current_; }
    int revision() const { return revision_; }
    int age() const { return age_; }

    std::string& name() { return name_; }
    int& current() { return current_; }
    int& revision() { return revision_; }
    int& age() { return age_; }

    // name(current:revision:age), as shown in logs and listings.
    std::string toString() const;

    bool operator==(const Interface& other) const = default;

private:
    std::string name_;
    int current_ = 0;
    int revision_ = 0;
    int age_ = 0;
};

}  // namespace rel

}  // namespace tvlfs
