#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvarin::core {

// A text the key library allocated through an output pointer; wiped and freed on release,
// because most of them are keys.
class KeyLibraryText {
public:
    KeyLibraryText() = default;
    KeyLibraryText(const KeyLibraryText&) = delete;
    KeyLibraryText& operator=(const KeyLibraryText&) = delete;
    ~KeyLibraryText();

    char** out() { return &text_; }
    bool empty() const { return text_ == nullptr || *text_ == '\0'; }
    QString toString() const { return text_ ? QString::fromUtf8(text_) : QString(); }

private:
    char* text_ = nullptr;
};

// The UTF-8 bytes of a text handed to the key library; wiped on release because passwords and
// keys pass through it. An absent or empty text gives an empty, still NUL-terminated, input.
class KeyLibraryInput {
public:
    explicit KeyLibraryInput(const QString& text) : bytes_(text.toUtf8()) {}
    explicit KeyLibraryInput(const std::optional<QString>& text)
        : bytes_(text ? text->toUtf8() : QByteArray()) {}
    KeyLibraryInput(const KeyLibraryInput&) = delete;
    KeyLibraryInput& operator=(const KeyLibraryInput&) = delete;
    ~KeyLibraryInput();

    const char* c_str() const { return bytes_.constData(); }

private:
    QByteArray bytes_;
};

}  // namespace tolvarin::core
