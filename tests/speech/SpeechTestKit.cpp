/*
 * Builds a one-layer Whisper model in memory in the ggml layout, and makes speech and silence
 * recordings by running espeak-ng and sox. The tensor list and the byte writer feed one builder,
 * which emits header, mel filters, vocabulary and weights in that order; the order is the format,
 * since records carry no index. The finished bytes are kept per kind for the process and written
 * to disk on request. The offset function repeats the builder's layout arithmetic, so a change to
 * the header, filters or vocabulary has to be made in both.
 */
#include "SpeechTestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <random>

namespace qn::test {
namespace {

constexpr int kVocab = 51865;
constexpr int kTokens = 50257;  // written entries; the engine adds the special tokens
// Ids count from 0: the written entries take 0 to 50256, so end of text is the first id after
// them.
constexpr int kEot = 50257;     // end of text in a multilingual vocabulary
constexpr int kWidth = 64;
constexpr int kAudioCtx = 1500;
constexpr int kTextCtx = 448;
constexpr int kMels = 80;

class Writer {
public:
    void i32(qint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    }
    // The bits are copied into an integer first, so that the byte order is set on the raw pattern
    // and not on a converted number.
    void f32(float v) {
        quint32 raw;
        std::memcpy(&raw, &v, 4);
        char b[4];
        qToLittleEndian(raw, b);
        out.append(b, 4);
    }
    void f16(float v) {
        // Only small values here: plain conversion without special cases.
        quint32 x;
        std::memcpy(&x, &v, 4);
        const quint16 sign = quint16((x >> 16) & 0x8000);
        // Moves the exponent from the float's bias of 127 to the half's bias of 15: 1.0 gives 127
        // - 127 + 15 = 15, stored as 0x3C00. An exponent outside 1 to 30 leaves only the sign, so
        // 0 stays 0; the mantissa is cut to 10 bits, not rounded.
        const int exponent = int((x >> 23) & 0xFF) - 127 + 15;
        quint16 h = sign;
        if (exponent > 0 && exponent < 31) h = quint16(sign | (exponent << 10) | ((x >> 13) & 0x3FF));
        char b[2];
        qToLittleEndian(h, b);
        out.append(b, 2);
    }
    QByteArray out;
};

struct Tensor {
    QByteArray name;
    QList<int> shape;  // ggml order: fastest first
    bool f16;
};

QList<Tensor> tensors() {
    QList<Tensor> t;
    const int w = kWidth;
    t << Tensor{"encoder.positional_embedding", {w, kAudioCtx}, false}
      << Tensor{"encoder.conv1.weight", {3, kMels, w}, true} << Tensor{"encoder.conv1.bias", {1, w}, false}
      << Tensor{"encoder.conv2.weight", {3, w, w}, true} << Tensor{"encoder.conv2.bias", {1, w}, false}
      << Tensor{"encoder.ln_post.weight", {w}, false} << Tensor{"encoder.ln_post.bias", {w}, false};
    // Appends one layer's tensors under the prefix `p`. A decoder layer (`cross`) gets a second
    // attention set with the same shapes; the key projection has a weight but no bias in either.
    const auto block = [&](const QByteArray& p, bool cross) {
        t << Tensor{p + "mlp_ln.weight", {w}, false} << Tensor{p + "mlp_ln.bias", {w}, false}
          << Tensor{p + "mlp.0.weight", {w, 4 * w}, true} << Tensor{p + "mlp.0.bias", {4 * w}, false}
          << Tensor{p + "mlp.2.weight", {4 * w, w}, true} << Tensor{p + "mlp.2.bias", {w}, false};
        for (const QByteArray& a : cross ? QList<QByteArray>{"attn", "cross_attn"} : QList<QByteArray>{"attn"}) {
            t << Tensor{p + a + "_ln.weight", {w}, false} << Tensor{p + a + "_ln.bias", {w}, false}
              << Tensor{p + a + ".query.weight", {w, w}, true} << Tensor{p + a + ".query.bias", {w}, false}
              << Tensor{p + a + ".key.weight", {w, w}, true} << Tensor{p + a + ".value.weight", {w, w}, true}
              << Tensor{p + a + ".value.bias", {w}, false} << Tensor{p + a + ".out.weight", {w, w}, true}
              << Tensor{p + a + ".out.bias", {w}, false};
        }
    };
    block("encoder.blocks.0.", false);
    t << Tensor{"decoder.positional_embedding", {w, kTextCtx}, false}
      << Tensor{"decoder.token_embedding.weight", {w, kVocab}, true} << Tensor{"decoder.ln.weight", {w}, false}
      << Tensor{"decoder.ln.bias", {w}, false};
    block("decoder.blocks.0.", true);
    return t;
}

}  // namespace

namespace {

QByteArray makeTinyWhisperModel(TinyWeights weights) {
    Writer w;
    w.out.reserve(9 * 1024 * 1024);
    w.i32(0x67676d6c);
    // The eleven header integers are positional: the audio width is the third, at byte 4 + 2 * 4 =
    // 12, and the tests damage fields by such offsets.
    for (int v : {kVocab, kAudioCtx, kWidth, 1, 1, kTextCtx, kWidth, 1, 1, kMels, 1}) w.i32(v);
    w.i32(kMels);
    w.i32(201);
    for (int m = 0; m < kMels; ++m) {
        // Band m takes the bins 2m and 2m + 1, so band 3 weighs bins 6 and 7; bins from 160 up
        // belong to no band.
        for (int f = 0; f < 201; ++f) w.f32(f / 2 == m ? 0.01f : 0.0f);
    }
    w.i32(kTokens);
    for (int i = 0; i < kTokens; ++i) {
        const QByteArray token = i < 256 ? QByteArray(1, char(i)) : " w" + QByteArray::number(i);
        w.i32(qint32(token.size()));
        w.out.append(token);
    }

    // The fixed seed makes the noise repeatable. One generator runs through all tensors, so
    // reordering tensors() changes the random weights too.
    std::mt19937 rng(20261212);
    std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
    for (const Tensor& t : tensors()) {
        w.i32(qint32(t.shape.size()));
        w.i32(qint32(t.name.size()));
        w.i32(t.f16 ? 1 : 0);
        qint64 n = 1;
        for (int d : t.shape) {
            w.i32(d);
            n *= d;
        }
        w.out.append(t.name);
        const bool isNormWeight = t.name.endsWith("ln.weight") || t.name.endsWith("ln_post.weight");
        for (qint64 i = 0; i < n; ++i) {
            // Whatever is not set below stays 0. With endAtOnce the final norm's weight is
            // therefore 0 and its bias 1, which gives a vector of 64 ones; against it the
            // end-of-text row scores 64 and every other row 0.
            float v = 0;
            if (weights == TinyWeights::random) {
                v = isNormWeight ? 1.0f : noise(rng);
            } else if (t.name == "decoder.ln.bias") {
                v = 1.0f;  // the decoder's output is this vector whatever came before
            } else if (t.name == "decoder.token_embedding.weight") {
                v = (i / kWidth == kEot) ? 1.0f : 0.0f;  // only end-of-text scores
            }
            if (t.f16) w.f16(v);
            else w.f32(v);
        }
    }
    return w.out;
}

}  // namespace

QByteArray tinyWhisperModel(TinyWeights weights) {
    // Made once per kind and process (QByteArray copies share the bytes).
    if (weights == TinyWeights::random) {
        static const QByteArray random = makeTinyWhisperModel(TinyWeights::random);
        return random;
    }
    static const QByteArray endAtOnce = makeTinyWhisperModel(TinyWeights::endAtOnce);
    return endAtOnce;
}

// Adds up what the builder writes before the tensors: magic, eleven header integers, two filter
// dimensions, the filters, the token count, then each token with its 4-byte length. Token 300 is "
// w300", so it takes 4 + 2 + 3 = 9 bytes.
qsizetype tinyModelFirstTensorOffset() {
    qsizetype at = 4 + 11 * 4 + 8 + qsizetype(kMels) * 201 * 4 + 4;
    for (int i = 0; i < kTokens; ++i) at += 4 + (i < 256 ? 1 : 2 + QByteArray::number(i).size());
    return at;
}

// Returns a null string when the model file cannot be opened.
QString writeTinyWhisperModel(const QString& modelsDir, TinyWeights weights) {
    const QString folder = modelsDir + "/openai_whisper-small";
    QDir().mkpath(folder);
    QFile f(folder + "/ggml-model.bin");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(tinyWhisperModel(weights));
    return folder;
}

bool speakToWav(const QString& text, const QString& path, int rate, int channels, const QStringList& encoding) {
    QTemporaryDir tmp;
    const QString spoken = tmp.filePath("spoken.wav");
    // This voice and pace, with a short pause around the words, are what pocketsphinx's
    // US English model recognises best among espeak-ng's voices.
    if (QProcess::execute("espeak-ng", {"-v", "en-us+klatt", "-s", "175", "-w", spoken, text}) != 0) return false;
    QStringList args{"-q", spoken, "-r", QString::number(rate), "-c", QString::number(channels)};
    // sox applies format options to the file named after them, so the encoding has to stand before
    // the output path and the effect after it.
    args << encoding << path << "pad" << "0.5" << "0.5";
    return QProcess::execute("sox", args) == 0;
}

// The null input (-n) has no end of its own; trim is what sets the length.
bool silenceWav(const QString& path, double seconds, int rate) {
    return QProcess::execute("sox", {"-q", "-n", "-r", QString::number(rate), "-c", "1", "-b", "16", path, "trim", "0",
                                     QString::number(seconds)}) == 0;
}

}  // namespace qn::test
