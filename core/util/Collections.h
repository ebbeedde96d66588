#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <optional>
#include <type_traits>
#include <vector>

namespace tolvarin::core {

namespace collection {

// A new array of the function's results, in order.
template <typename Container, typename F>
auto map(const Container& elements, F transform) {
    using R = std::decay_t<std::invoke_result_t<F, const typename Container::value_type&>>;
    QList<R> results;
    results.reserve(elements.size());
    for (const auto& element : elements)
        results.push_back(transform(element));
    return results;
}

// A new array of the elements that pass the test, in order.
template <typename Container, typename F>
Container filter(const Container& elements, F test) {
    Container kept;
    for (const auto& element : elements) {
        if (test(element)) kept.push_back(element);
    }
    return kept;
}

// The first element that passes the test, or nothing.
template <typename Container, typename F>
std::optional<typename Container::value_type> find(const Container& elements, F test) {
    for (const auto& element : elements) {
        if (test(element)) return element;
    }
    return std::nullopt;
}

}  // namespace collection

// A copy of the dictionary with the other's entries added; the other's value wins.
QJsonObject tvl_merge(const QJsonObject& dictionary, const QJsonObject& other);

// A copy holding the entries that pass the test on key and value.
template <typename F>
QJsonObject tvl_filter(const QJsonObject& dictionary, F test) {
    QJsonObject kept;
    for (auto entry = dictionary.begin(); entry != dictionary.end(); ++entry) {
        if (test(entry.key(), entry.value())) kept.insert(entry.key(), entry.value());
    }
    return kept;
}

// A copy without the entries whose keys are listed.
QJsonObject tvl_slice(const QJsonObject& dictionary, const QStringList& keys);

}  // namespace tolvarin::core
