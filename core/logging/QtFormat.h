#pragma once

#include <fmt/format.h>

#include <QByteArray>
#include <QString>

// Lets log calls take Qt texts directly: SPDLOG_INFO("Signed in as {}", email).
template <>
struct fmt::formatter<QString> : fmt::formatter<fmt::string_view> {
    template <typename Context>
    auto format(const QString& text, Context& context) const {
        const QByteArray utf8 = text.toUtf8();
        return fmt::formatter<fmt::string_view>::format(
            fmt::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), context);
    }
};
