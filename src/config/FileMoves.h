#pragma once

#include <QString>

namespace qn::config_detail {

// True when something (file, directory, or even a dangling symbolic link) is at `path`.
bool pathExists(const QString& path);

// Renames `from` to `to` when `from` exists and nothing is at `to`. Never replaces an
// existing target, even one that appears between the test and the rename. Returns
// whether the item was moved; failures are not reported otherwise.
bool moveIfTargetFree(const QString& from, const QString& to);

}  // namespace qn::config_detail
