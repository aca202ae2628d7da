#include "store/PackedTexts.h"

#include "store/Sqlite.h"

namespace qn::sql {

QString PackedTexts::decode(std::string_view utf8) {
    // Decoding never yields more UTF-16 units than it reads bytes.
    const auto most = qsizetype(utf8.size());
    if (most == 0 || most > kLongestPacked) return decodeText(utf8);
    if (!block_.d_ptr() || block_.constAllocatedCapacity() - used_ < most + 1) {
        block_ = QString::DataPointer(QTypedArrayData<char16_t>::allocate(kBlockChars));
        Q_CHECK_PTR(block_.d_ptr());
        used_ = 0;
    }
    char16_t* const start = block_.data() + used_;
    QChar* const end = decodeTextInto(reinterpret_cast<QChar*>(start), utf8);
    const qsizetype length = end - reinterpret_cast<QChar*>(start);
    start[length] = u'\0';  // a string's characters end with one, as utf16() promises
    used_ += length + 1;
    block_.d_ptr()->ref();
    return QString(QString::DataPointer(block_.d_ptr(), start, length));
}

}  // namespace qn::sql
