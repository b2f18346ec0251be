// SPDX-License-Identifier: BSD-3-Clause
// quillon-cli's options as its users read them: every option of the parser's table is listed
// in its command's usage text, in the man page (synopsis and OPTIONS) and in the README's
// option table, and everything those list is an option the parser takes; the bash completion
// offers the same options and views, and hands back file names with blanks as one name.
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "cli/cli_options.h"
#include "tests/cli/cli_runner.h"
#include "tests/support/temp_cwd.h"

namespace
{

// Holds hand-written option lists against the parser's own table, so that neither side can change
// alone. The usage text, man page and README are cut down to the parts that list options, and
// optionWords turns those into sets of spellings. The tests then compare both ways: spellings from
// optionsOf must be in the text, and words in the text must be in spellingsOf. Man page text goes
// through manText first, so that between and optionWords meet plain dashes. The completion script
// is read for its word lists and also run in bash.
struct CommandName {
    CliCommand command;
    const char* word;
};
// The tests loop over these entries, so the options of a command that is not added here are
// checked nowhere.
const CommandName kCommands[] = {
    { CliCommand::Decode, "decode" },
    { CliCommand::Capture, "capture" },
    { CliCommand::Convert, "convert" },
    { CliCommand::Bench, "bench" },
};

// A file that can't be opened comes back as an empty string, not as an error, so callers assert
// that the text, or a section cut from it, is not empty.
std::string sourceFile(const std::string& relative)
{
    std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The spellings of one option: "-c", "--count".
std::vector<std::string> spellings(const CliOptionSpec& o)
{
    std::vector<std::string> out;
    // A zero shortName or a null longName means the option has no such spelling. The short name
    // gets its dash here; the long one is stored with its dashes.
    if (o.shortName != 0)
        out.push_back(std::string("-") + o.shortName);
    if (o.longName != nullptr)
        out.push_back(o.longName);
    return out;
}

std::vector<CliOptionSpec> optionsOf(CliCommand command)
{
    size_t n = 0;
    const CliOptionSpec* table = cli_option_table(n);
    std::vector<CliOptionSpec> out;
    for (size_t i = 0; i < n; ++i) {
        if (table[i].command == command)
            out.push_back(table[i]);
    }
    return out;
}

// Every spelling the command takes, --help and -h included.
std::set<std::string> spellingsOf(CliCommand command)
{
    // Added by hand, whether or not the table has rows for them: the texts may then list them, and
    // the completion, which is compared for equality, has to offer them.
    std::set<std::string> out { "-h", "--help" };
    for (const CliOptionSpec& o : optionsOf(command)) {
        for (const std::string& s : spellings(o))
            out.insert(s);
    }
    return out;
}

bool optionChar(char c)
{
    // The cast is needed because std::isalnum is undefined for negative values, which a plain char
    // can hold for the non-ASCII bytes of a UTF-8 text.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

// The option words in text: "-x" or "--word" standing alone (not inside a name such as
// usb_sniffer's or a file name).
std::set<std::string> optionWords(const std::string& text)
{
    std::set<std::string> out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A dash begins a word only at the start of the text or after a character that can't
        // belong to an option: in "a-b --count N" the first dash follows a letter and is passed
        // over, and --count is taken.
        if (text[i] != '-' || (i > 0 && optionChar(text[i - 1])))
            continue;
        size_t end = i + 1;
        if (end < text.size() && text[end] == '-')
            ++end;
        // A letter has to follow the one or two dashes, so a lone dash, a "---" table rule and a
        // number such as -1 are not options.
        if (end >= text.size() || !std::isalpha(static_cast<unsigned char>(text[end])))
            continue;
        while (end < text.size() && optionChar(text[end]))
            ++end;
        out.insert(text.substr(i, end - i));
        // text[end] can't be a dash, since the loop above stops only at a non-option character or
        // the end, so the for loop's ++i skips nothing that matters.
        i = end;
    }
    return out;
}

bool mentions(const std::string& text, const std::string& option)
{
    return optionWords(text).count(option) == 1;
}

// The option column of a usage text: the start of every line that begins with "  -", up to
// the blanks before its description.
std::string usageOptionColumn(const std::string& usage)
{
    std::string out;
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 3, "  -") != 0)
            continue;
        // The search starts at 2 to pass the indent, and a single blank doesn't end the column: "
        // -c, --count N  stop after N" gives "  -c, --count N". Without the cut, an option merely
        // named in a description would count as listed.
        out += line.substr(0, line.find("  ", 2)) + "\n";
    }
    return out;
}

// The man page as text: "\-" a dash, font changes and quotes gone.
std::string manText(const std::string& page)
{
    std::string out;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page.compare(i, 2, "\\-") == 0) {
            out += '-';
            ++i;
        } else if (page.compare(i, 2, "\\f") == 0 && i + 2 < page.size()) {
            // Together with the loop's ++i this drops the backslash, the f and a one-letter font
            // name. If the B of \fB--count stayed, it would stand right before the dash and
            // optionWords would pass the option over.
            i += 2;
        } else if (page[i] != '"') {
            out += page[i];
        }
    }
    return out;
}

// The lines between the line that begins with from and the next line that begins with to.
std::string between(const std::string& text, const std::string& from, const std::string& to)
{
    // The newline ties the match to the start of a line, so a heading on the very first line of
    // the text is not found.
    const size_t start = text.find("\n" + from);
    if (start == std::string::npos)
        return std::string();
    const size_t body = text.find('\n', start + 1);
    // body is the newline that ends the heading line, so a closing line directly below it is still
    // found. With no closing line the section runs to the end of the text.
    const size_t end = text.find("\n" + to, body);
    return text.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

// The tag lines of the .TP paragraphs of a man page section.
std::string manTags(const std::string& section)
{
    std::string out;
    std::istringstream lines(section);
    bool tag = false;
    for (std::string line; std::getline(lines, line);) {
        if (tag)
            out += line + "\n";
        // Set after the line has been used, so it speaks of the next one: the line below .TP is
        // kept and the description under it is not.
        tag = line == ".TP";
    }
    return out;
}

TEST(CliOptionDocs, EveryUsageTextListsExactlyItsCommandsOptions)
{
    for (const CommandName& c : kCommands) {
        SCOPED_TRACE(c.word);
        const std::string column = usageOptionColumn(cli_usage(c.command));
        const std::set<std::string> taken = spellingsOf(c.command);
        for (const CliOptionSpec& o : optionsOf(c.command)) {
            for (const std::string& s : spellings(o))
                EXPECT_TRUE(mentions(column, s)) << s << " is not listed in\n" << column;
        }
        for (const std::string& word : optionWords(column))
            EXPECT_EQ(taken.count(word), 1u) << word << " is listed but not taken";
        // The synopsis line names them too.
        const std::string usage = cli_usage(c.command);
        // The synopsis ends at the first blank line. One spelling is enough here, the short one if
        // there is one; front() relies on every table row having a name.
        const std::string synopsis = usage.substr(0, usage.find("\n\n"));
        for (const CliOptionSpec& o : optionsOf(c.command))
            EXPECT_TRUE(mentions(synopsis, spellings(o).front())) << spellings(o).front() << " not in\n" << synopsis;
    }
}

TEST(CliOptionDocs, TheManPageListsExactlyTheParsersOptions)
{
    const std::string page = manText(sourceFile("dist/quillon-cli.1"));
    ASSERT_FALSE(page.empty());
    const std::string tags = manTags(between(page, ".SH OPTIONS", ".SH "));
    std::set<std::string> all;
    for (const CommandName& c : kCommands) {
        SCOPED_TRACE(c.word);
        const std::set<std::string> taken = spellingsOf(c.command);
        // OPTIONS is one section for all commands, so its tags can be judged only after the loop,
        // against the union.
        all.insert(taken.begin(), taken.end());
        const std::string synopsis = between(page, std::string(".B quillon-cli ") + c.word, ".br");
        ASSERT_FALSE(synopsis.empty());
        for (const CliOptionSpec& o : optionsOf(c.command)) {
            for (const std::string& s : spellings(o)) {
                EXPECT_TRUE(mentions(tags, s)) << s << " has no paragraph under OPTIONS";
                EXPECT_TRUE(mentions(synopsis, s)) << s << " is not in the synopsis\n" << synopsis;
            }
        }
        for (const std::string& word : optionWords(synopsis))
            EXPECT_EQ(taken.count(word), 1u) << word << " is in the synopsis but not taken";
    }
    for (const std::string& word : optionWords(tags))
        EXPECT_EQ(all.count(word), 1u) << word << " has a paragraph but no command takes it";
}

TEST(CliOptionDocs, TheReadmeTableListsExactlyTheParsersOptions)
{
    const std::string readme = sourceFile("README.md");
    const std::string section = between(readme, "### Options of `quillon-cli`", "#");
    ASSERT_FALSE(section.empty());
    // Rows: | `-c N`, `--count N` | decode, capture | meaning |
    std::vector<std::pair<std::string, std::string>> rows;
    std::istringstream lines(section);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 3, "| `") != 0)
            continue;
        // In the sample row above the bars are at 0, 22 and 40, so the cells are 21 characters
        // from 1 and 17 from 23. The meaning is dropped, so options named there don't count.
        const size_t second = line.find('|', 1);
        const size_t third = line.find('|', second + 1);
        rows.emplace_back(line.substr(1, second - 1), line.substr(second + 1, third - second - 1));
    }
    ASSERT_FALSE(rows.empty());
    const auto listsCommand = [](const std::string& cell, const char* word) {
        return cell.find("every command") != std::string::npos || cell.find(word) != std::string::npos;
    };
    for (const CommandName& c : kCommands) {
        SCOPED_TRACE(c.word);
        for (const CliOptionSpec& o : optionsOf(c.command)) {
            for (const std::string& s : spellings(o)) {
                bool found = false;
                for (const auto& row : rows)
                    found = found || (mentions(row.first, s) && listsCommand(row.second, c.word));
                EXPECT_TRUE(found) << s << " is not in the README's table for " << c.word;
            }
        }
        const std::set<std::string> taken = spellingsOf(c.command);
        for (const auto& row : rows) {
            if (!listsCommand(row.second, c.word))
                continue;
            for (const std::string& word : optionWords(row.first))
                EXPECT_EQ(taken.count(word), 1u) << word << " is in the README for " << c.word << " but not taken";
        }
    }
}

// The words of the `compgen -W "..."` of the completion line that begins with label.
std::set<std::string> completionWords(const std::string& script, const std::string& label)
{
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, label.size(), label) != 0)
            continue;
        const size_t open = line.find('"');
        const size_t close = line.find('"', open + 1);
        std::istringstream words(line.substr(open + 1, close - open - 1));
        std::set<std::string> out;
        for (std::string w; words >> w;)
            out.insert(w);
        return out;
    }
    return {};
}

TEST(CliOptionDocs, TheCompletionOffersEveryCommandOptionAndView)
{
    const std::string script = sourceFile("dist/quillon-cli.bash-completion");
    ASSERT_FALSE(script.empty());
    for (const CommandName& c : kCommands) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(completionWords(script, std::string(c.word) + ")"), spellingsOf(c.command));
    }
    const std::set<std::string> views = completionWords(script, "--view)");
    std::set<std::string> parsed;
    // kViewDevices has to stay the highest view bit for the comparison to cover every view. The
    // test for 0 ends the loop if the shift pushes the bit out of the top.
    for (unsigned bit = 1; bit != 0 && bit <= kViewDevices; bit <<= 1) {
        if (cli_view_word(bit) != nullptr)
            parsed.insert(cli_view_word(bit));
    }
    parsed.insert("all");
    EXPECT_EQ(views, parsed);
    for (const std::string& view : views) {
        CliOptions opts;
        std::string error;
        const char* argv[] = { "quillon-cli", "decode", "--view", view.c_str(), "x.pcap" };
        EXPECT_EQ(parse_cli_options(5, argv, opts, error), CliParse::Run) << view << ": " << error;
    }
}

TEST(CliOptionDocs, TheCompletionKeepsFileNamesWithBlanksWhole)
{
    if (!program_on_path("bash"))
        GTEST_SKIP() << "bash is not installed";
    TempCwd cwd;
    for (const char* name : { "my capture.pcap", "two  blanks.tavlo", "notes.txt" })
        std::ofstream(name).put('x');
    mkdir("a folder", 0700);
    const std::string script = std::string(QUILLON_SOURCE_DIR) + "/dist/quillon-cli.bash-completion";
    // As bash-completion runs it: extended globs on, the words of the line in COMP_WORDS.
    const auto complete = [&](const std::string& words, int cword) {
        // extglob has to be on before the script is sourced, because bash needs it when it parses
        // extended patterns. words is pasted in as shell source, so '' becomes an empty word, and
        // cword counts from 0 at quillon-cli. Each entry is printed on its own line, so a name
        // split at its blanks would show up as several.
        const CliRun run = run_program("bash",
            { "-c",
                "shopt -s extglob; source '" + script + "'; COMP_WORDS=(" + words + "); COMP_CWORD="
                    + std::to_string(cword) + "; _quillon_cli; printf '%s\\n' \"${COMPREPLY[@]}\"" });
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> lines = text_lines(run.out);
        return std::set<std::string>(lines.begin(), lines.end());
    };
    EXPECT_EQ(complete("quillon-cli decode ''", 2),
        (std::set<std::string> { "my capture.pcap", "two  blanks.tavlo", "a folder" }));
    EXPECT_EQ(complete("quillon-cli decode -r m", 3), (std::set<std::string> { "my capture.pcap" }));
    EXPECT_EQ(complete("quillon-cli capture -w t", 3), (std::set<std::string> { "two  blanks.tavlo" }));
    EXPECT_EQ(complete("quillon-cli decode --view d", 3), (std::set<std::string> { "data", "devices" }));
    EXPECT_EQ(complete("quillon-cli decode --c", 2), (std::set<std::string> { "--count" }));
}

} // namespace
