// The card database (AppDatabase) beside the same SQL statements run directly through
// the SQLite C API, on the same generated cards, in the same run. At the end every
// figure is printed beside its raw twin as a ratio (ours / raw).
//
//   store_bench                       100,000 cards (QN_BENCH_CARDS to change)
//   store_bench --benchmark_filter=List
//   store_bench --benchmark_filter='CardList|ListReload|SearchPage'   the list without bodies:
//       the whole list within 1.5x of the raw SELECT of the same columns, the reload after one
//       write within 3x of reading that one row, a search page beside the bare FTS5 query
//   store_bench --benchmark_repetitions=3   ratios of the medians (steadier on a busy machine)
//
// The cards are generated once per run into a temporary folder: English-like text of
// a few KB per card, in two text blocks, with its derived search text. Loading them
// takes about a minute; it is not measured.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "BenchSqlite.h"
#include "blocks/Block.h"
#include "store/AppDatabase.h"
#include "store/SearchPattern.h"
#include "store/StoredDate.h"

namespace {

using qn::AppDatabase;
using qn::Block;
using qn::CardRecord;

// ---- text generation ---------------------------------------------------------------------

const char* const kCommonWords[] = {
    "the", "of", "and", "to", "a", "in", "is", "it", "you", "that", "he", "was", "for", "on", "are", "with",
    "as", "they", "be", "at", "one", "have", "this", "from", "or", "had", "by", "word", "but", "what", "some",
    "we", "can", "out", "other", "were", "all", "there", "when", "up", "use", "your", "how", "said", "an", "each",
    "she", "which", "do", "their", "time", "if", "will", "way", "about", "many", "then", "them", "write", "would",
    "like", "so", "these", "her", "long", "make", "thing", "see", "him", "two", "has", "look", "more", "day",
    "could", "go", "come", "did", "number", "sound", "no", "most", "people", "my", "over", "know", "water",
    "than", "call", "first", "who", "may", "down", "side", "been", "now", "find", "any", "new", "work", "part",
    "take", "get", "place", "made", "live", "where", "after", "back", "little", "only", "round", "man", "year",
    "came", "show", "every", "good", "me", "give", "our", "under", "name", "very", "through", "just", "form",
    "sentence", "great", "think", "say", "help", "low", "line", "differ", "turn", "cause", "much", "mean",
    "before", "move", "right", "boy", "old", "too", "same", "tell", "does", "set", "three", "want", "air",
    "well", "also", "play", "small", "end", "put", "home", "read", "hand", "port", "large", "spell", "add",
    "even", "land", "here", "must", "big", "high", "such", "follow", "act", "why", "ask", "men", "change",
    "went", "light", "kind", "off", "need", "house", "picture", "try", "us", "again", "animal", "point",
    "mother", "world", "near", "build", "self", "earth", "father", "head", "stand", "own", "page", "should",
    "country", "found", "answer", "school", "grow", "study", "still", "learn", "plant", "cover", "food", "sun",
    "four", "between", "state", "keep", "eye", "never", "last", "let", "thought", "city", "tree", "cross",
    "farm", "hard", "start", "might", "story", "saw", "far", "sea", "draw", "left", "late", "run", "while",
    "press", "close", "night", "real", "life", "few", "north", "open", "seem", "together", "next", "white",
    "children", "begin", "got", "walk", "example", "ease", "paper", "group", "always", "music", "those",
    "both", "mark", "often", "letter", "until", "mile", "river", "car", "feet", "care", "second", "book",
    "carry", "took", "science", "eat", "room", "friend", "began", "idea", "fish", "mountain", "stop", "once",
    "base", "hear", "horse", "cut", "sure", "watch", "color", "face", "wood", "main", "enough", "plain", "girl",
    "usual", "young", "ready", "above", "ever", "red", "list", "though", "feel", "talk", "bird", "soon", "body",
    "dog", "family", "direct", "pose", "leave", "song", "measure", "door", "product", "black", "short",
    "numeral", "class", "wind", "question", "happen", "complete", "ship", "area", "half", "rock", "order",
    "fire", "south", "problem", "piece", "told", "knew", "pass", "since", "top", "whole", "king", "space",
    "heard", "best", "hour", "better", "true", "during", "hundred", "five", "remember", "step", "early",
    "hold", "west", "ground", "interest", "reach", "fast", "verb", "sing", "listen", "six", "table", "travel",
    "less", "morning", "ten", "simple", "several", "vowel", "toward", "war", "lay", "against", "pattern",
    "slow", "center", "love", "person", "money", "serve", "appear", "road", "map", "rain", "rule", "govern",
    "pull", "cold", "notice", "voice", "unit", "power", "town", "fine", "certain", "fly", "fall", "lead",
    "cry", "dark", "machine", "note", "wait", "plan", "figure", "star", "box", "noun", "field", "rest",
    "correct", "able", "pound", "done", "beauty", "drive", "stood", "contain", "front", "teach", "week",
    "final", "gave", "green", "oh", "quick", "develop", "ocean", "warm", "free", "minute", "strong", "special",
    "mind", "behind", "clear", "tail", "produce", "fact", "street", "inch", "multiply", "nothing", "course",
    "stay", "wheel", "full", "force", "blue", "object", "decide", "surface", "deep", "moon", "island", "foot",
    "system", "busy", "test", "record", "boat", "common", "gold", "possible", "plane", "stead", "dry",
    "wonder", "laugh", "thousand", "ago", "ran", "check", "game", "shape", "equate", "hot", "miss", "brought",
    "heat", "snow", "tire", "bring", "yes", "distant", "fill", "east", "paint", "language", "among", "stone"};

// Makes text from one seeded generator. Each method draws from the same rng_, including between,
// so adding, dropping or reordering a single call changes all the text generated after it, and
// with it the data the figures are measured on.
class TextGen {
public:
    explicit TextGen(quint64 seed) : rng_(seed) {
        const size_t n = std::size(kCommonWords);
        std::vector<double> weights(n);
        // The weight falls with the position in kCommonWords, so the order of that list matters:
        // "the" gets 1, "of" 0.5, "and" 0.333. discrete_distribution divides by the sum itself, so
        // the weights need not add up to 1.
        for (size_t i = 0; i < n; ++i) weights[i] = 1.0 / static_cast<double>(i + 1);  // Zipf
        common_ = std::discrete_distribution<size_t>(weights.begin(), weights.end());
    }
    // One word: mostly common English words, sometimes a made-up rarer one.
    std::string word() {
        // On average one word in 20 is made up. Two to four syllables out of 20 give 400 + 8,000 +
        // 160,000 combinations, so the search index also gets many rare terms that the fixed list
        // could not supply.
        if (std::uniform_int_distribution<int>(0, 19)(rng_) == 0) return madeUp();
        return kCommonWords[common_(rng_)];
    }
    std::string paragraph(int words) {
        std::string out;
        for (int i = 0; i < words; ++i) {
            std::string w = word();
            // Capitalises the first word and any word after a full stop. The test has to come
            // before the space is appended, while back() is still the punctuation. From i = 1 on,
            // out already holds a word, so back() is not called on an empty string. toupper needs
            // a value in unsigned char range, hence the cast.
            if (i == 0 || out.back() == '.') w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            if (!out.empty()) out += ' ';
            out += w;
            // About one word in 12 is followed by punctuation: a comma when i is a multiple of 3,
            // otherwise a full stop, which makes the next word start a sentence.
            if (std::uniform_int_distribution<int>(0, 11)(rng_) == 0) out += (i % 3 == 0) ? "," : ".";
        }
        out += '.';
        return out;
    }
    // Both ends are included: between(2, 6) can return 2 as well as 6.
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::string madeUp() {
        static const char* const syllables[] = {"ka", "lo", "mi", "ter", "van", "dro", "sel", "qui", "bar", "nel",
                                                "os", "tri", "gen", "pha", "lu", "rix", "zo", "mar", "ven", "tal"};
        std::string w;
        const int n = std::uniform_int_distribution<int>(2, 4)(rng_);
        // The bounds 0 and 19 are the first and last index of the 20 syllables, so they have to
        // change with the array. Joining "ka" and "lo" gives "kalo".
        for (int i = 0; i < n; ++i) w += syllables[std::uniform_int_distribution<int>(0, 19)(rng_)];
        return w;
    }
    std::mt19937_64 rng_;
    std::discrete_distribution<size_t> common_;
};

// The term planted into a handful of cards for the rare-word search.
constexpr const char* kRareTerm = "quokkadrome";

// One card body in the two forms a card row stores: the block list as JSON and the plain text
// derived from it.
struct Body {
    QString json;
    QString text;
};

// Both forms come from the same block list, so the text agrees with the JSON. plantRare adds a
// sentence with kRareTerm to the second block. The term cannot arise by chance: it is not in
// kCommonWords, and the one syllable starting with "q" is "qui", so a made-up word cannot begin
// with "quo".
Body makeBody(TextGen& gen, bool plantRare) {
    QList<Block> list;
    for (int b = 0; b < 2; ++b) {
        std::string p = gen.paragraph(gen.between(140, 190));
        if (plantRare && b == 1) p += std::string(" A ") + kRareTerm + " appeared.";
        // The suffix b keeps the two block ids of a card apart even if both draws give the same
        // number.
        list.append(Block{QStringLiteral("%1-%2").arg(gen.between(0, 1 << 30)).arg(b), qn::BlockType::Text,
                          qn::BlockData::text(QString::fromStdString(p)), std::nullopt, std::nullopt});
    }
    return {qn::bodyJSON(list), qn::deriveBodyText(list)};
}

// ---- raw SQLite helpers --------------------------------------------------------------------

using qn::bench::check;

// Opens a direct connection. There is no SQLITE_OPEN_CREATE, so the file must exist already;
// buildFixture lets an AppDatabase make it first. With SQLITE_OPEN_NOMUTEX the handle must not be
// used by two threads at once. In WAL mode, synchronous = NORMAL leaves syncing to the checkpoints
// instead of each commit, which weighs heavily on the write figures. foreign_keys applies per
// connection, so it has to be set for each handle.
sqlite3* openRaw(const QString& path) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db,
          "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON",
                       nullptr, nullptr, nullptr),
          db, "pragmas");
    return db;
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and run many times. The
// length -1 means the text is read up to its terminating zero. The statement belongs to the
// caller.
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db, sql);
    return s;
}

// SQLITE_STATIC makes SQLite keep the pointer without copying the bytes. The buffer of v must
// therefore stay alive and unchanged until the statement has run, or until the parameter is bound
// again.
void bindText(sqlite3_stmt* s, int i, const std::string& v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// A card row as the raw side reads it: every column copied out of SQLite into the string
// type the rest of the program works with (texts are UTF-16 QStrings everywhere in it),
// with no checks and no date parsing. So the ratio measures what the store's layer adds
// (pool, transactions, statement cache, mapping by name, the stored-form rules), not the
// cost of Qt's strings, which any caller would pay.
struct RawCard {
    QString id, folderID, title, bodyJSON, bodyText, spellName, cardDate, createdAt, updatedAt, deletedAt;
    sqlite3_int64 isFavorite = 0, isPrivate = 0;
};

// SQL NULL becomes a null QString, which isNull() still tells apart from an empty text. The length
// is asked for after sqlite3_column_text because that call may convert the value to UTF-8, and the
// length must be that of the converted bytes. fromUtf8 copies them, since SQLite's buffer does not
// outlive the next step or reset.
QString columnString(sqlite3_stmt* s, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return p ? QString::fromUtf8(p, sqlite3_column_bytes(s, i)) : QString();
}

using qn::bench::bindText;

// Steps a statement selecting cards.* to its end, by column name like the store does.
std::vector<RawCard> readRawCards(sqlite3_stmt* s) {
    std::vector<RawCard> out;
    // idx[k] holds the result column named names[k], and the reads below count on that order:
    // idx[9] is is_favorite, idx[11] is deleted_at. The lookup happens at the first row of a call,
    // so it is paid once for a list of 100,000 rows and also once for a select of a single row.
    int idx[12];
    bool resolved = false;
    static const char* const names[12] = {"id",         "folder_id",  "title",       "body_json",
                                          "body_text",  "spell_name", "card_date",   "created_at",
                                          "updated_at", "is_favorite", "is_private", "deleted_at"};
    while (sqlite3_step(s) == SQLITE_ROW) {
        if (!resolved) {
            for (int k = 0; k < 12; ++k) {
                idx[k] = -1;
                for (int c = 0; c < sqlite3_column_count(s); ++c) {
                    if (std::strcmp(sqlite3_column_name(s, c), names[k]) == 0) idx[k] = c;
                }
            }
            resolved = true;
        }
        RawCard r;
        r.id = columnString(s, idx[0]);
        r.folderID = columnString(s, idx[1]);
        r.title = columnString(s, idx[2]);
        r.bodyJSON = columnString(s, idx[3]);
        r.bodyText = columnString(s, idx[4]);
        r.spellName = columnString(s, idx[5]);
        r.cardDate = columnString(s, idx[6]);
        r.createdAt = columnString(s, idx[7]);
        r.updatedAt = columnString(s, idx[8]);
        r.isFavorite = sqlite3_column_int64(s, idx[9]);
        r.isPrivate = sqlite3_column_int64(s, idx[10]);
        r.deletedAt = columnString(s, idx[11]);
        out.push_back(std::move(r));
    }
    // Makes the statement ready for its next run: binding to a statement that was stepped but not
    // reset fails with SQLITE_MISUSE. It also ends the read, so that the caller's COMMIT can let
    // go of the snapshot. Bound values survive a reset.
    sqlite3_reset(s);
    return out;
}

// The statements the store runs (kept in step with the store's own text).
const char* const kInsertSQL =
    "INSERT INTO cards (id, folder_id, title, body_json, body_text, spell_name, card_date, created_at, updated_at, "
    "is_favorite, is_private, deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The id comes last here, so the other parameters are numbered one lower than in kInsertSQL:
// folder_id is 1 instead of 2, updated_at 8 instead of 9, deleted_at 11 instead of 12.
// UpdateBody_raw and EditCard_raw bind by these numbers.
const char* const kUpdateSQL =
    "UPDATE cards SET folder_id = ?, title = ?, body_json = ?, body_text = ?, spell_name = ?, card_date = ?, "
    "created_at = ?, updated_at = ?, is_favorite = ?, is_private = ?, deleted_at = ? WHERE id = ?";
const char* const kSelectByIdSQL = "SELECT * FROM cards WHERE id = ?";
// List_raw looks its statement up with at(), which throws for an order without an entry. A further
// order therefore needs an entry here, an argument in registerAll and a label in argLabel.
const std::map<qn::CardSortOrder, const char*> kListSQL = {
    {qn::CardSortOrder::updatedDesc, "SELECT * FROM cards WHERE deleted_at IS NULL ORDER BY updated_at DESC"},
    {qn::CardSortOrder::createdDesc, "SELECT * FROM cards WHERE deleted_at IS NULL ORDER BY created_at DESC"},
    {qn::CardSortOrder::titleAsc, "SELECT * FROM cards WHERE deleted_at IS NULL ORDER BY title ASC"},
    {qn::CardSortOrder::favoritesFirst,
     "SELECT * FROM cards WHERE deleted_at IS NULL ORDER BY is_favorite DESC, updated_at DESC"},
};
// The join relies on cards_fts using the rowid of the card it indexes. The subquery leaves out
// cards in a private folder; it yields NULL when no folder row matches, and COALESCE turns that
// into 0, so such a card counts as visible. Selecting cards.* keeps the result readable by
// readRawCards.
const char* const kSearchSQL =
    "SELECT cards.* FROM cards\n"
    "JOIN cards_fts ON cards_fts.rowid = cards.rowid\n"
    "WHERE cards_fts MATCH ?\n"
    "AND cards.deleted_at IS NULL\n"
    "AND cards.is_private = 0\n"
    "AND COALESCE((SELECT is_private FROM folders WHERE folders.id = cards.folder_id), 0) = 0\n"
    "ORDER BY cards.updated_at DESC";

// The parameter numbers follow the column list of kInsertSQL. Each card is made live and public:
// deleted_at is NULL and is_private 0, without which the list or search statements would pass over
// it. The one date fills both created_at and updated_at; a caller that wants them to differ binds
// parameter 9 again afterwards.
void bindCardForInsert(sqlite3_stmt* s, const std::string& id, const std::string& title, const std::string& json,
                       const std::string& text, const std::string& date, bool favorite) {
    bindText(s, 1, id);
    sqlite3_bind_text(s, 2, "root", -1, SQLITE_STATIC);
    bindText(s, 3, title);
    bindText(s, 4, json);
    bindText(s, 5, text);
    sqlite3_bind_null(s, 6);
    sqlite3_bind_null(s, 7);
    bindText(s, 8, date);
    bindText(s, 9, date);
    sqlite3_bind_int64(s, 10, favorite ? 1 : 0);
    sqlite3_bind_int64(s, 11, 0);
    sqlite3_bind_null(s, 12);
}

// ---- the shared fixture --------------------------------------------------------------------

struct Fixture {
    // Declared first and so destroyed last: both AppDatabase members are gone before the folder
    // holding their files is removed.
    QTemporaryDir dir;
    int cardCount = 0;
    QString bigPath;
    std::unique_ptr<AppDatabase> big;  // ours, on the file with every card
    sqlite3* bigRaw = nullptr;         // raw, on the same file
    // Creates go to a separate file for each side. Their ids start again at card-0000000, which
    // the big file already holds, and the big file keeps its size for the reads. Both tables start
    // with no cards, so neither side inserts into a table the other has grown.
    std::unique_ptr<AppDatabase> createOurs;
    sqlite3* createRaw = nullptr;
    std::vector<Body> spareBodies;  // bodies for creates and updates
    // UTF-8 copies of spareBodies under the same indexes, made ahead of time so that the raw
    // creates and updates do not time the conversion of the bodies.
    std::vector<std::string> spareJSON, spareText;
};

// A benchmark function receives nothing but its State, so it reaches the databases through this
// pointer. main points it at its local fixture before any benchmark runs; the pointer owns
// nothing.
Fixture* gFixture = nullptr;

// Steps one minute per card from a fixed start. The cast is needed: 100,000 * 60,000 is
// 6,000,000,000 ms, more than a 32-bit int holds.
QDateTime cardTime(int i) { return QDateTime::fromMSecsSinceEpoch(1600000000000LL + qint64(i) * 60000, Qt::UTC); }
// Pads the number to seven digits, so cardID(42) is "card-0000042". The benchmarks compute ids
// from card numbers this way instead of keeping a list of them.
QString cardID(int i) { return QStringLiteral("card-%1").arg(i, 7, 10, QChar(u'0')); }

// Loads the big file through a temporary raw connection and then opens both sides on it. The order
// counts: the schema comes first because openRaw cannot create a file, the load is committed and
// checkpointed before the measured connections open, and the warm-up lists come last. Progress
// goes to stderr, which leaves stdout to the figures.
void buildFixture(Fixture& f) {
    const char* env = std::getenv("QN_BENCH_CARDS");
    // atoi returns 0 for text that is not a number, so such a value ends at the lower bound of
    // 100, as any smaller number does. The benchmarks count on cards being there: several fetch
    // card 0 without checking the result.
    f.cardCount = env ? std::max(100, std::atoi(env)) : 100000;
    f.bigPath = f.dir.filePath("cards.sqlite");
    std::fprintf(stderr, "Generating %d cards in %s ...\n", f.cardCount, qPrintable(f.dir.path()));
    { AppDatabase schema(f.bigPath); }  // the schema, through the store's own steps
    sqlite3* db = openRaw(f.bigPath);
    TextGen gen(42);
    // One transaction spans the whole load, so SQLite commits once rather than once per card.
    exec(db, "BEGIN");
    exec(db, "INSERT INTO folders (id, name, is_root, created_at, updated_at) VALUES ('root', 'Notebook', 1, "
             "'2020-01-01 00:00:00.000', '2020-01-01 00:00:00.000')");
    sqlite3_stmt* ins = prepare(db, kInsertSQL);
    // Spreads the rare term over about 25 cards. With 100,000 cards rareEvery is 4,000, and the
    // planted cards are 7, 4,007, 8,007 and so on up to 96,007.
    const int rareEvery = std::max(1, f.cardCount / 25);
    for (int i = 0; i < f.cardCount; ++i) {
        const Body b = makeBody(gen, i % rareEvery == 7);
        const std::string id = cardID(i).toStdString();
        const std::string title = gen.paragraph(gen.between(2, 6));
        // Creation and update times are shuffled against each other so that the orders differ.
        const std::string created = qn::sql::formatDate(cardTime((i * 7919) % f.cardCount)).toStdString();
        // Update times rise with the card number while creation times jump about. With 100,000
        // cards, card 1 is created at minute 7,919, but card 13 at 13 * 7,919 = 102,947, wrapped
        // to minute 2,947: updated later than card 1, yet created earlier. As 7,919 is prime, the
        // creation minutes do not repeat unless the card count is a multiple of it.
        const std::string updated = qn::sql::formatDate(cardTime(i)).toStdString();
        const std::string json = b.json.toStdString(), text = b.text.toStdString();
        bindCardForInsert(ins, id, title, json, text, created, i % 9 == 0);
        // Parameter 9 is updated_at. bindCardForInsert has just filled it with the creation time,
        // so this has to come after that call and before the step.
        bindText(ins, 9, updated);
        check(sqlite3_step(ins), db, "insert");
        sqlite3_reset(ins);
        if (i % 20000 == 19999) std::fprintf(stderr, "  %d\n", i + 1);
    }
    sqlite3_finalize(ins);
    exec(db, "COMMIT");
    // Copies what is still in the write-ahead log into the database file and cuts the log to zero
    // length, so the measured reads start from the main file. It has to follow COMMIT, because a
    // checkpoint cannot run inside a write transaction.
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);

    f.big = std::make_unique<AppDatabase>(f.bigPath);
    // Both sides now have the same file open. What one commits, the other sees when it next starts
    // a read, and ListReload_raw depends on that.
    f.bigRaw = openRaw(f.bigPath);
    f.createOurs = std::make_unique<AppDatabase>(f.dir.filePath("create-ours.sqlite"));
    { AppDatabase schema(f.dir.filePath("create-raw.sqlite")); }
    f.createRaw = openRaw(f.dir.filePath("create-raw.sqlite"));
    // A different seed gives other texts than the loaded ones. The benchmarks go through the 256
    // bodies in turn: run n = 300 takes body 300 % 256 = 44.
    TextGen spare(7);
    for (int i = 0; i < 256; ++i) {
        f.spareBodies.push_back(makeBody(spare, false));
        f.spareJSON.push_back(f.spareBodies.back().json.toStdString());
        f.spareText.push_back(f.spareBodies.back().text.toStdString());
    }
    // One untimed full list on each side first: the first pass over the file in a process
    // pays for page faults and heap growth that would otherwise land on whichever figure
    // happens to run first.
    benchmark::DoNotOptimize(f.big->fetchAllCards(qn::CardSortOrder::updatedDesc).size());
    {
        sqlite3_stmt* s = prepare(f.bigRaw, kListSQL.at(qn::CardSortOrder::updatedDesc));
        benchmark::DoNotOptimize(readRawCards(s).size());
        sqlite3_finalize(s);
    }
    std::fprintf(stderr, "Ready.\n");
}

// ---- benchmarks ------------------------------------------------------------------------------

void Create_ours(benchmark::State& state) {
    Fixture& f = *gFixture;
    // The library calls a benchmark function several times while it looks for a suitable iteration
    // count, and again for each repetition. A static counter carries on across those calls; one
    // starting at 0 each time would insert ids that are already in the table.
    static int next = 0;
    for (auto _ : state) {
        const int n = next++;
        const Body& b = f.spareBodies[size_t(n) % f.spareBodies.size()];
        const QDateTime now = cardTime(n);
        f.createOurs->insertCard(CardRecord{cardID(n), QStringLiteral("root"), QStringLiteral("Created card"), b.json,
                                            b.text, std::nullopt, std::nullopt, now, now, false, false, std::nullopt});
    }
}

void Create_raw(benchmark::State& state) {
    Fixture& f = *gFixture;
    static int next = 0;
    // Prepared at the first call and kept for later ones. Like everything ahead of the loop, it is
    // not part of the measured time.
    static sqlite3_stmt* ins = prepare(f.createRaw, kInsertSQL);
    for (auto _ : state) {
        const int n = next++;
        const size_t k = size_t(n) % f.spareBodies.size();
        const std::string id = cardID(n).toStdString();
        const std::string date = qn::sql::formatDate(cardTime(n)).toStdString();
        // Each card gets a transaction of its own, so the figure includes one commit per card.
        // IMMEDIATE takes the write lock at the start rather than at the first write.
        exec(f.createRaw, "BEGIN IMMEDIATE");
        bindCardForInsert(ins, id, "Created card", f.spareJSON[k], f.spareText[k], date, false);
        check(sqlite3_step(ins), f.createRaw, "insert");
        sqlite3_reset(ins);
        sqlite3_clear_bindings(ins);
        exec(f.createRaw, "COMMIT");
    }
}

void List_ours(benchmark::State& state) {
    const auto order = static_cast<qn::CardSortOrder>(state.range(0));
    for (auto _ : state) {
        // The list lives inside the loop body, as it does in List_raw, so both figures include
        // freeing the records as well as reading them.
        QList<CardRecord> cards = gFixture->big->fetchAllCards(order);
        benchmark::DoNotOptimize(cards.size());
    }
}

void List_raw(benchmark::State& state) {
    const auto order = static_cast<qn::CardSortOrder>(state.range(0));
    sqlite3* db = gFixture->bigRaw;
    sqlite3_stmt* s = prepare(db, kListSQL.at(order));
    for (auto _ : state) {
        // DEFERRED takes no lock yet; the read snapshot begins with the first step of the SELECT.
        // The other raw read benchmarks wrap their statement in the same way, so starting and
        // ending a transaction is part of the raw figure too.
        exec(db, "BEGIN DEFERRED");
        std::vector<RawCard> cards = readRawCards(s);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(cards.size());
    }
    sqlite3_finalize(s);
}

void UpdateBody_ours(benchmark::State& state) {
    Fixture& f = *gFixture;
    static int next = 0;
    // Card 0 serves as a template: the loop changes just the id and the two body fields, so the
    // record passed for any other card carries the title, folder and dates of card 0.
    CardRecord card = *f.big->fetchCard(cardID(0));
    for (auto _ : state) {
        const int n = next++;
        const Body& b = f.spareBodies[size_t(n) % f.spareBodies.size()];
        // The stride of 613 keeps successive writes apart in the table instead of rewriting
        // neighbours: cards 0, 613, 1,226 and so on. With 100,000 cards, n = 164 wraps from
        // 100,532 to card 532.
        card.id = cardID((n * 613) % f.cardCount);
        card.bodyJSON = b.json;
        card.bodyText = b.text;
        f.big->updateCard(card);
    }
}

void UpdateBody_raw(benchmark::State& state) {
    Fixture& f = *gFixture;
    static int next = 0;
    static sqlite3_stmt* upd = prepare(f.bigRaw, kUpdateSQL);
    const CardRecord card = *f.big->fetchCard(cardID(0));
    // The template's fields are turned into UTF-8 once, ahead of the loop, and stay in place for
    // all iterations because the bindings point into these strings.
    const std::string folder = card.folderID.toStdString(), title = card.title.toStdString();
    const std::string created = qn::sql::formatDate(card.createdAt).toStdString();
    const std::string updated = qn::sql::formatDate(card.updatedAt).toStdString();
    for (auto _ : state) {
        const int n = next++;
        const size_t k = size_t(n) % f.spareBodies.size();
        // The offset of 17 gives the raw side a different card than UpdateBody_ours at the same n:
        // card 17 instead of card 0, card 630 instead of card 613.
        const std::string id = cardID((n * 613 + 17) % f.cardCount).toStdString();
        exec(f.bigRaw, "BEGIN IMMEDIATE");
        bindText(upd, 1, folder);
        bindText(upd, 2, title);
        bindText(upd, 3, f.spareJSON[k]);
        bindText(upd, 4, f.spareText[k]);
        sqlite3_bind_null(upd, 5);
        sqlite3_bind_null(upd, 6);
        bindText(upd, 7, created);
        bindText(upd, 8, updated);
        sqlite3_bind_int64(upd, 9, 0);
        sqlite3_bind_int64(upd, 10, 0);
        sqlite3_bind_null(upd, 11);
        bindText(upd, 12, id);
        check(sqlite3_step(upd), f.bigRaw, "update");
        sqlite3_reset(upd);
        exec(f.bigRaw, "COMMIT");
    }
}

// Replaces the last block's text: the read-modify-write of a tool or the editor.
void EditCard_ours(benchmark::State& state) {
    Fixture& f = *gFixture;
    static int next = 0;
    for (auto _ : state) {
        const int n = next++;
        const QString& replacement = f.spareBodies[size_t(n) % f.spareBodies.size()].text;
        // last() needs a block list that is not empty, which holds because makeBody gives each
        // card two blocks. The callback replaces the block's data alone, so its id and type stay.
        f.big->editCard(cardID((n * 389) % f.cardCount),
                        [&](QList<Block>& list) { list.last().data = qn::BlockData::text(replacement); });
    }
}

void EditCard_raw(benchmark::State& state) {
    Fixture& f = *gFixture;
    static int next = 0;
    static sqlite3_stmt* sel = prepare(f.bigRaw, kSelectByIdSQL);
    static sqlite3_stmt* upd = prepare(f.bigRaw, kUpdateSQL);
    for (auto _ : state) {
        const int n = next++;
        const QString& replacement = f.spareBodies[size_t(n) % f.spareBodies.size()].text;
        const std::string id = cardID((n * 389 + 29) % f.cardCount).toStdString();
        // The write lock is taken before the SELECT so that no other connection can change the row
        // between reading and writing it. A deferred transaction would have to upgrade its read at
        // the UPDATE, which fails with SQLITE_BUSY if someone else has committed since.
        exec(f.bigRaw, "BEGIN IMMEDIATE");
        bindText(sel, 1, id);
        std::vector<RawCard> rows = readRawCards(sel);
        // front() relies on the row being there: the id is taken modulo cardCount, and no
        // benchmark deletes a card. r points into rows, so rows has to stay alive until the UPDATE
        // has run.
        RawCard& r = rows.front();
        QList<Block> list = qn::blocks(r.bodyJSON);
        list.last().data = qn::BlockData::text(replacement);
        const std::string json = qn::bodyJSON(list).toStdString();
        // The search text is derived again from the changed list, together with the JSON. Writing
        // the JSON alone would leave body_text describing the old block.
        const std::string text = qn::deriveBodyText(list).toStdString();
        const std::string now = qn::sql::formatDate(QDateTime::currentDateTimeUtc()).toStdString();
        bindText(upd, 1, r.folderID);
        bindText(upd, 2, r.title);
        bindText(upd, 3, json);
        bindText(upd, 4, text);
        sqlite3_bind_null(upd, 5);
        sqlite3_bind_null(upd, 6);
        bindText(upd, 7, r.createdAt);
        bindText(upd, 8, now);
        sqlite3_bind_int64(upd, 9, r.isFavorite);
        sqlite3_bind_int64(upd, 10, r.isPrivate);
        sqlite3_bind_null(upd, 11);
        bindText(upd, 12, r.id);
        check(sqlite3_step(upd), f.bigRaw, "update");
        sqlite3_reset(upd);
        exec(f.bigRaw, "COMMIT");
    }
}

// The benchmark argument is an index into this array, and argLabel names the same positions in its
// kinds array. A further query needs a label there and an argument for the search pairs in
// registerAll.
const char* const kSearchQueries[] = {"water", kRareTerm, "river stone"};

void Search_ours(benchmark::State& state) {
    const QString query = QString::fromUtf8(kSearchQueries[state.range(0)]);
    size_t found = 0;
    for (auto _ : state) {
        QList<CardRecord> cards = gFixture->big->searchCards(query);
        found = size_t(cards.size());
        benchmark::DoNotOptimize(cards.size());
    }
    // Printed beside the time, so one can check that ours and raw return the same number of cards
    // for a query. It holds the count of the last iteration.
    state.counters["found"] = double(found);
}

void Search_raw(benchmark::State& state) {
    sqlite3* db = gFixture->bigRaw;
    // Statement and pattern are both made ahead of the loop, so the raw figure covers binding,
    // running and reading. The other side passes the plain query and builds its pattern within the
    // timed call.
    sqlite3_stmt* s = prepare(db, kSearchSQL);
    // The same MATCH pattern the store builds from the query.
    const std::string pattern = qn::searchPattern(QString::fromUtf8(kSearchQueries[state.range(0)])).toStdString();
    size_t found = 0;
    for (auto _ : state) {
        exec(db, "BEGIN DEFERRED");
        bindText(s, 1, pattern);
        std::vector<RawCard> cards = readRawCards(s);
        exec(db, "COMMIT");
        found = cards.size();
        benchmark::DoNotOptimize(cards.size());
    }
    sqlite3_finalize(s);
    state.counters["found"] = double(found);
}

// What notebook.search asks for a cloud model: the newest 50 visible matches with the
// start of their text, privacy decided in the same statement. Its raw twin is the bare
// FTS5 query for the same 50 rows with an FTS5 snippet and no privacy at all.
void SearchVisible_ours(benchmark::State& state) {
    const QString query = QString::fromUtf8(kSearchQueries[state.range(0)]);
    size_t found = 0;
    for (auto _ : state) {
        const QList<AppDatabase::SearchHit> hits = gFixture->big->searchVisibleCards(query, 50, 240 * 8);
        found = size_t(hits.size());
        benchmark::DoNotOptimize(hits.size());
    }
    state.counters["found"] = double(found);
}

void SearchVisible_raw(benchmark::State& state) {
    sqlite3* db = gFixture->bigRaw;
    // The snippet is limited to 32 tokens of FTS column 1. Like the other raw statements of the
    // search pairs it takes a pattern from searchPattern, so the two sides match the same terms.
    sqlite3_stmt* s = prepare(db,
                              "SELECT cards.id, cards.title, snippet(cards_fts, 1, '', '', '', 32) FROM cards_fts\n"
                              "JOIN cards ON cards.rowid = cards_fts.rowid\n"
                              "WHERE cards_fts MATCH ? AND cards.deleted_at IS NULL\n"
                              "ORDER BY cards.updated_at DESC LIMIT 50");
    const std::string pattern = qn::searchPattern(QString::fromUtf8(kSearchQueries[state.range(0)])).toStdString();
    size_t found = 0;
    for (auto _ : state) {
        exec(db, "BEGIN DEFERRED");
        bindText(s, 1, pattern);
        size_t rows = 0;
        while (sqlite3_step(s) == SQLITE_ROW) {
            // Just the snippet is copied into a QString. The id and title are selected but not
            // read.
            benchmark::DoNotOptimize(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 2))));
            ++rows;
        }
        // Without the reset, the bindText of the next iteration would fail, as the statement has
        // already been stepped.
        sqlite3_reset(s);
        exec(db, "COMMIT");
        found = rows;
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(s);
    state.counters["found"] = double(found);
}

// ---- the card list without bodies --------------------------------------------------------

constexpr const char* kSummarySQL =
    "SELECT rowid, id, folder_id, title, spell_name, card_date, created_at, updated_at, is_favorite, is_private "
    "FROM cards WHERE deleted_at IS NULL ORDER BY updated_at DESC";
// Has to list the same columns in the same order as kSummarySQL, because readRawSummaries reads
// both results by position. A deleted card gives no row.
constexpr const char* kSummaryOneSQL =
    "SELECT rowid, id, folder_id, title, spell_name, card_date, created_at, updated_at, is_favorite, is_private "
    "FROM cards WHERE deleted_at IS NULL AND rowid = ?";

// Filled by position in readRawSummaries, so the order of the fields is tied to the column order
// of the two summary statements.
struct RawSummary {
    qint64 rowID;
    QString id, folderID, title, spellName, cardDate, createdAt, updatedAt;
    bool isFavorite, isPrivate;
};

// Reads by fixed position, 0 for rowid up to 9 for is_private, with no lookup of names as in
// readRawCards. Moving a column in the SQL without moving it here would put values into the wrong
// fields.
std::vector<RawSummary> readRawSummaries(sqlite3_stmt* s) {
    std::vector<RawSummary> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
        out.push_back(RawSummary{sqlite3_column_int64(s, 0), columnString(s, 1), columnString(s, 2),
                                 columnString(s, 3), columnString(s, 4), columnString(s, 5), columnString(s, 6),
                                 columnString(s, 7), sqlite3_column_int(s, 8) != 0, sqlite3_column_int(s, 9) != 0});
    }
    sqlite3_reset(s);
    return out;
}

void CardList_ours(benchmark::State& state) {
    for (auto _ : state) {
        // The call also returns a position, which this benchmark ignores; ListReload_ours starts
        // from it.
        AppDatabase::CardList list = gFixture->big->fetchCardList();
        benchmark::DoNotOptimize(list.cards.size());
    }
}

void CardList_raw(benchmark::State& state) {
    sqlite3* db = gFixture->bigRaw;
    sqlite3_stmt* s = prepare(db, kSummarySQL);
    for (auto _ : state) {
        exec(db, "BEGIN DEFERRED");
        std::vector<RawSummary> cards = readRawSummaries(s);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(cards.size());
    }
    sqlite3_finalize(s);
}

// One card written (not measured), then the list brought up to date: ours reads what
// changed since its last position, raw reads the one row it knows was written.
void ListReload_ours(benchmark::State& state) {
    Fixture& f = *gFixture;
    // Read once ahead of the loop, so the full list is not timed. Each iteration then asks for
    // what changed after this point.
    AppDatabase::CardListPosition position = f.big->fetchCardList().position;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Walks through cards 0, 1, 2 and so on, starting over at cardCount. The counter need not
        // be static as in the creates, since switching the same card again is still a write.
        f.big->toggleFavorite(cardID(i++ % f.cardCount));
        state.ResumeTiming();
        const std::optional<AppDatabase::CardListChanges> changes = f.big->fetchCardListChanges(position);
        if (!changes || changes->cards.size() != 1) state.SkipWithError("the change was not found");
        // Moves on to where this fetch ended. If position stayed put, the second iteration would
        // get card 0 and card 1 together, and the check for exactly one change would fail.
        if (changes) position = changes->position;
    }
}

void ListReload_raw(benchmark::State& state) {
    Fixture& f = *gFixture;
    sqlite3* db = f.bigRaw;
    sqlite3_stmt* s = prepare(db, kSummaryOneSQL);
    sqlite3_stmt* rowOf = prepare(db, "SELECT rowid FROM cards WHERE id = ?");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString id = cardID(i++ % f.cardCount);
        // Written through the store, as in ListReload_ours, so the raw side reads a row changed by
        // the same kind of write.
        f.big->toggleFavorite(id);
        bindText(rowOf, 1, id);
        sqlite3_step(rowOf);
        const sqlite3_int64 row = sqlite3_column_int64(rowOf, 0);
        // rowOf was stepped once and still stands on its row. The reset ends that read and lets
        // the next iteration bind again; the rowid had to be taken out before it, since column
        // values are gone afterwards.
        sqlite3_reset(rowOf);
        state.ResumeTiming();
        exec(db, "BEGIN DEFERRED");
        sqlite3_bind_int64(s, 1, row);
        std::vector<RawSummary> cards = readRawSummaries(s);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(cards.size());
    }
    sqlite3_finalize(rowOf);
    sqlite3_finalize(s);
}

// The first page of the sidebar's search beside the bare FTS5 query of the same page.
constexpr qint64 kSearchPageSize = 50;

void SearchPage_ours(benchmark::State& state) {
    const QString query = QString::fromUtf8(kSearchQueries[state.range(0)]);
    for (auto _ : state) {
        QList<qn::CardTitle> page = gFixture->big->searchCardTitles(query, 0, kSearchPageSize);
        benchmark::DoNotOptimize(page.size());
    }
}

void SearchPage_raw(benchmark::State& state) {
    sqlite3* db = gFixture->bigRaw;
    // The literal LIMIT 50 has to match kSearchPageSize, which the other side passes as its page
    // size. If just one of them changes, the ratio compares pages of different length.
    sqlite3_stmt* s = prepare(db,
                              "SELECT cards.id, cards.title FROM cards_fts JOIN cards ON cards.rowid = cards_fts.rowid "
                              "WHERE cards_fts MATCH ? ORDER BY cards.updated_at DESC LIMIT 50");
    const std::string pattern = qn::searchPattern(QString::fromUtf8(kSearchQueries[state.range(0)])).toStdString();
    for (auto _ : state) {
        exec(db, "BEGIN DEFERRED");
        bindText(s, 1, pattern);
        std::vector<std::pair<QString, QString>> page;
        while (sqlite3_step(s) == SQLITE_ROW) page.emplace_back(columnString(s, 0), columnString(s, 1));
        sqlite3_reset(s);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(page.size());
    }
    sqlite3_finalize(s);
}

// What card.list_recent reads: the twenty newest live cards without their bodies, beside
// the bare statement of the same columns. Flat in the notebook's size with the index on
// the update time (compare QN_BENCH_CARDS=1000 with 100000).
void Recent_ours(benchmark::State& state) {
    for (auto _ : state) {
        QList<qn::CardSummary> cards = gFixture->big->fetchRecentCardSummaries(20, state.range(0) != 0);
        benchmark::DoNotOptimize(cards.size());
    }
}

// The benchmark argument is not used here: Recent/0 and Recent/1 on the store's side are both set
// against this one statement. It is still registered with both arguments, because printRatios
// looks for a raw twin whose name ends in the same one.
void Recent_raw(benchmark::State& state) {
    sqlite3* db = gFixture->bigRaw;
    sqlite3_stmt* s = prepare(db, "SELECT id, title, folder_id, updated_at FROM cards WHERE deleted_at IS NULL "
                                  "ORDER BY updated_at DESC LIMIT 20");
    for (auto _ : state) {
        exec(db, "BEGIN DEFERRED");
        std::vector<QString> rows;
        while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(columnString(s, 1));
        sqlite3_reset(s);
        exec(db, "COMMIT");
        benchmark::DoNotOptimize(rows.size());
    }
    sqlite3_finalize(s);
}

// Each figure is registered twice (ours, then raw) under names that differ only in the suffix.
void registerAll() {
    // Registers one benchmark per argument rather than one with all arguments, so each raw run
    // directly follows its counterpart and both meet similar conditions on the machine. The
    // "/ours" and "/raw" suffixes are what printRatios matches on.
    auto pair = [](const std::string& name, void (*ours)(benchmark::State&), void (*raw)(benchmark::State&),
                   const std::vector<int64_t>& args) {
        // An empty list stands for a benchmark without arguments. The placeholder -1 makes the
        // loop run once, and the test a >= 0 below keeps it from being passed on. Such a function
        // must not call state.range(0).
        for (int64_t a : args.empty() ? std::vector<int64_t>{-1} : args) {
            auto* o = benchmark::RegisterBenchmark((name + "/ours").c_str(), ours);
            auto* r = benchmark::RegisterBenchmark((name + "/raw").c_str(), raw);
            for (auto* b : {o, r}) {
                if (a >= 0) b->Arg(a);
                // The ratio table prints the stored times under "(ms)" headings without converting
                // them, so the unit set here has to stay the same for all benchmarks.
                b->Unit(benchmark::kMillisecond);
            }
        }
    };
    pair("Create", Create_ours, Create_raw, {});
    // The arguments serve twice: as CardSortOrder values in List_ours and List_raw, and as indexes
    // into the orders array of argLabel.
    pair("List", List_ours, List_raw, {0, 1, 2, 3});
    // Searches run before the writes below replace bodies.
    pair("Search", Search_ours, Search_raw, {0, 1, 2});
    pair("SearchVisible", SearchVisible_ours, SearchVisible_raw, {0, 1, 2});
    pair("SearchPage", SearchPage_ours, SearchPage_raw, {0, 1, 2});
    pair("CardList", CardList_ours, CardList_raw, {});
    pair("Recent", Recent_ours, Recent_raw, {0, 1});
    pair("ListReload", ListReload_ours, ListReload_raw, {});
    pair("UpdateBody", UpdateBody_ours, UpdateBody_raw, {});
    pair("EditCard", EditCard_ours, EditCard_raw, {});
}

// Gives the second column of the ratio table. It receives the name without "/ours", such as
// "List/2" or "Recent/1", and returns an empty string for figures that need no explanation.
// rfind(x, 0) == 0 tests whether the name starts with x.
const char* argLabel(const std::string& name) {
    // Has to come before the "List" test. "ListReload" starts with "List" too but carries no
    // argument, so its last letter would be used as an index there.
    if (name.rfind("ListReload", 0) == 0) return "one card written";
    if (name.rfind("Recent", 0) == 0) return name.back() == '1' ? "visible to a cloud model" : "every card";
    if (name.rfind("List", 0) == 0) {
        static const char* const orders[] = {"updatedDesc", "createdDesc", "titleAsc", "favoritesFirst"};
        // Takes the last character as the argument, so "List/2" gives '2' - '0' = 2, "titleAsc".
        // This works for one-digit arguments within the array.
        return orders[name.back() - '0'];
    }
    if (name.rfind("Search", 0) == 0) {
        static const char* const kinds[] = {"common word", "rare word", "two words"};
        return kinds[name.back() - '0'];
    }
    return "";
}

// Prints the usual console output and remembers each figure for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The base class prints first, so the normal console table appears as usual and collecting
        // the figures does not alter it.
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // With --benchmark_repetitions the median stands for the figure; otherwise its one run.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times_[r.run_name.str()] = r.GetAdjustedRealTime();
                medians_.insert(r.run_name.str());
            } else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !medians_.count(r.benchmark_name())) {
                // Repeated runs share one name, so each overwrites the one before until the median
                // arrives. Once medians_ holds the name, single runs no longer replace it.
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
            }
        }
    }
    void printRatios() const {
        std::printf("\n%-28s %-16s %14s %14s %8s\n", "figure", "", "ours (ms)", "raw (ms)", "ratio");
        for (const auto& [name, ours] : times_) {
            // The map holds both sides. Rows are built from the "/ours" entries, and the raw
            // entries are reached by lookup, so a pair gives one line.
            const size_t at = name.find("/ours");
            if (at == std::string::npos) continue;
            std::string rawName = name;
            // "/ours" is five characters long and may stand in the middle of the name:
            // "List/ours/2" becomes "List/raw/2" here and "List/2" as the label below.
            rawName.replace(at, 5, "/raw");
            const auto raw = times_.find(rawName);
            // A filter can leave out the raw half, in which case the figure gets no line. The test
            // for a time above zero guards the division: 150 ms against 100 ms prints 1.50.
            if (raw == times_.end() || raw->second <= 0) continue;
            std::string base = name;
            base.erase(at, 5);
            std::printf("%-28s %-16s %14.3f %14.3f %8.2f\n", base.c_str(), argLabel(base), ours, raw->second,
                        ours / raw->second);
        }
    }

private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    // The arguments are handled before the fixture is built, so a mistyped option ends the program
    // at once instead of after the long load. Initialize takes the options it knows out of argv,
    // and whatever is left counts as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Lives until main returns, so the databases outlast the benchmark runs that reach them
    // through gFixture.
    Fixture fixture;
    gFixture = &fixture;
    buildFixture(fixture);
    registerAll();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Has to follow the run, because the reporter collects its figures while the benchmarks are
    // reported.
    reporter.printRatios();
    benchmark::Shutdown();
    sqlite3_close(fixture.bigRaw);
    sqlite3_close(fixture.createRaw);
    return 0;
}
