#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace qn::ui {

// The entries of the "Model" tab's picker: a fixed table of cloud models and, when a
// custom endpoint model is configured, one "Custom — <model> @ <host>" entry; cut down
// to the available providers and allowed models; plus the current value when no kept
// entry has it.
struct ModelTable {
    struct Entry {
        QString display;
        QString qualified;
        QString providerID;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    struct Group {
        QString title;
        QList<Entry> entries;
        friend bool operator==(const Group&, const Group&) = default;
    };

    // The nine fixed entries in their four groups.
    static QList<Group> fixedGroups();
    // The fixed groups, then "Custom — bring your own" when `customModel` is not empty
    // (not trimmed). Its host is the host of `customBaseURL` (absent counts as empty),
    // or "endpoint" when that does not parse or has no host.
    static QList<Group> groups(const QString& customModel, const std::optional<QString>& customBaseURL);
    // Keeps the entries whose provider is available and whose id is allowed; groups
    // left empty are dropped.
    static QList<Group> filtered(const QList<Group>& groups, const std::function<bool(const QString&)>& available,
                                 const std::function<bool(const QString&)>& allowed);
    // The current value when no entry of `groups` has it (its label is the id itself).
    static std::optional<QString> extraEntry(const QList<Group>& groups, const QString& current);
};

}  // namespace qn::ui
