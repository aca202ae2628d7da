#pragma once

#include <QString>

#include "core/Error.h"

namespace qn {

// The data directory of a headless run when "QN_DATA_DIR" is not set: a directory that
// only this user can reach, since the usual temporary folder is shared by every user.
class PrivateDataDir {
public:
    PrivateDataDir() = delete;

    // A directory refused for the reason in the message (owned by someone else, open to
    // others, a symbolic link, not creatable).
    class Error : public qn::Error {
    public:
        using qn::Error::Error;
    };

    // "<base>/<leaf>", created with mode 0700 when missing. The base is $XDG_RUNTIME_DIR
    // when it names an absolute directory owned by this user with no access for others;
    // otherwise "<temporary folder>/orvex-note-<uid>", created with mode 0700. Both the
    // base and the result must be real directories (not links) owned by this user and
    // closed to group and others. Throws PrivateDataDir::Error otherwise; nothing is
    // loosened or taken over.
    static QString ensure(const QString& leaf);

    // Checks one directory: it exists, is not a symbolic link, belongs to this user and
    // grants nothing to group or others. Returns the reason it fails, or empty.
    static QString checkPrivate(const QString& path);

    // Makes `path` (one level; the parent must exist) with mode 0700 unless it exists,
    // then checks it as above. Throws PrivateDataDir::Error.
    static void makePrivate(const QString& path);
};

// When "QN_DATA_DIR" is missing or empty, points it at PrivateDataDir::ensure(leaf).
// Returns the value in force afterwards. Throws PrivateDataDir::Error.
QString ensureHeadlessDataDir(const QString& leaf);

}  // namespace qn
