// What the program's end would leave unwritten, in the words the quit question and the
// end's line on standard error use: the user's card edits, the agent's conversation
// records, a recording not yet on its card, the user's other writes still under way, or
// several of them.

#include <gtest/gtest.h>

#include "core/Unwritten.h"

namespace qn {
namespace {

// Writes as UserWrites names them: one of each name, numbered in turn.
QList<Unwritten::Write> named(std::initializer_list<const char*> names, quint64 firstID = 1) {
    // A write is told apart by its id, not by its name. Two imports of files both called notes.md
    // get ids 1 and 2 and stay two writes after a join, while the same id given by two holders is
    // one write. A row that means the same write in both holders must therefore repeat its id.
    QList<Unwritten::Write> out;
    // Ids count up from firstID in the order of the names, so a second holder's list has to start
    // where the row needs it. In the five-write row the first list takes 1 to 3 and the second
    // starts at 4, giving five distinct ids. In the row with the settings, the second list starts
    // at 2 to match the id the settings already have in the first. Every write made here is
    // singular and has no reason of its own; rows that need either spell the write out.
    for (const char* name : names) out.append(Unwritten::Write{name, false, firstID++});
    return out;
}

// Each row joins what two holders report and checks the joined value and the three texts made from
// it. Edits, records and the recording share one reason, while each write carries its own. An
// empty reason means the work is still under way, and a filled one means a try failed, so it also
// selects between "is still being written" and "couldn't be written".
TEST(Unwritten, TheQuestionAndTheEndsLineNameWhatWaits) {
    struct Case {
        // Shown by the trace when a check fails, so it should say what sets the row apart from its
        // neighbours.
        const char* name;
        // The order matters when both holders give a shared reason: the first one stands. Records
        // with "database is locked" joined by edits with "the disk is full" keep "database is
        // locked". An empty reason doesn't count as one, so a second holder's reason fills it in.
        // Either side may be absent, and the other's answer then passes through unchanged.
        std::optional<Unwritten> first, second;  // two holders' answers, joined
        // Rows that build this value by hand fill it by position: edits, records, the shared
        // reason, the recording, then the writes. The first two flags sit side by side and are
        // both bool, so swapping them compiles and only shows up as wrong wording.
        Unwritten joined;
        // These are compared in full, down to spaces and full stops, so a change of wording in the
        // program has to be made here too.
        QString question, explanation, lostLine;
    };
    // The ending shared by the rows where edits or records wait. It starts with a space because it
    // is appended to a finished sentence. It is a QString so that a plain literal can be joined to
    // it with +. A recording or a write without edits or records has other endings, since it may
    // need "it is lost" and is finished in a different way.
    const QString keep =
        " If you quit now, they are lost. Keep the window open and they are saved as soon as the "
        "notebook can be written.";
    // At most three writes are named and the rest are counted: with five, the photos a, b and c
    // are named and 5 - 3 = 2 become "2 other writes". The joined list still holds all five, so
    // the shortening belongs to the texts and not to the join.
    const Case cases[] = {
        {"card edits, under way", Unwritten::ofEdits(""), std::nullopt, Unwritten::ofEdits(""),
         "Some of your edits aren't saved yet.", "The notebook is still being written." + keep,
         "orvex-note: ending with edits not written (the notebook was still being written): they are lost"},
        {"conversation records only", std::nullopt, Unwritten::ofRecords("database is locked"),
         Unwritten::ofRecords("database is locked"),
         "Some of the agent's conversation records aren't saved yet.",
         "They couldn't be written: database is locked." + keep,
         "orvex-note: ending with the agent's conversation records not written (database is locked): they "
         "are lost"},
        {"both, the edits' reason still unknown", Unwritten::ofEdits(""),
         Unwritten::ofRecords("the disk is full"), Unwritten{true, true, "the disk is full", {}},
         "Some of your edits and of the agent's conversation records aren't saved yet.",
         "They couldn't be written: the disk is full." + keep,
         "orvex-note: ending with edits and the agent's conversation records not written (the disk is full): "
         "they "
         "are lost"},
        {"both, the first reason stands", Unwritten::ofRecords("database is locked"),
         Unwritten::ofEdits("the disk is full"), Unwritten{true, true, "database is locked", {}},
         "Some of your edits and of the agent's conversation records aren't saved yet.",
         "They couldn't be written: database is locked." + keep,
         "orvex-note: ending with edits and the agent's conversation records not written (database is "
         "locked): they "
         "are lost"},
        {"a recording still being saved", std::nullopt, Unwritten::ofRecording(""),
         Unwritten::ofRecording(""), "Your recording isn't saved yet.",
         "The recording is still being saved. If you quit now, it is lost. Keep the window open and it is "
         "saved "
         "in a moment.",
         "orvex-note: ending with the recording not saved (it was still being saved): it is lost"},
        {"a recording whose save failed", Unwritten::ofRecording("Couldn't save the audio: the disk is full"),
         std::nullopt, Unwritten::ofRecording("Couldn't save the audio: the disk is full"),
         "Your recording isn't saved yet.",
         "It couldn't be saved: Couldn't save the audio: the disk is full. If you quit now, it is lost. Keep "
         "the "
         "window open, and the next Quit tries to save it again.",
         "orvex-note: ending with the recording not saved (Couldn't save the audio: the disk is full): it is "
         "lost"},
        {"a recording and card edits", Unwritten::ofRecording(""), Unwritten::ofEdits("database is locked"),
         Unwritten{true, false, "database is locked", true},
         "Your recording and some of your edits aren't saved yet.",
         "They couldn't be written: database is locked." + keep,
         "orvex-note: ending with edits and the recording not written (database is locked): they are lost"},
        {"all three", Unwritten{true, true, ""}, Unwritten::ofRecording(""), Unwritten{true, true, "", true},
         "Your recording and some of your edits and of the agent's conversation records aren't saved yet.",
         "The notebook is still being written." + keep,
         "orvex-note: ending with edits, the agent's conversation records and the recording not written (the "
         "notebook was still being written): they are lost"},
        {"a photo under way", Unwritten::ofWrites(named({"the photo beach.jpg"})), std::nullopt,
         Unwritten::ofWrites(named({"the photo beach.jpg"})), "The photo beach.jpg isn't finished yet.",
         "It is still under way. If you quit now, it is lost. Keep the window open and it finishes by "
         "itself.",
         "orvex-note: ending with the photo beach.jpg not finished (still under way): it is lost"},
        {"two writes, one named by both holders",
         Unwritten::ofWrites(named({"the import of notes.md", "the settings"})),
         Unwritten::ofWrites(named({"the settings"}, 2)),
         Unwritten::ofWrites(named({"the import of notes.md", "the settings"})),
         "The import of notes.md and the settings aren't finished yet.",
         "They are still under way. If you quit now, they are lost. Keep the window open and they finish by "
         "themselves.",
         "orvex-note: ending with the import of notes.md and the settings not finished (still under way): "
         "they "
         "are lost"},
        {"five writes: three named, the rest counted",
         Unwritten::ofWrites(named({"the photo a.jpg", "the photo b.jpg", "the photo c.jpg"})),
         Unwritten::ofWrites(named({"the photo d.jpg", "the export of Trip.html"}, 4)),
         Unwritten::ofWrites(named({"the photo a.jpg", "the photo b.jpg", "the photo c.jpg",
                                    "the photo d.jpg", "the export of Trip.html"})),
         "The photo a.jpg, the photo b.jpg, the photo c.jpg and 2 other writes aren't finished yet.",
         "They are still under way. If you quit now, they are lost. Keep the window open and they finish by "
         "themselves.",
         "orvex-note: ending with the photo a.jpg, the photo b.jpg, the photo c.jpg and 2 other writes not "
         "finished (still under way): they are lost"},
        {"edits held back and an export under way", Unwritten::ofWrites(named({"the export of Trip.html"})),
         Unwritten::ofEdits("database is locked"),
         Unwritten{true, false, "database is locked", false, named({"the export of Trip.html"})},
         "Some of your edits aren't saved yet. The export of Trip.html isn't finished yet.",
         "They couldn't be written: database is locked." + keep +
             " The export of Trip.html is still under way: if you quit now, it is lost too.",
         "orvex-note: ending with edits not written (database is locked), and the export of Trip.html not "
         "finished: they are lost"},
        {"a recording and a photo under way", Unwritten::ofRecording(""),
         Unwritten::ofWrites(named({"the photo beach.jpg"})),
         Unwritten{false, false, "", true, named({"the photo beach.jpg"})},
         "Your recording isn't saved yet. The photo beach.jpg isn't finished yet.",
         "The recording is still being saved. If you quit now, it is lost. Keep the window open and it is "
         "saved in a moment. The photo beach.jpg is still under way: if you quit now, it is lost too.",
         "orvex-note: ending with the recording not saved (it was still being saved), and the photo "
         "beach.jpg "
         "not finished: they are lost"},
        {"one write whose name is plural", Unwritten::ofWrites({{"the API keys", true, 1}}), std::nullopt,
         Unwritten::ofWrites({{"the API keys", true, 1}}), "The API keys aren't finished yet.",
         "They are still under way. If you quit now, they are lost. Keep the window open and they finish by "
         "themselves.",
         "orvex-note: ending with the API keys not finished (still under way): they are lost"},
        {"edits and a plural write", Unwritten::ofEdits("database is locked"),
         Unwritten::ofWrites({{"the backup settings", true, 1}}),
         Unwritten{true, false, "database is locked", false, {{"the backup settings", true, 1}}},
         "Some of your edits aren't saved yet. The backup settings aren't finished yet.",
         "They couldn't be written: database is locked." + keep +
             " The backup settings are still under way: if you quit now, they are lost too.",
         "orvex-note: ending with edits not written (database is locked), and the backup settings not "
         "finished: they are lost"},
        {"two imports of two files of one name, named by both holders: two in every sentence",
         Unwritten::ofWrites(named({"the import of notes.md", "the import of notes.md"})),
         Unwritten::ofWrites(named({"the import of notes.md", "the import of notes.md"})),
         Unwritten::ofWrites(named({"the import of notes.md", "the import of notes.md"})),
         "The import of notes.md and the import of notes.md aren't finished yet.",
         "They are still under way. If you quit now, they are lost. Keep the window open and they finish by "
         "themselves.",
         "orvex-note: ending with the import of notes.md and the import of notes.md not finished (still "
         "under "
         "way): they are lost"},
        {"edits and two imports of files of one name: both counted",
         Unwritten::ofEdits("database is locked"),
         Unwritten::ofWrites(named({"the import of notes.md", "the import of notes.md"})),
         Unwritten{true, false, "database is locked", false,
                   named({"the import of notes.md", "the import of notes.md"})},
         "Some of your edits aren't saved yet. The import of notes.md and the import of notes.md aren't "
         "finished yet.",
         "They couldn't be written: database is locked." + keep +
             " The import of notes.md and the import of notes.md are still under way: if you quit now, they "
             "are lost too.",
         "orvex-note: ending with edits not written (database is locked), and the import of notes.md and the "
         "import of notes.md not finished: they are lost"},
        {"a photo whose write waits for the notebook",
         Unwritten::ofWrites(named({"the photo beach.jpg"}), "database is locked"), std::nullopt,
         Unwritten::ofWrites(named({"the photo beach.jpg"}), "database is locked"),
         "The photo beach.jpg isn't finished yet.",
         "It couldn't be written yet: database is locked. If you quit now, it is lost. Keep the window open "
         "and "
         "it is written as soon as the notebook can be.",
         "orvex-note: ending with the photo beach.jpg not finished (database is locked): it is lost"},
        {"a photo held back by the lock and a transcription still running: each its own reason",
         Unwritten::ofWrites({{"the photo a.jpg", false, 1, "database is locked"}}),
         Unwritten::ofWrites({{"the transcription of the 12.3s recording", false, 2}}),
         Unwritten::ofWrites({{"the photo a.jpg", false, 1, "database is locked"},
                              {"the transcription of the 12.3s recording", false, 2}}),
         "The photo a.jpg and the transcription of the 12.3s recording aren't finished yet.",
         "The photo a.jpg couldn't be written yet: database is locked. The transcription of the 12.3s "
         "recording is still under way. If you quit now, they are lost. Keep the window open and they finish "
         "by themselves, or are written as soon as the notebook can be.",
         "orvex-note: ending with the photo a.jpg (database is locked) and the transcription of the 12.3s "
         "recording (still under way) not finished: they are lost"},
        {"one write named by two holders, one of them knowing why it failed",
         Unwritten::ofWrites({{"the photo a.jpg", false, 1}}),
         Unwritten::ofWrites({{"the photo a.jpg", false, 1, "the disk is full"}}),
         Unwritten::ofWrites({{"the photo a.jpg", false, 1, "the disk is full"}}),
         "The photo a.jpg isn't finished yet.",
         "It couldn't be written yet: the disk is full. If you quit now, it is lost. Keep the window open and "
         "it is written as soon as the notebook can be.",
         "orvex-note: ending with the photo a.jpg not finished (the disk is full): it is lost"},
        {"edits still being written beside a photo the lock holds back",
         Unwritten::ofEdits(""), Unwritten::ofWrites({{"the photo a.jpg", false, 1, "database is locked"}}),
         Unwritten{true, false, "", false, {{"the photo a.jpg", false, 1, "database is locked"}}},
         "Some of your edits aren't saved yet. The photo a.jpg isn't finished yet.",
         "The notebook is still being written." + keep +
             " The photo a.jpg couldn't be written yet: database is locked. If you quit now, it is lost too.",
         "orvex-note: ending with edits not written (the notebook was still being written), and the photo "
         "a.jpg not finished (database is locked): they are lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because join changes its first argument in place and the row is const.
        std::optional<Unwritten> left = c.first;
        // The first holder's writes stay in front and new ones from the second follow. A write
        // both holders name appears once and takes the reason from whichever knows it: photo a.jpg
        // with no reason, joined with the same id and "the disk is full", ends up with that
        // reason.
        Unwritten::join(left, c.second);
        // This has to stop the test, since the checks below dereference the optional.
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(*left, c.joined);
        // The recording is named before the edits here, but after them in the line on standard
        // error. Writes get a sentence of their own, because they "aren't finished" where edits
        // "aren't saved". A single write with a plural name, such as the API keys, still takes
        // "aren't".
        EXPECT_EQ(left->question(), c.question);
        // Writes that share one state share one sentence. When they differ, as with a photo held
        // back by the lock beside a running transcription, each gets its own sentence and the
        // ending covers both outcomes. Beside edits or a recording, the writes come last and are
        // "lost too".
        EXPECT_EQ(left->explanation(), c.explanation);
        // Writes with one common reason have it once, after "not finished"; differing reasons
        // follow each name in brackets. Beside edits or a recording, a write that is merely under
        // way has no bracket, but a failed one keeps its reason.
        EXPECT_EQ(left->lostLine(), c.lostLine);
    }
    // The table can't hold this case, since each row there must end with a value.
    std::optional<Unwritten> nothing;
    Unwritten::join(nothing, std::nullopt);
    // An Unwritten with nothing set would not do here: an optional holding one is not empty, and a
    // caller testing it would take it as something waiting.
    EXPECT_EQ(nothing, std::nullopt) << "nothing waits: nothing to say";
}

}  // namespace
}  // namespace qn
