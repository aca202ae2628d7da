#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qn::test {

// A tiny Whisper model in the ggml file layout whisper.cpp reads: the real vocabulary
// size (51865), context lengths (1500 audio, 448 text) and 80 mel bands, but width 64,
// one head and one layer on each side, F16 weights; about 8 MB.
enum class TinyWeights {
    random,    // seeded noise: decodes real work (and nonsense)
    endAtOnce  // the decoder always ends the text at its first step: transcript ""
};
QByteArray tinyWhisperModel(TinyWeights weights);

// Writes tinyWhisperModel() as "<modelsDir>/openai_whisper-small/ggml-model.bin";
// returns the model folder.
QString writeTinyWhisperModel(const QString& modelsDir, TinyWeights weights);

// Where the first tensor record starts in tinyWhisperModel() output (the hyper-parameters
// start at 4), for damaging copies.
qsizetype tinyModelFirstTensorOffset();

// Speaks `text` with espeak-ng and converts it with sox (half a second of silence on
// each side) to a WAV of the given rate,
// channels and sox encoding options (e.g. {"-b", "16"}). Returns false when either
// tool fails.
bool speakToWav(const QString& text, const QString& path, int rate = 16000, int channels = 1,
                const QStringList& encoding = {"-b", "16", "-e", "signed-integer"});

// A WAV of `seconds` of silence (16-bit mono).
bool silenceWav(const QString& path, double seconds, int rate = 16000);

}  // namespace qn::test
