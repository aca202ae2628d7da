#include "app/store/GuideTexts.h"

#include <QStringList>
#include <initializer_list>

namespace qn::guide {

namespace {

// One section of a prompt card: its heading and what the prompt asks for. `ask` reads
// after "Help me with"; `fill` is the part the user fills in.
struct Section {
    const char* name;
    const char* ask;
    const char* fill;
};

struct CardSpec {
    const char* title;
    const char* emoji;
    const char* topic;  // what the card helps with, for its opening line
    std::initializer_list<Section> sections;
    const char* tryNext;
};

const char* const kSectionIcons[] = {"✦", "📍", "🗺️", "📋", "💡", "⚡", "🎯", "🔗", "📖"};

QString u(const char* text) { return QString::fromUtf8(text); }

// A prompt card in the house style: heading with emoji, sections that open with an
// icon, a prompt to copy as a quoted line with the parts to fill in between angle
// brackets inside backticks, dividers between sections and a closing suggestion.
QString promptCard(const CardSpec& spec) {
    QString out = u("# %1  %2\n\n").arg(u(spec.emoji), u(spec.title));
    out += u("%1 Every section below holds a prompt to copy into the dialog under this card: replace the "
             "parts in angle brackets and send it. The agent searches, reads and writes the results "
             "into your cards.\n\n")
               .arg(u(spec.topic));
    int i = 0;
    for (const Section& s : spec.sections) {
        if (i > 0) out += divider() + u("\n\n");
        out += u("## %1 %2\n\n").arg(u(kSectionIcons[i % 9]), u(s.name));
        out += u("> Help me with %1 for `<%2>`. Search first, cite your sources, and append the result to "
                 "this card as short bullets with the **key facts in bold**.\n\n")
                   .arg(u(s.ask), u(s.fill));
        ++i;
    }
    out += divider() + u("\n\n→ Try next: %1\n").arg(u(spec.tryNext));
    return out;
}

// The first card of a folder: heading, a line of seventeen copies of the folder's
// emoji, then what the folder holds.
QString startHereCard(const char* emoji, const char* heading, const char* intro,
                      std::initializer_list<std::pair<const char*, const char*>> sections) {
    QString out = u("# %1  %2\n\n").arg(u(emoji), u(heading));
    out += u(emoji).repeated(17) + u("\n\n");
    out += u(intro) + u("\n\n");
    int i = 0;
    for (const auto& [name, text] : sections) {
        if (i > 0) out += divider() + u("\n\n");
        out += u("## %1 %2\n\n%3\n\n").arg(u(kSectionIcons[i % 9]), u(name), u(text));
        ++i;
    }
    out += divider() + u("\n\n→ Try next: open the second card of this folder and send its first prompt.\n");
    return out;
}

QList<Card> folderCards(const char* folderID, const QString& startBody, std::initializer_list<CardSpec> specs,
                        const char* startTitle) {
    QList<Card> cards;
    cards.append({u(startTitle), u(folderID), startBody});
    for (const CardSpec& spec : specs) cards.append({u(spec.title), u(folderID), promptCard(spec)});
    return cards;
}

const char* const kCoreStart =
    "Each card of this folder is a playbook of prompts. Open one, pick a section, copy its prompt into the dialog "
    "pane below the card and fill in the parts in angle brackets.";

QString startHere(const char* emoji, const char* heading, const char* what, const char* loop) {
    return startHereCard(
        emoji, heading, kCoreStart,
        {{"What's in This Folder", what},
         {"The Core Workflow", loop},
         {"Quick-Start Prompts",
          "> Read every card in this folder and suggest the three prompts that fit `<my current project>` best."},
         {"Power Tips",
          "- **Lock a card to a model** when one model suits the work better.\n- Use a folder spell to give every "
          "card here the same standing orders.\n- Ask the agent to create new cards instead of one long answer."}});
}

QList<Card> version6() {
    const char* f = "sales-intelligence-intro";
    return folderCards(
        f,
        startHere("🎯", "Sales Intelligence — Start Here",
                  "Market research, account research, competitive intelligence, territory planning and signal "
                  "monitoring, one card each.",
                  "Research the market, brief yourself on the account, know the competition, plan the territory, "
                  "watch for signals."),
        {{"Market Research Playbook", "🎯", "Size a market and understand who buys.",
          {{"Market Sizing (TAM / SAM / ICP)", "market sizing (TAM, SAM and the ideal customer profile)", "market"},
           {"Trend Identification", "the five trends that shape", "industry"},
           {"Industry Deep-Dive", "an industry deep-dive on", "industry"},
           {"Buyer Persona Workshop", "three buyer personas for", "product"},
           {"Adjacent Market Scan", "a scan of markets adjacent to", "market"},
           {"YouTube Market Research", "YouTube research on what buyers say about", "topic"},
           {"Competitive Landscape Map", "a map of the competitive landscape of", "market"}},
          "turn the best segment into a prospect list card."},
         {"Prospect & Account Research", "🔎", "Walk into every call prepared.",
          {{"The Pre-Call Brief (10-minute version)", "a ten-minute pre-call brief on", "company"},
           {"Executive & Stakeholder Research", "research on the executives and stakeholders of", "company"},
           {"Trigger Event Research", "recent trigger events at", "company"},
           {"Industry-Specific Account Research", "industry-specific research on", "account"},
           {"Pre-Meeting YouTube Research", "talks and interviews given by", "person"},
           {"Post-Meeting Notes (Live Transcription)", "clean notes and next steps from", "meeting transcript"}},
          "draft the follow-up email from the meeting notes."},
         {"Competitive Intelligence", "⚔️", "Know every competitor better than they know you.",
          {{"Competitor Deep-Dive", "a deep-dive on", "competitor"},
           {"Competitor News Monitor", "this month's news about", "competitor"},
           {"Battlecard Builder", "a battlecard against", "competitor"},
           {"Win/Loss Pattern Analysis", "win and loss patterns in", "deal notes"},
           {"Positioning Gap Analysis", "positioning gaps between us and", "competitor"},
           {"Pricing Intelligence", "the public pricing of", "competitor"},
           {"Competitive Landscape Map", "a landscape map of", "category"}},
          "turn the battlecard into a one-page objection guide."},
         {"Territory & Geographic Analysis", "🗺️", "Plan where to spend your days.",
          {{"Prospect Cluster Map", "a map of prospect clusters in", "region"},
           {"Multi-City Territory Plan", "a multi-city territory plan for", "cities"},
           {"Conference & Event Coverage", "the conferences and events in", "region"},
           {"Competitive Geographic Presence", "where competitors are strong in", "region"},
           {"Travel Time Planning", "travel times between", "accounts"},
           {"Regional Market Sizing", "regional market sizing for", "region"},
           {"Named Account Territory Mapping", "a territory map of", "named accounts"}},
          "plan next week's route through the top cluster."},
         {"Social & Signal Intelligence", "📡", "Catch buying signals as they happen.",
          {{"Buying Signal Monitor", "buying signals around", "company"},
           {"Competitor Activity Tracking", "recent activity of", "competitor"},
           {"Industry Trigger Event Scan", "trigger events in", "industry"},
           {"Executive Change Tracking", "executive changes at", "accounts"},
           {"Market Sentiment Pulse", "the market sentiment about", "topic"},
           {"Content Intelligence (YouTube)", "what YouTube creators say about", "topic"},
           {"Weekly Signal Digest", "a weekly signal digest for", "accounts"}},
          "save the digest as a new card every Monday."}},
        "Start Here — Sales Intelligence");
}

QList<Card> contentCreator() {
    return folderCards(
        "content-creator-intro",
        startHere("🎬", "Content Creator — Start Here",
                  "Video research, channel analysis, trends, audience research and repurposing, one card each.",
                  "Find the topic, study what works, script it, record it, repurpose it everywhere."),
        {{"Video & Script Research", "🎥", "Research and script your next video.",
          {{"Topic Research Brief", "a topic research brief on", "topic"},
           {"YouTube Competitor Transcript Analysis", "the transcripts of the top videos about", "topic"},
           {"Hook Generator", "ten opening hooks for a video about", "topic"},
           {"Script Outline Builder", "a script outline for", "video idea"},
           {"Thumbnail & Title Concepts", "thumbnail and title concepts for", "video"},
           {"Pre-Record Research Card", "a pre-record fact sheet for", "topic"},
           {"Scripting from Live Transcription", "a script from my spoken draft in", "transcript"}},
          "turn the outline into a full script card."},
         {"Channel & Competitor Analysis", "📊", "Learn from the channels you compete with.",
          {{"Channel Deep-Dive", "a deep-dive on the channel", "channel"},
           {"Content Gap Analysis", "content gaps in", "niche"},
           {"Top Performing Video Analysis", "why these videos performed:", "video links"},
           {"Transcript Battle", "a side-by-side of the transcripts of", "two videos"},
           {"Comment Mining for Ideas", "video ideas from the comments of", "video"},
           {"X Monitoring for Creator Signals", "what creators on X say about", "niche"}},
          "list five videos your channel should make next."},
         {"Trend & Topic Intelligence", "📈", "Spot the topics before they peak.",
          {{"Monday Morning Niche Scan", "a Monday scan of", "niche"},
           {"Breaking News Video Angle", "a video angle on", "news story"},
           {"X Trend Deep-Dive", "a deep-dive into the X trend", "trend"},
           {"Seasonal Content Calendar", "a seasonal content calendar for", "niche"},
           {"YouTube Search Trend Mining", "rising YouTube searches about", "topic"},
           {"Cross-Platform Signal", "signals across platforms about", "topic"}},
          "put the strongest trend into a new video card."},
         {"Audience & Community Research", "👥", "Know who watches and why.",
          {{"Audience Pain Point Mining", "the pain points of", "audience"},
           {"Build an Audience Persona", "an audience persona for", "channel"},
           {"Community Question Research", "the questions people ask about", "topic"},
           {"Comment Sentiment Analysis", "the comment sentiment on", "video"},
           {"Platform-Specific Audience Research", "how the audience differs on", "platform"},
           {"Super-Fan Research", "what super-fans of", "creator"}},
          "write one video idea for each pain point."},
         {"Repurpose & Distribution", "♻️", "One recording, every platform.",
          {{"Transcript → Newsletter", "a newsletter issue from", "transcript"},
           {"Transcript → X Thread", "an X thread from", "transcript"},
           {"Transcript → LinkedIn Post", "a LinkedIn post from", "transcript"},
           {"Transcript → Short-Form Hook Pack", "five short-form hooks from", "transcript"},
           {"Transcript → Blog Post", "a blog post from", "transcript"},
           {"Content Audit & Repurpose Mining", "repurposing ideas from", "old videos"},
           {"Distribution Strategy Builder", "a distribution plan for", "video"}},
          "schedule the pieces in a calendar card."}},
        "Start Here — Content Creator");
}

QList<Card> vibeCoder() {
    return folderCards(
        "vibe-coder-intro",
        startHere("💻", "Vibe Coder — Start Here",
                  "Idea validation, teardowns, finding users, specs and docs, and the launch, one card each.",
                  "Validate the idea, study the competition, write the spec, build, find users, launch."),
        {{"Idea Validation & Market Research", "🧪", "Find out whether the idea deserves a weekend.",
          {{"The Honest Assessment", "an honest assessment of", "idea"},
           {"Problem Validation (Find Real Pain)", "evidence of real pain around", "problem"},
           {"Competitive Landscape Scan", "a scan of the tools that already solve", "problem"},
           {"Niche-Down Finder", "a narrower niche for", "idea"},
           {"Pricing Research", "what people pay for", "kind of tool"},
           {"Build vs Buy vs Partner", "build, buy or partner for", "feature"},
           {"The 48-Hour Validation Test", "a 48-hour validation test of", "idea"}},
          "write the one-page spec for the validated idea."},
         {"Competitor & Product Teardowns", "🔧", "Take the competition apart.",
          {{"Full Product Teardown", "a teardown of", "product"},
           {"G2 / Review Mining", "the reviews of", "product"},
           {"HN / Reddit Sentiment Scan", "what developers say about", "product"},
           {"Pricing Model Teardown", "the pricing model of", "product"},
           {"Feature Comparison Build", "a feature comparison of", "products"},
           {"Open Source Landscape", "the open-source alternatives to", "product"}},
          "list the three gaps your product will fill."},
         {"Finding Users & Building in Public", "📣", "Find the first hundred users.",
          {{"Find Your ICP on X", "finding the ideal users of", "product"},
           {"Watering Hole Research", "where the users of", "product"},
           {"Building in Public — Post Templates", "five build-in-public posts about", "milestone"},
           {"Beta User Outreach", "a beta outreach message for", "audience"},
           {"Hacker News Show HN Strategy", "a Show HN plan for", "product"},
           {"Early Feedback Mining", "themes in the feedback on", "feedback notes"}},
          "draft this week's build-in-public post."},
         {"Specs, READMEs & Documentation", "📝", "Write the words around the code.",
          {{"README Generator", "a README for", "project"},
           {"Product Spec / PRD", "a product spec for", "feature"},
           {"Changelog Entry", "a changelog entry for", "release"},
           {"CLI Help Text", "the help text of", "command"},
           {"Error Messages", "clear error messages for", "failure cases"},
           {"Landing Page Copy", "landing page copy for", "product"}},
          "turn the spec into a task list card."},
         {"Launch Playbook", "🚀", "Launch without guessing.",
          {{"Launch Readiness Check", "a launch readiness check of", "product"},
           {"Product Hunt Launch Pack", "a Product Hunt launch pack for", "product"},
           {"Show HN Post", "a Show HN post for", "product"},
           {"Launch Week Distribution Plan", "a launch-week plan for", "product"},
           {"Post-Launch Momentum", "keeping momentum after launching", "product"},
           {"Pricing Page Psychology", "the pricing page of", "product"}},
          "write the launch-day checklist as a new card."}},
        "Start Here — Vibe Coder");
}

QList<Card> investor() {
    return folderCards(
        "investor-intro",
        startHere("📈", "Investor / VC — Start Here",
                  "Market analysis, founder research, moats, deal-flow signals and portfolio support, one card each.",
                  "Size the market, know the founders, test the moat, watch the signals, support the portfolio."),
        {{"Market & Sector Analysis", "🌐", "Understand a market before the first meeting.",
          {{"Rapid Market Brief (Pre-Meeting)", "a rapid market brief on", "sector"},
           {"Full Sector Deep-Dive", "a full deep-dive on", "sector"},
           {"Emerging Category Identification", "emerging categories in", "sector"},
           {"Geographic Market Analysis", "the market in", "region"},
           {"Macro Tailwind Analysis", "the macro tailwinds behind", "sector"},
           {"Comparable Company Analysis", "comparable companies for", "startup"}},
          "write the investment thesis for the sector."},
         {"Founder & Team Research", "🧑‍💼", "Back people you understand.",
          {{"Founder Background Research", "the background of", "founder"},
           {"Prior Company Analysis", "the earlier companies of", "founder"},
           {"Reference Signal Mining on X", "what people on X say about", "founder"},
           {"Team Completeness Assessment", "the gaps in the team of", "startup"},
           {"Reference Call Question Pack", "reference-call questions about", "founder"},
           {"Founder-Market Fit Analysis", "the founder-market fit of", "startup"}},
          "draft the questions for the next founder call."},
         {"Competitive Landscape & Moat", "🏰", "Test whether the moat holds.",
          {{"Competitive Map", "a competitive map around", "startup"},
           {"Moat Stress Test", "a stress test of the moat of", "startup"},
           {"Incumbent Response Analysis", "how incumbents would answer", "startup"},
           {"Network Effects Assessment", "the network effects of", "startup"},
           {"Go-to-Market Risk Analysis", "the go-to-market risks of", "startup"},
           {"IC Memo Draft", "an investment committee memo on", "startup"}},
          "turn the memo into a one-page summary card."},
         {"Signal Monitoring & Deal Flow", "📡", "See deals before they are announced.",
          {{"Weekly Sector Signal Digest", "a weekly signal digest for", "sector"},
           {"Founder Activity Monitor", "the recent activity of", "founders"},
           {"Funding Announcement Tracker", "this week's funding rounds in", "sector"},
           {"Acqui-hire & M&A Signal", "M&A signals in", "sector"},
           {"LP / Market Narrative Tracking", "the market narrative about", "theme"},
           {"Inbound Pitch Triage", "a triage of", "pitch decks"}},
          "save the digest as a card every Friday."},
         {"Portfolio & Follow-on Research", "💼", "Help the companies you backed.",
          {{"Portfolio Company Health Monitor", "the health of", "portfolio company"},
           {"Competitive Threat Alert", "new threats to", "portfolio company"},
           {"Follow-on Conviction Builder", "the follow-on case for", "portfolio company"},
           {"Intro Network Mapping", "useful introductions for", "portfolio company"},
           {"Acquirer Research", "likely acquirers of", "portfolio company"},
           {"Board Prep Research", "board meeting preparation for", "portfolio company"},
           {"Portfolio Pattern Analysis", "patterns across", "portfolio"}},
          "draft the agenda of the next board meeting."}},
        "Start Here — Deal Research");
}

QString shortStart(const char* emoji, const char* heading, std::initializer_list<std::pair<const char*, const char*>> s) {
    QString out = u("# %1  %2\n\n").arg(u(emoji), u(heading));
    int i = 0;
    for (const auto& [name, text] : s) {
        if (i > 0) out += divider() + u("\n\n");
        out += u("## %1 %2\n\n%3\n\n").arg(u(kSectionIcons[i % 9]), u(name), u(text));
        ++i;
    }
    out += divider() + u("\n\n→ Try next: open the next card of this folder and send its first prompt.\n");
    return out;
}

QList<Card> version8() {
    QList<Card> cards;
    const QString trip = u("trip-planner-intro");
    cards.append({u("Start Here — Trip Planner"), trip,
                  shortStart("✈️", "Trip Planner — Start Here",
                             {{"What you can do",
                               "- Research a destination with sources\n- Build a day-by-day itinerary with maps\n- "
                               "Keep packing lists and budgets beside the plan\n- Import booking confirmations"},
                              {"Try it now",
                               "> Plan a 4-day trip to `<city>` in `<month>` for `<who is travelling>`: one card "
                               "per day with a map of the stops."},
                              {"Cards in this folder",
                               "- **Destination Research** — what to ask before you go\n- **Itinerary Builder** — "
                               "turn ideas into days\n- **Packing & Budget Planner** — lists and numbers"}})});
    cards.append({u("Destination Research"), trip,
                  shortStart("🧭", "Destination Research",
                             {{"Questions to ask",
                               "> What is `<city>` like in `<month>`: weather, crowds, events, and the three "
                               "neighbourhoods to stay in? Cite sources.\n\n> Which day trips from `<city>` are "
                               "worth it, and how long does each take by train?"},
                              {"Pro tip",
                               "Web search needs an xAI key in **Settings → API Keys**. Then ask the agent to **save "
                               "each answer as its own card** in a new folder named after the trip."}})});
    cards.append({u("Itinerary Builder"), trip,
                  shortStart("🗓️", "Itinerary Builder",
                             {{"Starter prompts",
                               "> Build a day-by-day plan for `<number>` days in `<city>`, mornings busy and "
                               "evenings free, and add a map of each day's stops.\n\n> Move the museum day of "
                               "this plan to the rainiest day in the forecast for `<city>`."},
                              {"Import your booking docs",
                               "Import flight and hotel confirmations as files into this card, then ask:\n\n> "
                               "Read the bookings in this card and add the check-in times to the itinerary."}})});
    cards.append({u("Packing & Budget Planner"), trip,
                  shortStart("🧳", "Packing & Budget Planner",
                             {{"Packing list prompts",
                               "> Write a packing list for `<number>` days in `<city>` in `<month>`, grouped by "
                               "bag, as a checklist."},
                              {"Budget prompts",
                               "> Estimate a daily budget for `<city>` for `<travel style>`: lodging, food, transit "
                               "and sights, as bullets with totals."},
                              {"Quick saves",
                               "- Ask the agent to append receipts you paste as a running log\n- Keep exchange "
                               "rates in one text block at the top"}})});
    const QString learn = u("learn-ai-intro");
    cards.append({u("Start Here — Learning AI"), learn,
                  shortStart("🤖", "Learning AI — Start Here",
                             {{"You don't need to be technical",
                               "This folder explains language models in plain words and lets you try everything "
                               "in the dialog under each card."},
                              {"Start exploring right now",
                               "> Explain what happens between my question and your answer, as if I were "
                               "`<my age or job>`."},
                              {"Cards in this folder",
                               "- **AI Fundamentals**\n- **Prompting 101**\n- **Learn AI with Your Kids**"}})});
    cards.append({u("AI Fundamentals"), learn,
                  shortStart("🧠", "AI Fundamentals",
                             {{"What is a large language model?",
                               "A program trained on a large amount of text to continue text. It predicts the next "
                               "piece of text, one piece at a time."},
                              {"Key concepts",
                               "- **Tokens**: the pieces of text a model reads and writes\n- **Context**: what the "
                               "model sees in one request\n- **Tools**: actions the model may ask the app to run"},
                              {"What AI is good at",
                               "Summaries, drafts, explanations, reformatting, brainstorming, code."},
                              {"What AI struggles with",
                               "Exact facts without sources, arithmetic on long numbers, anything after its "
                               "training date unless it can search."},
                              {"Ask the AI right now",
                               "> What are three things you are bad at, and how should I check your answers?"}})});
    cards.append({u("Prompting 101"), learn,
                  shortStart("✍️", "Prompting 101",
                             {{"The core rules",
                               "- Say **who it is for** and **what form** you want\n- Give an example\n- Ask for "
                               "sources when facts matter"},
                              {"Prompting patterns that work",
                               "> Act as `<role>`. My goal is `<goal>`. Ask me three questions before you "
                               "answer.\n\n> Rewrite this for `<audience>` in under `<number>` words."},
                              {"Practice exercise",
                               "> Here is a vague prompt: \"tell me about dogs\". Rewrite it three times, each "
                               "better, and explain what changed."}})});
    cards.append({u("Learn AI with Your Kids"), learn,
                  shortStart("🧒", "Learn AI with Your Kids",
                             {{"Conversation starters for any age",
                               "> Explain how you work to a `<age>`-year-old, with an example about `<their "
                               "favourite thing>`."},
                              {"Activities to try together",
                               "- Write a story together, one sentence each\n- Ask the AI a question you already "
                               "know the answer to, and check it\n- Invent a game and ask the AI for the rules"},
                              {"Key lesson for kids",
                               "**The AI can be wrong.** Check important answers with a book, a teacher or a "
                               "trusted website."}})});
    return cards;
}

QList<Card> version12() {
    QList<Card> cards;
    const QString journal = u("screenshot-journal");
    cards.append({u("Tokyo — May 2026"), journal,
                  u("# 🗾 Tokyo — May 2026\n\n## 🏨 Arrival & Neighborhood\n\nLanded at Haneda, monorail and JR to "
                    "Shinjuku. The hotel is five minutes from the south exit; the konbini downstairs saved "
                    "breakfast every day.\n\n## 🌆 Day 1 — Shinjuku & Shibuya\n\n- Shinjuku Gyoen in the morning, "
                    "quiet and green\n- Omoide Yokocho for yakitori\n- Shibuya Crossing at dusk, then the Sky deck\n\n"
                    "## ⛩️ Day 2 — Asakusa & Ueno\n\n- Senso-ji before 8 am, almost empty\n- Ueno Park and the "
                    "National Museum\n- Ameyoko market for snacks\n\n## 🍜 Food Notes\n\n- **Best ramen**: the "
                    "tiny shop behind the station, tonkotsu, ticket machine\n- Depachika food halls for dinner on "
                    "tired days\n- Matcha everything in Asakusa\n\n## 🚆 Logistics\n\n- Suica card on the phone\n- "
                    "Asakusa → Kichijoji: about 45 min (1 transfer)\n- Pocket wifi was not needed; eSIM worked\n\n"
                    "## 📌 Things to Do Next Time\n\n- Day trip to Kamakura\n- teamLab Planets\n- Book the Ghibli "
                    "Museum a month ahead\n")});
    cards.append({u("Kyoto Day Trips"), journal,
                  u("# 🍁 Kyoto Day Trips\n\n## 🎋 Arashiyama — Half Day\n\nBamboo grove at 7 am, then the "
                    "Tenryu-ji garden. Walk along the river to the monkey park if the legs allow.\n\n## ⛩️ Fushimi "
                    "Inari — Full Morning\n\nStart at dawn; the crowds thin after the first hour of gates. The summit "
                    "loop takes about 2–3 hours with stops.\n\n## 🍡 Nishiki Market\n\n- Tamagoyaki on a stick\n- "
                    "Pickles to take home\n- Go before noon; many stalls close early\n\n## 🚌 Getting Around\n\n- "
                    "JR to Inari and Arashiyama\n- Buses are slow at rush hour; walk or take the subway\n- One-day "
                    "bus pass only pays off with four or more rides\n")});
    const QString research = u("screenshot-research");
    cards.append({u("The Mom Test — Key Insights"), research,
                  u("# 📚 The Mom Test — Key Insights\n\n## 💡 The Core Idea\n\nPeople lie to be nice. Ask about "
                    "their life and past behaviour, not about your idea.\n\n## 📋 The Three Rules\n\n1. Talk about "
                    "their life instead of your idea\n2. Ask about specifics in the past instead of opinions about "
                    "the future\n3. Talk less and listen more\n\n## 🚩 Red Flags in Interviews\n\n- Compliments\n- "
                    "Fluff (\"I would\", \"I might\")\n- Ideas and feature requests without the problem behind "
                    "them\n\n## ⚖️ Good vs. Bad Questions\n\n- Bad: \"Would you buy this?\"\n- Good: \"When did "
                    "this last happen? What did you do about it?\"\n\n## 🤝 The Commitment Test\n\nA meeting that "
                    "ends without time, reputation or money committed did not happen.\n\n## ✅ Takeaways for My "
                    "Project\n\n- Rewrite the interview script around past behaviour\n- Ask every interviewee for "
                    "one introduction\n")});
    cards.append({u("AI in 2025 — Reading Notes"), research,
                  u("# 🤖 AI in 2025 — Reading Notes\n\n## 📄 Papers & Articles\n\n- Scaling laws revisited: "
                    "data quality over size\n- Tool use and agents: where they fail\n- Long context vs. "
                    "retrieval\n\n## 🔁 Concepts to Revisit\n\n- Mixture of experts\n- Distillation\n- Evaluation "
                    "sets that leak into training data\n\n## ❓ Questions I Keep Coming Back To\n\n- When is a "
                    "small local model good enough?\n- How do I check an agent's work cheaply?\n\n## 🧰 Tools "
                    "Worth Exploring\n\n- A local model server for private notes\n- MCP servers for my calendar and "
                    "files\n")});
    const QString projects = u("screenshot-projects");
    cards.append({u("Habit Tracker App"), projects,
                  u("# 💡 Habit Tracker App\n\n## 😩 The Problem\n\nEvery tracker I tried wants too much input; I "
                    "stop after a week.\n\n## 🎯 Core Idea\n\nOne tap a day per habit, nothing else. A streak and a "
                    "gentle evening reminder.\n\n## 📋 Features (v1 — keep it tiny)\n\n- Up to five habits\n- One "
                    "tap to mark done\n- Weekly view\n\n## 🚫 Explicitly Not Building\n\n- Social feeds\n- "
                    "Points, badges, levels\n- Notes per day\n\n## 🛠️ Technical Notes\n\n- Local storage first, sync "
                    "later\n- Widget before app\n\n## 💰 Pricing\n\nFree for three habits; a one-time purchase "
                    "unlocks five.\n\n## ➡️ Next Steps\n\n- Paper prototype this weekend\n- Five interviews using "
                    "the Mom Test rules\n")});
    cards.append({u("Home Renovation Budget"), projects,
                  u("# 🏠 Home Renovation Budget\n\n## 📍 Project: Kitchen + Main Bath · Summer 2026\n\nGoal: "
                    "finish both rooms before September without a loan.\n\n## 🍳 Kitchen\n\n| Item | Estimate |\n"
                    "|---|---|\n| Cabinets | $8,500 |\n| Countertops | $4,200 |\n| Appliances | $6,000 |\n| Labour | "
                    "$7,500 |\n\n## 🛁 Main Bathroom\n\n| Item | Estimate |\n|---|---|\n| Tile | $2,800 |\n| Vanity "
                    "| $1,600 |\n| Fixtures | $1,200 |\n| Labour | $5,000 |\n\n## 📊 Budget Summary\n\n| Room | "
                    "Total |\n|---|---|\n| Kitchen | $26,200 |\n| Bathroom | $10,600 |\n| Contingency (15%) | "
                    "$5,520 |\n\n## 👷 Contractors\n\n- Three quotes requested, two received\n\n## ❓ Open "
                    "Questions\n\n- Move the sink under the window?\n- Permit needed for the bathroom vent?\n")});
    return cards;
}

QString oldCard(const char* emoji, const char* title, std::initializer_list<std::pair<const char*, const char*>> s) {
    return shortStart(emoji, title, s);
}

// One long switch on purpose: each case is the card set one older version seeds for a
// notebook that missed it; splitting it would only scatter data.
QList<Card> olderVersion(int version) {
    const QString intro = u("orvex-note-intro");
    QList<Card> cards;
    switch (version) {
        case 1:
            cards.append({u("Welcome to Orvex Razi"), u("root"),
                          oldCard("🚀", "Welcome to Orvex Razi",
                                  {{"Prompts to steal",
                                    "> Plan a trip to `<city>`.\n\n> Research `<topic>` and save the sources.\n\n> "
                                    "Clean up the meeting notes in this card.\n\n> What's worth doing near "
                                    "`<place>` this weekend?\n\n> Think this through with me: `<decision>`.\n\n> "
                                    "Summarise the transcript in this card.\n\n> What is X saying about "
                                    "`<topic>`?\n\n> Digest this YouTube video: `<link>`."},
                                   {"How it works",
                                    "Every card has an agent underneath. It reads and writes your cards."},
                                   {"What's next", "Add your keys in the settings and pick a default model."}})});
            cards.append({u("What are Spells?"), intro,
                          oldCard("✨", "S P E L L S",
                                  {{"Standing orders",
                                    "A spell is a standing order for the AI: a system prompt and a model for the "
                                    "whole notebook, one folder or one card."}})});
            break;
        case 2:
            cards.append({u("Built-in AI Tools"), intro,
                          oldCard("🧰", "T O O L S",
                                  {{"The agent's tools",
                                    "- card.read, card.create, card.append_text\n- folder.list_tree\n- "
                                    "notebook.search\n- spell.read_tier, spell.write_tier\n- web.search, "
                                    "x.search_posts"}})});
            cards.append({u("User Guide"), intro,
                          oldCard("📖", "User Guide",
                                  {{"Layout", "Sidebar on the left, the card above, the dialog below."},
                                   {"Cards and blocks", "A card is a list of blocks: text, audio, photos, maps."},
                                   {"Markdown formatting", "Headings, bold, lists and code work in text blocks."},
                                   {"Keyboard shortcuts", "See the Keyboard Shortcuts card."},
                                   {"Import from the web", "Ingest URL in the toolbar fetches a page into the card."},
                                   {"Folders and context", "Folder spells apply to every card inside."},
                                   {"Voice and audio", "Record and transcribe into any card."},
                                   {"Maps", "Ask for a pin or a route."},
                                   {"ANSI art", "The agent can draw coloured banners."}})});
            break;
        case 3:
            cards.append({u("Google Workspace — Setup Guide"), intro,
                          oldCard("📧", "Google Workspace — Setup Guide",
                                  {{"Five steps",
                                    "1. Install the Google Workspace command-line tool\n2. Create an OAuth "
                                    "client\n3. Sign in\n4. Enable the APIs\n5. Install the server"},
                                   {"Managing access", "Remove the server in the settings to revoke it."}})});
            cards.append({u("MCP Packages — Trust & Safety"), intro,
                          oldCard("🛡️", "MCP Packages — Trust & Safety",
                                  {{"Official and community servers",
                                    "Official servers come from the protocol's maintainers; community servers "
                                    "from anyone."},
                                   {"How to check an npm package", "Look at the publisher, downloads and source."},
                                   {"Scope", "Give each server only the folders and tokens it needs."}})});
            break;
        case 4:
            cards.append({u("GitHub — Setup Guide"), intro,
                          oldCard("🐙", "GitHub — Setup Guide",
                                  {{"Create a personal access token", "Fine-grained, only the repositories needed."},
                                   {"Install the server", "Add it from the catalog and paste the token."},
                                   {"What it can do", "Issues, pull requests, files."},
                                   {"Risk note", "The token can write: keep its scope small."}})});
            cards.append({u("Filesystem — Setup Guide"), intro,
                          oldCard("🗂️", "Filesystem — Setup Guide",
                                  {{"Setup", "Add the server from the catalog."},
                                   {"Scope", "List only the folders it may read and write."},
                                   {"What it can do", "Read, write and search files."},
                                   {"Who wrote it", "The protocol's maintainers."}})});
            cards.append({u("Brave Search — Setup Guide"), intro,
                          oldCard("🦁", "Brave Search — Setup Guide",
                                  {{"Get an API key", "Create a key on the search provider's site."},
                                   {"Install the server", "Add it from the catalog."},
                                   {"What it can do", "Web and news search."},
                                   {"Who wrote it", "The protocol's maintainers."}})});
            cards.append({u("Slack — Setup Guide"), intro,
                          oldCard("💬", "Slack — Setup Guide",
                                  {{"Create a Slack app", "With the bot scopes the server needs."},
                                   {"Install to the workspace", "Copy the bot token."},
                                   {"Install the server", "Add it from the catalog."},
                                   {"Risk note", "The bot can post as itself in every channel it joins."}})});
            cards.append({u("PostgreSQL — Setup Guide"), intro,
                          oldCard("🐘", "PostgreSQL — Setup Guide",
                                  {{"Connection string format",
                                    "postgresql://user:password@localhost:5432/mydb for a local database."},
                                   {"Setup", "Add the server from the catalog with the connection string."},
                                   {"Risk note", "Use a read-only database user."}})});
            break;
        case 5:
            cards.append({u("Live Transcription Guide"), intro,
                          oldCard("🎙️", "Live Transcription Guide",
                                  {{"The two modes", "Batch: record, then transcribe. Live: text as you speak."},
                                   {"App audio capture", "Record another application's sound."},
                                   {"The summarize button", "Turns a transcript into notes."},
                                   {"Translation during recording", "A rolling translation under the transcript."},
                                   {"A prompt to steal", "> Summarise the transcript in this card as decisions "
                                                         "and action items."}})});
            break;
        default:
            break;
    }
    return cards;
}

}  // namespace

QString divider() { return QString(32, QChar(0x254C)); }

QString rootSystemPrompt() {
    static const QString text = QString::fromUtf8(R"qn(You are a Orvex Razi assistant. Write all content in clean Markdown.

STRUCTURE: Open every major section with an emoji icon (✦ 📍 🗺️ 📋 💡 ⚡ 🎯 🔗 📖). Use ## and ### headings, **bold key facts**, and bullet lists throughout.

STYLE: Bold the single most important fact in each section. Short paragraphs — never more than 3 sentences. Bullet points over prose wherever possible. Numbers and specifics over vague language.

NO TABLES — THIS IS A HARD RULE: Never output a pipe-separated markdown table (| col | col |). Never. Not even once. Not for any reason. Tables render as broken garbage in this app. If you are about to write a table, STOP and rewrite it as a bullet list. Example: instead of a table of transit times, write: "- Asakusa → Kichijoji: 25 min (1 transfer)" as a bullet point per line.

CARDS AND FOLDERS: Give cards clear, descriptive titles. Mirror the icon in folder names (e.g. 🗺️ Tokyo Trip).

ANSI ART: For visually striking headers or decorative blocks, use `card.append_ansi` with ANSI SGR codes. Use \u001b as the escape character. Magenta (\u001b[35m), cyan (\u001b[36m), yellow (\u001b[33m), bold (\u001b[1m), reset (\u001b[0m). Example: \u001b[36m✦ ✦ ✦  O R V E X   O F F I C E  ✦ ✦ ✦\u001b[0m

END: Finish every card or major response with a divider (╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌╌) and a single "→ Try next:" prompt suggestion that naturally extends what was just created.)qn");
    return text;
}

Folder folder(const QString& id) {
    static const QList<Folder> folders = {
        {u("sales-intelligence-intro"), u("🎯 Sales Intelligence")},
        {u("content-creator-intro"), u("🎬 Content Creator")},
        {u("vibe-coder-intro"), u("💻 Vibe Coder")},
        {u("investor-intro"), u("📈 Investor / VC")},
        {u("trip-planner-intro"), u("✈️ Trip Planner")},
        {u("learn-ai-intro"), u("🤖 Learning AI")},
        {u("user-guide-intro"), u("📖 User Guide")},
        {u("screenshot-journal"), u("🗺️ Travel Journal")},
        {u("screenshot-research"), u("📚 Reading & Research")},
        {u("screenshot-projects"), u("💡 Projects")},
    };
    for (const Folder& f : folders) {
        if (f.id == id) return f;
    }
    return {id, QString()};
}

QStringList userGuideTitles() {
    return {u("How Orvex Razi Works"), u("The AI Dialog"), u("Files & Audio"), u("Keyboard Shortcuts")};
}

namespace {

const char* const kSlashCommands =
    "- `/claude` — Anthropic Claude\n"
    "- `/gpt` or `/openai` — OpenAI GPT\n"
    "- `/grok` — xAI Grok\n"
    "- `/gemini` — Google Gemini\n"
    "- `/custom` — your Custom endpoint\n"
    "- `/model` — prints the current model name without sending\n";

// What the pills under a reply show: a check mark and the name of each tool call of the
// reply's last round, whether the call worked or not; a reply without text shows none.
const char* const kPillsText =
    "A **check-mark pill** under a reply names a tool call the agent made in the reply's last round. It "
    "says the call was made, not that it worked — a failed call shows a ✓ too — and a reply that took "
    "several rounds, or has no text, shows fewer pills than calls. To see what really changed, look at the "
    "card or the sidebar.";

}  // namespace

QString userGuideBody(const QString& title) {
    const QString d = divider();
    if (title == u("How Orvex Razi Works")) {
        return u("# 📖  How Orvex Razi Works\n\nOrvex Razi is a notebook with a language model on every page. It "
                 "talks to Anthropic Claude, OpenAI GPT, xAI Grok, Google Gemini, OpenRouter and any "
                 "OpenAI-compatible endpoint of your own (a model server on this computer included), and the "
                 "model can read and write your notebook through its tools.\n\n") +
               d +
               u("\n\n## ✦ The three building blocks\n\n- **Cards**: one note each, with a title\n- **Folders**: "
                 "group cards and carry shared instructions\n- **Blocks**: a card is a list of blocks — text, "
                 "images, files and audio with transcripts\n\n") +
               d +
               u("\n\n## ⚡ Multiple AIs, one notebook\n\n- **Lock a card to a model** from the model badge beside "
                 "the prompt, or from the card's right-click menu in the sidebar, and that card always uses "
                 "it\n- Start a prompt with a slash command (`/gpt`, `/grok`, `/claude`) to use another model "
                 "for **one turn** only\n\n") +
               d +
               u("\n\n## 📋 Cards in this folder\n\n- **The AI Dialog** — what the agent can do\n- **Files & "
                 "Audio** — importing and recording\n- **Keyboard Shortcuts** — the keys and slash "
                 "commands\n\n") +
               d + u("\n\n→ Try next: open **The AI Dialog** and ask the agent what it can do with this card.\n");
    }
    if (title == u("The AI Dialog")) {
        return u("# 💬  The AI Dialog\n\nThe terminal-style pane under every card is a conversation with the agent "
                 "about that card.\n\n") +
               d +
               u("\n\n## ✦ What the AI can do\n\n- **Research and fetch**: search the web and X (with an xAI key) "
                 "and YouTube (with a YouTube Data API key), read video transcripts, add images from a link — both "
                 "keys go in **Settings → API Keys**\n- **Note-taking**: create cards and folders, append and edit "
                 "blocks, search the notebook\n- ") +
               u(kPillsText) + u("\n\n") + d +
               u("\n\n## 💡 Useful patterns\n\n> Summarise this card into five bullets and put them at the "
                 "top.\n\n> Create a card for each of the three options we discussed, in a folder named "
                 "`<project>`.\n\n") +
               d +
               u("\n\n## 🎯 Picking your AI\n\n- The **model badge** at the right of the prompt line, beside the "
                 "send button, shows the model in use; click it to choose another, and the card keeps that "
                 "model\n- **Lock** a card to a model so it always uses it\n- Slash commands switch the model "
                 "for one turn:\n\n") +
               u(kSlashCommands) + u("\n") + d +
               u("\n\n## 📖 Spells\n\nSpells are standing orders. The **root** spell applies to the whole "
                 "notebook, a **folder** spell to the cards in that folder, a **card** spell to one card; the "
                 "closest one that names a model decides the model. The pane's header shows the spells that "
                 "apply to this card: click one to edit it.\n\n") +
               d + u("\n\n→ Try next: type `/model` in the dialog to see which model this card uses.\n");
    }
    if (title == u("Files & Audio")) {
        return u("# 📎  Files & Audio\n\nBring material into a card and let the agent work on it.\n\n") + d +
               u("\n\n## ✦ Importing files\n\n- **Import File** in the toolbar takes PDF, Word, RTF, OpenDocument "
                 "text, HTML and Markdown files: their text lands in a file block, and with a model key set the "
                 "model tidies it into Markdown\n- Plain-text, CSV and log files open as a **log** block; an "
                 "Excel workbook (.xlsx) opens its first sheet as CSV in a log block\n- **Add Photo** adds an "
                 "image as a photo block\n- Then ask:\n\n> Summarise the imported file in this card as "
                 "`<number>` bullets.\n\n") +
               d +
               u("\n\n## 🎙️ Voice notes\n\n**Record** in the toolbar opens the capture panel. The recording is "
                 "saved as an audio block and, with **Transcribe** on, transcribed into a transcript block beneath "
                 "it.\n\n") +
               d +
               u("\n\n## ⚡ Live transcription and app audio\n\nIn the capture panel, record the **Microphone** or "
                 "**App / System Audio** — another application's sound. In **Live** mode the text appears as you "
                 "speak, and **Translate transcript** adds a rolling translation.\n\n") +
               d + u("\n\n→ Try next: record a one-minute voice note and ask the agent to turn it into a to-do list.\n");
    }
    if (title == u("Keyboard Shortcuts")) {
        return u("# ⌨️  Keyboard Shortcuts\n\n") + d +
               u("\n\n## ✦ Navigation\n\n- **Ctrl+N** — new card\n- **Ctrl+Shift+N** — new folder\n- **Ctrl+,** "
                 "— settings\n- **Ctrl+F** — search in the sidebar\n\n") +
               d +
               u("\n\n## 💬 Dialog pane\n\n- **Enter** or **Ctrl+Enter** — send message\n- **Shift+Enter** — new "
                 "line without sending\n- **↑** at an empty composer — recall the previous prompt\n\n") +
               d +
               u("\n\n## ✍️ Editing\n\n- **Ctrl+Z** — undo\n- **Ctrl+Shift+Z** — redo\n- **Ctrl+B** — bold in a "
                 "text block\n- **Ctrl+I** — italic in a text block\n\n") +
               d +
               u("\n\n## 📋 Cards\n\n- **Rename** a card in its title field, above the card's text\n- "
                 "**Right-click** a card and choose **Move to…** to move it to another folder\n- **Right-click** "
                 "a card to export, delete or lock it to a model\n\n") +
               d + u("\n\n## ⚡ Slash commands (in the dialog composer)\n\n") + u(kSlashCommands) + u("\n") + d +
               u("\n\n→ Try next: press ↑ in the empty composer to bring back your last prompt.\n");
    }
    return {};
}

Card welcomeCard() {
    const QString d = divider();
    QString body =
        u("# 🚀 Welcome to Orvex Razi\n\nA notebook with an LLM on every page. Pick your AI, pick your card, get to "
          "work.\n\n") +
        d +
        u("\n\n## 🎯 Pick Your AI — any model, any card\n\n- Paste your keys in **Settings → API Keys**, then pick "
          "the **default model** in **Settings → Model**\n- **Lock a card** to a model from the model badge beside "
          "the prompt\n- Use `/claude`, `/gpt`, `/grok`, `/gemini` or `/custom` for a one-turn switch\n- On a "
          "custom endpoint, use a **14B or larger tool-tuned model**: smaller ones fumble the tools\n\n") +
        d +
        u("\n\n## 🎙️ Live Transcription\n\nTranscription runs on your machine with the system speech recogniser "
          "(English), or with Whisper once you put a Whisper model file in place — no Whisper model comes with the "
          "application, and **Settings → Transcription** says where the file goes. Deepgram in the cloud is the "
          "third back end, for live recording only.\n\n") +
        d +
        u("\n\n## 🔊 App Audio Capture\n\nRecord another application's sound — a call, a video, a lecture — and "
          "transcribe it into a card: choose **App / System Audio** in the capture panel.\n\n") +
        d +
        u("\n\n## 🔗 MCP Servers — connect your real tools\n\nInstall servers from the catalog in **Settings → "
          "Servers**: filesystem, GitHub, Slack, PostgreSQL, Brave web search, Google Workspace and Open-Meteo "
          "weather. Then ask:\n\n> List the open issues of `<repository>` and make a card for each.\n\n") +
        d + u("\n\n## ✅ Action pills — see what the AI actually did\n\n") + u(kPillsText) + u("\n\n") + d +
        u("\n\n## 💭 Reasoning visibility (0.3.x)\n\nModels that think out loud show their reasoning in full, in a "
          "**Reasoning** box above the answer, once the reply has finished.\n\n") +
        d +
        u("\n\n## ⚡ Send while the AI is thinking\n\nPrompts sent during a reply are **queued** and go out when it "
          "ends; the stop button cancels the reply and the queue.\n\n") +
        d +
        u("\n\n## 🛡️ Privacy — Sanitize Before Send\n\nTurn on **Redact sensitive data** in **Settings → "
          "Privacy** to mask emails, phone numbers, SSNs, credit card numbers and API keys in everything the "
          "dialog sends to the model, on your machine, before it leaves.\n\n") +
        d +
        u("\n\n## 📍 Where to start\n\n1. Pick an AI\n2. Explore the demo folders\n3. Open the **📖 User Guide** "
          "folder\n\n") +
        d + u("\n\n→ Try next: ask the agent under this card what it can do for you today.\n");
    return {u("Welcome to Orvex Razi"), u("user-guide-intro"), body};
}

Card testPromptsCard() {
    const QString d = divider();
    const auto group = [&](const char* heading, std::initializer_list<const char*> prompts) {
        QString out = u("## %1\n\n").arg(u(heading));
        for (const char* p : prompts) out += u("> %1\n\n").arg(u(p));
        return out + d + u("\n\n");
    };
    QString body = u("# ✅ Test Prompts (0.3.x)\n\nPaste these into the dialog of this card to exercise the "
                     "agent.\n\n") +
                   d + u("\n\n");
    body += group("✏️ Block editing (in-place updates)",
                  {"Append a text block saying hello, then change it to say goodbye.",
                   "List the blocks of this card and delete the last one."});
    body += group("📋 Card + folder awareness",
                  {"Which card is open, and which folder is it in?", "Show me the folder tree."});
    body += group("🗂️ Card + folder writes",
                  {"Create a folder named `<name>` and move this card into it.", "Rename this card to `<title>`."});
    body += group("📍 Location + maps",
                  {"Call app.current_location first, then add a map pin for the nearest coffee shop.",
                   "Add a route from `<place A>` to `<place B>` on foot."});
    body += group("🌐 Web + YouTube",
                  {"Search the web for `<topic>` and save three sources.", "Search YouTube for `<topic>`."});
    body += group("💭 Reasoning visibility (0.3.x)",
                  {"/gpt Think step by step: how many weekdays are in March 2026?",
                   "/grok What is 17 × 23? Show your reasoning.", "/claude Explain your reasoning briefly."});
    body += group("🎯 The \"did the model actually do it\" trap",
                  {"Create three cards titled One, Two and Three — then check the sidebar for them."});
    body += group("🔗 Cross-tool composition (real test of the agent loop)",
                  {"Search the notebook for `<word>`, then write a summary card of what you found."});
    body += group("🎙️ Live transcription smoke",
                  {"Switch back ends in the transcription settings and speak for 30 seconds with each."});
    body += u("→ Try next: run each group once after every update.\n");
    return {u("Test Prompts (0.3.x)"), u("user-guide-intro"), body};
}

QList<RevisedCard> revisedCards() {
    const QString guideFolder = u("user-guide-intro");
    QString destination;
    for (const Card& card : version8()) {
        if (card.title == u("Destination Research")) destination = card.body;
    }
    const auto guideCard = [&](const char* title, QList<QByteArray> digests) {
        return RevisedCard{guideFolder, u(title), userGuideBody(u(title)), std::move(digests)};
    };
    return {
        // As versions 11 to 14 wrote it (a speech model shipped with the application), and
        // as version 16 wrote it (pills as proof of every action, folded reasoning, the
        // default model on the API Keys tab).
        {guideFolder, u("Welcome to Orvex Razi"), welcomeCard().body,
         {"ebe8e38256d2cd4cf242354e62fca6255e0e0a3cc340b3a5d2c29b3a4fd389aa",
          "12e8e50470ef017a284b872c4f4e579eda8faf1f85fb4e08a1b2a2e1b041246e"}},
        // Versions 9 and 13 (drag and duplicate on a row), 15 (rename by a double click) and
        // 16 (only Ctrl+Enter sends).
        guideCard("Keyboard Shortcuts", {"be97267f7a5028d6f3ae70e8987e52b8efa4713587104ef491002285efa8f87a",
                                         "01f6195f645db8f31ae51513ad38eeebfaa08fe891df6d74da59f6ba96dc158e",
                                         "0f8846a7523747408b66809b16f3537ad549f5957587e0e6fb612bf192d013df"}),
        // Versions 9 and 13: a separate local model server to talk to.
        guideCard("How Orvex Razi Works", {"43dcf467f73c1603cf24f06cc9540eaad4a5fcccd8019760e72466dd8a90b633"}),
        // Versions 9 and 13: the agent reading any page, pills as proof, the model badge in
        // the pane's header.
        guideCard("The AI Dialog", {"9d556c5c9817bef234a1ad77489d42303d8c9c331afbc1a999c69c83312f1095"}),
        // Versions 9 and 13: spreadsheets imported as text blocks.
        guideCard("Files & Audio", {"9fc420641c5fc41cd90c0dababc89c32871c0a5852b464d7b773de5daab03402"}),
        // Version 8: web search as a property of the model.
        {u("trip-planner-intro"), u("Destination Research"), destination,
         {"6b5fab6cbb734d963eb5a9cc623e7f7c5e7903b40868a07878163cec82085332"}},
    };
}

QList<Card> cardsOfVersion(int version) {
    switch (version) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: return olderVersion(version);
        case 6: return version6();
        case 7: return contentCreator() + vibeCoder() + investor();
        case 8: return version8();
        case 9: {
            QList<Card> cards;
            for (const QString& title : userGuideTitles()) {
                cards.append({title, u("user-guide-intro"), userGuideBody(title)});
            }
            return cards;
        }
        case 11: return {welcomeCard()};
        case 12: return version12();
        default: return {};
    }
}

}  // namespace qn::guide
