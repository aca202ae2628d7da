#pragma once

#include "core/TestSeams.h"

namespace qn::ui {

// The lengths of the shell's timed behaviour, in milliseconds. Tests shorten them
// instead of sleeping (a build with the seams); the program never changes them.
struct Timings {
    int toastMs = 3000;     // how long one toast text stays
    int animationMs = 200;  // toast entrance and exit
    int captionTickMs = 500;  // the streaming caption's redraw
    int cursorFadeMs = 500;   // one fade of the streaming cursor
    int focusRingMs = 150;    // the dialog pane's border following the input focus
    int playbackPollMs = 200;   // an audio row's check whether its recording still plays
    int copiedResetMs = 1500;   // the ANSI panel's "Copied!" label
    int revealMs = 150;         // a translation row opening and closing its text
    int expandMs = 200;         // an imported document or web page showing all of its text
    int statusClearMs = 3000;  // a spell editor's green status line
    int recordingTickMs = 1000;  // one second of the recording window's and indicator's count
    int pulseMs = 1000;          // one pulse of the recording dot; 0 holds it still
    int savedMarkMs = 2000;   // the settings' "Saved" mark
    int listChangeMs = 150;   // the server list's "Saved" mark fading and its rows coming and going
    int pastingNoticeMs = 400;  // a paste still being read from another program says it is on its way
    int refusedPasteMs = 1000;  // a Return this soon after a paste into the prompt was refused was
                                // typed before the toast saying so could be read
};

QN_SEAM(Timings) timings();

}  // namespace qn::ui
