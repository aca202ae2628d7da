#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>
#include <optional>

namespace qn {

// Owner read/write only.
inline constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Writes `bytes` to `path` atomically (temporary file in the same directory, then
// rename), creating the parent directories. With `permissions` set, the file has
// exactly those permissions from its creation. Throws qn::Error on failure; the old
// file (if any) is then untouched.
void writeFileAtomically(const QString& path, const QByteArray& bytes,
                         std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// Appends one line (a "\n" is added) to a log file, creating it and its directory
// with owner-only permissions. Never throws: a log that cannot be written is skipped.
void appendPrivateLogLine(const QString& path, const QString& line);

}  // namespace qn
