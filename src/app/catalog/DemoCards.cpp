/*
 * Supplies the fixed cards of example prompts, each tied to a server by its display name. The
 * names match six of the seven catalog entries letter for letter; Open-Meteo has no card, so code
 * that looks a card up by name has to cope with finding none. Renaming a server in the catalog, or
 * in the record the Google Workspace setup installs, means renaming it here as well, or the two no
 * longer match. all() is the only way in: it builds the list on the first call and returns the
 * same one afterwards.
 */
#include "app/catalog/DemoCards.h"

namespace qn {

// A table of data, long on purpose: one entry per demo card, whose body is stored
// byte for byte as it stands here (no final line break).
const QList<DemoCard>& DemoCard::all() {
    // Each card gives server name, title and body by position. A body is a raw string that ends
    // only at the closing parenthesis followed by QN and a quote, so the prompts can hold quotes,
    // parentheses and backslashes without escapes. In exchange, everything between the delimiters
    // is card text: indenting a line, wrapping it or putting a code comment there would show up in
    // the card. The words in square brackets are part of the text too, and nothing here fills them
    // in. Bodies contain emoji and rules directly, so the source must be saved and compiled as
    // UTF-8 for fromUtf8() to read them.
    static const QList<DemoCard> cards = {
        {QStringLiteral("Google Workspace"), QString::fromUtf8("\U0001F537 Google Workspace \u2014 Try These"),
         QString::fromUtf8(R"QN(Steal these. They work right now.

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌

## 📬 Gmail
- "Summarise my last 10 unread emails in bullet points"
- "Which emails need a reply today?"
- "Find emails from [person] about [topic] from this month"
- "Draft a reply to the most recent email from [name] — keep it short"
- "Are there any calendar invites I haven't responded to?"

## 📁 Google Drive
- "What files did I edit this week?"
- "Find anything related to [project name]"
- "Summarise the doc called [file name]"
- "What did I last work on before today?"

## 📅 Google Calendar
- "What's on my calendar today?"
- "Do I have any back-to-back meetings this week?"
- "When am I free for a 1-hour block tomorrow afternoon?"
- "Create a 30-minute catch-up with [person] next Tuesday at 2pm"

## ⚡ Cross-service power moves
- "Find the Drive doc mentioned in my last email from [person] and summarise it"
- "I have a deadline in an email with subject [X] — add it to my calendar"
- "What meetings do I have today and are there any prep docs in Drive?"

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
→ Try next: "What needs my attention today across email and calendar?")QN")},
        {QStringLiteral("GitHub"), QString::fromUtf8("\U0001F419 GitHub \u2014 Try These"),
         QString::fromUtf8(R"QN(Steal these. They work right now.

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌

## 🐙 Repos & Code
- "What are the open issues in [repo]?"
- "Find PRs mentioning [feature name]"
- "Show me recent commits to [repo]"
- "What files changed in the last PR on [repo]?"
- "Search code in [org/repo] for [function name]"

## 🐛 Bugs & Issues
- "Summarise all open bugs in [repo] by priority"
- "Which issues have been open the longest in [repo]?"
- "Create an issue in [repo] — title: [X], body: [Y]"
- "Find all issues labelled 'help wanted' in [repo]"

## 🔀 Pull Requests
- "Show me open PRs that haven't been reviewed yet in [repo]"
- "What's the status of PR #[number] in [repo]?"
- "Which PRs are blocking the next release of [repo]?"

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
→ Try next: "What are the top open issues in [my-org/my-repo] and who's assigned?")QN")},
        {QStringLiteral("Filesystem"), QString::fromUtf8("\U0001F4C1 Filesystem \u2014 Try These"),
         QString::fromUtf8(R"QN(Steal these. They work right now.

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌

## 📂 Browse & Search
- "What files are in ~/Documents?"
- "Find all .md files in my notes folder"
- "Show me files modified in the last week in ~/Downloads"
- "What's in the file [path]?"

## ✏️ Read & Summarise
- "Summarise this document: [path]"
- "Extract the key decisions from [meeting notes file]"
- "What are the TODO items in [file]?"

## 📝 Create & Edit
- "Create a new file at [path] with content: [X]"
- "Append this note to ~/notes/today.md: [text]"
- "Update the README at [path] to include: [section]"

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
→ Try next: "What files did I work on most recently in ~/Documents?")QN")},
        {QStringLiteral("Brave Search"), QString::fromUtf8("\U0001F981 Brave Search \u2014 Try These"),
         QString::fromUtf8(R"QN(Steal these. They work right now.

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌

## 🔍 Research
- "Search the web for recent news about [topic]"
- "Find the latest research on [subject]"
- "What are people saying about [product] online?"
- "Find me a good tutorial for [technology]"

## 📰 News & Trends
- "What's in the news today about [industry]?"
- "Search for recent funding announcements in [space]"
- "Find competitor pricing pages for [company]"

## 🛠️ How-to
- "Search for the best way to [task] in [language/tool]"
- "Find documentation for [library] version [X]"
- "Look up common errors for [error message]"

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
→ Try next: "Search for the latest news about AI agents and summarise it")QN")},
        {QStringLiteral("Slack"), QString::fromUtf8("\U0001F4AC Slack \u2014 Try These"),
         QString::fromUtf8(R"QN(Steal these. They work right now.

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌

## 💬 Reading Channels
- "What did people discuss in #[channel] today?"
- "Summarise the last 20 messages in #general"
- "What decisions were made in #engineering this week?"
- "Find messages mentioning [topic] in #[channel]"

## 🔍 Search
- "Search Slack for messages about [project name]"
- "Find messages from [person] about [topic]"
- "What threads have I been mentioned in recently?"

## 📤 Post
- "Post a message to #[channel]: [text]"
- "Reply to the thread in #[channel] that mentions [topic]"

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
→ Try next: "What's the latest discussion in #general and are there any open questions?")QN")},
        {QStringLiteral("PostgreSQL"), QString::fromUtf8("\U0001F418 PostgreSQL \u2014 Try These"),
         QString::fromUtf8(R"QN(Steal these. They work right now.

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌

## 🔍 Explore
- "What tables are in the database?"
- "Show me the schema for the [table] table"
- "What are the most recent 10 rows in [table]?"
- "How many records are in each table?"

## 📊 Query & Analyse
- "How many users signed up this week?"
- "Show me the top 10 [items] by [metric]"
- "Find any [orders] that are still pending after 7 days"
- "What's the average [metric] grouped by [field]?"

## 🛠️ Debug
- "Are there any NULL values in the [column] field?"
- "Find duplicate emails in the users table"
- "Show me rows in [table] where [condition]"

╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌
→ Try next: "What are the top 10 rows in [my main table] ordered by created_at?")QN")},
    };
    // Every call returns this same const list. The initialisation of a local static is
    // thread-safe, so the first call may come from any thread, and the conversion of the texts to
    // QString happens just that once. A caller that wants to change a card works on a copy: Qt
    // lists and strings share their data until one side is modified, so copying is cheap and
    // leaves the list here as it was.
    return cards;
}

}  // namespace qn
