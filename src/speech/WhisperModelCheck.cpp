/*
 * Walks a ggml Whisper model file once from front to back: magic, hyper-parameters, mel filter
 * table, vocabulary, then tensor records up to the end of the file. The first thing wrong ends the
 * walk and becomes the returned text. The reader's position in the file is the state all steps
 * share, so each step must consume exactly its own bytes or everything after it is misread. Filter
 * values, vocabulary texts and weights are skipped over, not loaded, which keeps memory use small
 * even for large models.
 */
#include "speech/WhisperModelCheck.h"

#include <ggml.h>

#include <QFile>
#include <QSet>
#include <QtEndian>
#include <array>
#include <cstdint>

namespace qn {
namespace {

// Holds a reference, so the file must stay open and outlive the reader. The size is taken once, at
// construction.
class Reader {
public:
    explicit Reader(QFile& file) : file_(file), size_(file.size()) {}

    qint64 left() const { return size_ - file_.pos(); }
    bool atEnd() const { return left() == 0; }

    bool i32(int32_t& out) {
        char b[4];
        if (file_.read(b, 4) != 4) return false;
        out = qFromLittleEndian<int32_t>(b);
        return true;
    }
    bool u32(uint32_t& out) {
        char b[4];
        if (file_.read(b, 4) != 4) return false;
        out = qFromLittleEndian<uint32_t>(b);
        return true;
    }
    // The bound is checked here because QFile may accept a seek beyond the end, which would hide a
    // truncated file.
    bool skip(qint64 n) {
        if (n < 0 || n > left()) return false;
        return file_.seek(file_.pos() + n);
    }
    bool bytes(qint64 n, QByteArray& out) {
        if (n < 0 || n > left()) return false;
        out = file_.read(n);
        return out.size() == n;
    }

private:
    QFile& file_;
    qint64 size_;
};

// Weight formats of the converters and quantisers that write Whisper models.
bool knownFileType(int32_t ftype) {
    // ggml stores the quantisation version in the thousands, so the remainder is the bare format:
    // 2007 gives 7.
    switch (ftype % GGML_QNT_VERSION_FACTOR) {
        case GGML_FTYPE_ALL_F32:
        case GGML_FTYPE_MOSTLY_F16:
        case GGML_FTYPE_MOSTLY_Q4_0:
        case GGML_FTYPE_MOSTLY_Q4_1:
        case GGML_FTYPE_MOSTLY_Q8_0:
        case GGML_FTYPE_MOSTLY_Q5_0:
        case GGML_FTYPE_MOSTLY_Q5_1:
        case GGML_FTYPE_MOSTLY_Q2_K:
        case GGML_FTYPE_MOSTLY_Q3_K:
        case GGML_FTYPE_MOSTLY_Q4_K:
        case GGML_FTYPE_MOSTLY_Q5_K:
        case GGML_FTYPE_MOSTLY_Q6_K:
            // The remainder of a negative multiple of the factor is 0, which matches the first
            // case, so the sign needs its own test.
            return ftype >= 0;
        default:
            return false;
    }
}

}  // namespace

QString checkWhisperModelFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    Reader in(file);
    const QString cut = QStringLiteral("the file is truncated or damaged");

    uint32_t magic = 0;
    if (!in.u32(magic)) return cut;
    if (magic != GGML_FILE_MAGIC) return QStringLiteral("not a ggml model file (bad magic)");

    // n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
    // n_text_state, n_text_head, n_text_layer, n_mels, ftype
    std::array<int32_t, 11> h{};
    for (int32_t& v : h) {
        if (!in.i32(v)) return cut;
    }
    const auto [nVocab, audioCtx, audioState, audioHead, audioLayer, textCtx, textState, textHead, textLayer, nMels,
                ftype] = h;
    const auto bad = [](const char* what) { return QStringLiteral("unusable hyper-parameter %1").arg(QLatin1String(what)); };
    if (nVocab < 51864 || nVocab > 51866) return bad("n_vocab");
    if (audioCtx != 1500) return bad("n_audio_ctx");
    if (textCtx != 448) return bad("n_text_ctx");
    // The remainder tests below rely on the head counts being at least 1; their range checks come
    // first in each condition to prevent a division by zero.
    if (audioState < 1 || audioState > 4096 || textState != audioState) return bad("n_audio_state/n_text_state");
    if (audioHead < 1 || audioHead > 64 || audioState % audioHead != 0) return bad("n_audio_head");
    if (textHead < 1 || textHead > 64 || textState % textHead != 0) return bad("n_text_head");
    if (audioLayer < 1 || audioLayer > 64) return bad("n_audio_layer");
    if (textLayer < 1 || textLayer > 64) return bad("n_text_layer");
    if (nMels != 80 && nMels != 128) return bad("n_mels");
    if (!knownFileType(ftype)) return bad("ftype");

    int32_t filterMels = 0, filterFft = 0;
    if (!in.i32(filterMels) || !in.i32(filterFft)) return cut;
    if (filterMels != nMels || filterFft != 201) return QStringLiteral("damaged mel filter table");
    // With 80 mels this skips 80 * 201 * 4 = 64320 bytes.
    if (!in.skip(qint64(filterMels) * filterFft * 4)) return cut;

    int32_t vocabEntries = 0;
    if (!in.i32(vocabEntries)) return cut;
    // Fewer entries than n_vocab are accepted, none included; more are not.
    if (vocabEntries < 0 || vocabEntries > nVocab) return QStringLiteral("damaged vocabulary");
    for (int32_t i = 0; i < vocabEntries; ++i) {
        uint32_t len = 0;
        if (!in.u32(len)) return cut;
        if (len > 1024 || !in.skip(qint64(len))) return QStringLiteral("damaged vocabulary");
    }

    QSet<QByteArray> names;
    // No tensor count is read, so records run until the file ends exactly; a few stray bytes after
    // the last one count as a truncated record.
    while (!in.atEnd()) {
        int32_t dims = 0, nameLength = 0, type = 0;
        if (!in.i32(dims) || !in.i32(nameLength) || !in.i32(type)) return cut;
        if (dims < 1 || dims > 3) return QStringLiteral("damaged tensor record (dimensions)");
        if (nameLength < 1 || nameLength > 256) return QStringLiteral("damaged tensor record (name)");
        // The range test must come first, since the ggml calls look the type up in a table. A
        // block size of zero would also break the division below.
        if (type < 0 || type >= GGML_TYPE_COUNT || ggml_type_size(ggml_type(type)) == 0 ||
            ggml_blck_size(ggml_type(type)) <= 0)
            return QStringLiteral("damaged tensor record (type)");
        int64_t elements = 1;
        for (int32_t d = 0; d < dims; ++d) {
            int32_t ne = 0;
            if (!in.i32(ne)) return cut;
            if (ne < 1) return QStringLiteral("damaged tensor record (shape)");
            elements *= ne;
            // Tested after every factor: the product so far and the next factor each fit in 31
            // bits, so the 64-bit multiplication cannot overflow.
            if (elements > INT32_MAX) return QStringLiteral("damaged tensor record (shape)");
        }
        QByteArray name;
        if (!in.bytes(nameLength, name)) return cut;
        if (names.contains(name)) return QStringLiteral("tensor \"%1\" appears twice").arg(QString::fromUtf8(name));
        names.insert(name);
        const int64_t block = ggml_blck_size(ggml_type(type));
        if (elements % block != 0) return QStringLiteral("damaged tensor record (shape)");
        // Quantised types pack elements in blocks: 64 elements of Q4_0, at 32 elements and 18
        // bytes a block, take 64 / 32 * 18 = 36 bytes.
        const int64_t dataBytes = elements / block * int64_t(ggml_type_size(ggml_type(type)));
        if (!in.skip(dataBytes))
            return QStringLiteral("the data of tensor \"%1\" runs past the end of the file").arg(QString::fromUtf8(name));
    }
    // Reached with no names when the file ends right after the vocabulary.
    if (names.isEmpty()) return QStringLiteral("the file holds no weights");
    return {};
}

}  // namespace qn
