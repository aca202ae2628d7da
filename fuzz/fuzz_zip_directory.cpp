// Feeds arbitrary bytes, as they come and made long (FuzzLongInput.h), to the reader of a
// zip archive's directory. It must never read outside the bytes (the sanitizers stop the
// run), and what it reads must hold together: no more entries than the bytes have room
// for, and a directory read again gives the same answer.
#include <QByteArray>
#include <cstdint>
#include <cstdlib>

#include "FuzzLongInput.h"
#include "core/ZipDirectory.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void judge(const QByteArray& bytes) {
    // A copy of exactly the bytes: a read past them is a read past the allocation.
    const QByteArray exact(bytes.constData(), bytes.size());
    const auto dir = qn::readZipDirectory(exact);
    if (!dir) return;
    check(dir->entries <= quint64(exact.size()) / 46);
    const auto again = qn::readZipDirectory(exact);
    check(again && again->entries == dir->entries && again->unpackedBytes == dir->unpackedBytes &&
          again->encrypted == dir->encrypted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    judge(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    judge(qn::fuzz::longInput(data, size));
    return 0;
}
