// libFuzzer target for the card-body decoder. Any input must either be refused with
// BodyDecodeError or decode to a list that survives writing and reading back unchanged.
//   bash scripts/fuzz.sh fuzz_card_body -max_total_time=60
// (seeds in fuzz/seeds/fuzz_card_body, tokens in fuzz/fuzz_card_body.dict)
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "blocks/Block.h"

namespace {

[[noreturn]] void broken(const char* what, const QString& body) {
    std::fprintf(stderr, "card body fuzz: %s\nre-encoded body: %s\n", what, body.toUtf8().constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QList<qn::Block> list;
    try {
        list = qn::blocks(input);
    } catch (const qn::BodyDecodeError&) {
        return 0;
    }

    const QString body = qn::bodyJSON(list);
    QList<qn::Block> again;
    try {
        again = qn::blocks(body);
    } catch (const qn::BodyDecodeError& e) {
        broken(e.what(), body);
    }
    if (again != list) broken("the written body reads back differently", body);
    if (qn::bodyJSON(again) != body) broken("writing is not stable", body);

    // Accepted bytes are valid UTF-8, so the text overload must agree.
    try {
        if (qn::blocks(QString::fromUtf8(input)) != list) broken("the text overload disagrees", body);
    } catch (const qn::BodyDecodeError& e) {
        broken(e.what(), body);
    }

    for (const qn::Block& b : list) {
        if (qn::blockJSONBytes(b).isEmpty()) broken("empty block encoding", body);
    }
    (void)qn::deriveBodyText(list);
    return 0;
}
