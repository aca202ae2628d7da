// Feeds arbitrary bytes, as they come and made long (FuzzLongInput.h), to the checks that
// stand before the parsers that call themselves for each level of nesting: a property
// list's (then, when it passes, libplist parses and frees it) and a TOML document's
// (tomltext::parse, toml++ behind it). Nothing may crash or overflow the stack, whatever
// the depth.
#include <plist/plist.h>

#include <QByteArray>
#include <cstdint>

#include "FuzzLongInput.h"
#include "config/TomlTextRead.h"
#include "core/PlistDepth.h"

namespace {

void judge(const QByteArray& bytes) {
    if (bytes.isEmpty()) return;
    if (qn::plistNesting(bytes, 128) == qn::PlistNesting::within) {
        plist_t root = nullptr;
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
        if (root) plist_free(root);
    }
    QString error;
    (void)qn::tomltext::parse(bytes, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    judge(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    judge(qn::fuzz::longInput(data, size));
    return 0;
}
