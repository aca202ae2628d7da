#pragma once

#include <QByteArray>

namespace qn {

// The files this process is still writing under a temporary name (a blob on its way
// from the network) or uses for a while only (a copy of audio being transcribed): what
// the program's end must not leave behind. The program ends
// without taking its objects apart, and a coroutine suspended in a download is never
// resumed, so no destructor removes such a file: the program's last step calls
// removeAll(). Each file is known by its open descriptor. Thread-safe.
class UnfinishedFiles {
public:
    // Makes a new owner-only file from `pathTemplate` (mkostemps: the six characters
    // "XXXXXX" before its last `suffixLength` ones become the name's) and lists it. The open
    // descriptor (close-on-exec), or -1 with errno set: ECANCELED once the program has ended
    // its files (removeAll).
    static int create(QByteArray& pathTemplate, int suffixLength = 0);
    // Renames the file of `fd` to `target` and no longer lists it. Unless `replace`, a
    // file already named `target` stays and the rename fails with EEXIST. False, errno
    // set, when the rename fails (the file is then still listed) or the program has ended
    // its files.
    static bool moveIntoPlace(int fd, const QByteArray& target, bool replace);
    // Removes the file of `fd` (while it is listed) and no longer lists it. The
    // descriptor stays open: the caller closes it.
    static void remove(int fd);
    // No longer lists the file of `fd`, leaving it where it is (another program removes
    // it: see BlobWriter).
    static void forget(int fd);
    // Removes every listed file; from then on create() and moveIntoPlace() refuse. Waits at
    // most a second for a file being made, named or removed on another thread.
    static void removeAll();
};

}  // namespace qn
