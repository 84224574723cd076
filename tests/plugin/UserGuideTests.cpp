// The documents quote the code and the tree; these tests read them back and compare, so that they cannot drift:
// the user's guide's parameter and program tables against the layout and the factory programs, the architecture
// page's units, folders, patches and paths against the sources, the README's renderer options and parameter IDs
// against the renderer, and the paths, links and commands of the README and the pages in docs/ against the tree and
// the build.

#include "TestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace ostrevane;

namespace
{
using Row = std::vector<std::string>;

// The rows of the Markdown table whose header starts with the given cells, header and separator left out. Cells are
// split at '|' but not at an escaped "\|", and lose their backquotes.
std::vector<Row> tableAfterHeader(const std::string& headerStart, const char* document = OSTREVANE_USER_GUIDE)
{
    std::ifstream file(document);
    EXPECT_TRUE(file.good()) << "cannot open " << document;
    std::vector<Row> rows;
    bool inside = false;
    for (std::string line; std::getline(file, line);)
    {
        if (!inside)
        {
            if (line.rfind(headerStart, 0) == 0)
                inside = static_cast<bool>(std::getline(file, line)); // the separator
            continue;
        }
        if (line.empty() || line[0] != '|')
            break;
        Row cells;
        std::string cell;
        for (size_t i = 1; i < line.size(); ++i)
        {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|')
                cell += line[++i];
            else if (line[i] == '|')
                cells.push_back(juce::String(cell).trim().removeCharacters("`").toStdString()), cell.clear();
            else
                cell += line[i];
        }
        rows.push_back(cells);
    }
    EXPECT_TRUE(inside) << "no table starting '" << headerStart << "' in " << document;
    return rows;
}

float number(const std::string& text)
{
    size_t used = 0;
    const float value = std::stof(text, &used);
    EXPECT_EQ(used, text.size()) << "'" << text << "' is not a number";
    return value;
}
} // namespace

TEST(UserGuide, ParameterTableMatchesTheLayout)
{
    plugin::PluginProcessor processor;
    const auto rows = tableAfterHeader("| Parameter | ID | Range | Default | Unit | Step |");
    ASSERT_EQ(rows.size(), plugin::parameterIdsInOrder.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 6u);
        SCOPED_TRACE(row[1]);
        EXPECT_EQ(row[1], plugin::parameterIdsInOrder[i]) << "the table is not in layout order";
        auto* parameter = processor.parameters.getParameter(row[1]);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(row[0], parameter->getName(100).toStdString());

        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        {
            EXPECT_EQ(row[2], choice->choices.joinIntoString(", ").toStdString());
            EXPECT_EQ(row[3], choice->choices[choice->getIndex()].toStdString());
            EXPECT_EQ(row[4], "—");
            EXPECT_EQ(row[5], "—");
            continue;
        }
        auto* ranged = dynamic_cast<juce::AudioParameterFloat*>(parameter);
        ASSERT_NE(ranged, nullptr);
        const auto& range = ranged->range;
        const auto ends = juce::StringArray::fromTokens(row[2], " ", "");
        ASSERT_EQ(ends.size(), 3) << "range '" << row[2] << "' is not 'A to B'";
        EXPECT_EQ(ends[1], "to");
        EXPECT_EQ(number(ends[0].toStdString()), range.start);
        EXPECT_EQ(number(ends[2].toStdString()), range.end);
        EXPECT_NEAR(number(row[3]), range.convertFrom0to1(parameter->getDefaultValue()), 1e-6f);
        EXPECT_EQ(row[4], ranged->getLabel().isEmpty() ? "—" : ranged->getLabel().toStdString());
        EXPECT_EQ(number(row[5]), range.interval);
    }
}

TEST(UserGuide, ProgramTableMatchesTheFactoryPrograms)
{
    plugin::PluginProcessor processor;
    auto* modes = dynamic_cast<juce::AudioParameterChoice*>(processor.parameters.getParameter("harmonic_mode"));
    ASSERT_NE(modes, nullptr);
    const auto rows = tableAfterHeader("| # | Program |");
    ASSERT_EQ(rows.size(), plugin::factoryProgramNames.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        ASSERT_EQ(row.size(), 2u + plugin::parameterIdsInOrder.size());
        SCOPED_TRACE(plugin::factoryProgramNames[i]);
        EXPECT_EQ(row[0], std::to_string(i));
        EXPECT_EQ(row[1], plugin::factoryProgramNames[i]);
        // The columns after the name are the parameters in layout order.
        for (const auto& spec : plugin::parameterTable)
        {
            const auto& cell = row[2 + plugin::parameterIndex(spec.parameter)];
            const float value = spec.programs[i];
            if (spec.isChoice())
                EXPECT_EQ(cell, modes->choices[static_cast<int>(value)].toStdString()) << spec.id;
            else
                EXPECT_EQ(number(cell), value) << spec.id;
        }
    }
}

namespace
{
namespace fs = std::filesystem;
const fs::path sourceDir{OSTREVANE_SOURCE_DIR};

std::string readText(const fs::path& path)
{
    const juce::File file(path.string());
    EXPECT_TRUE(file.existsAsFile()) << "cannot open " << path;
    return file.loadFileAsString().toStdString();
}

// The folders of one level of the tree that are part of the sources: hidden ones and those .gitignore names
// ("/build*/", "/out/") are left out.
std::set<std::string> sourceFolders(const fs::path& folder)
{
    std::vector<std::regex> ignored;
    std::istringstream ignoreFile(readText(sourceDir / ".gitignore"));
    for (std::string line; std::getline(ignoreFile, line);)
    {
        // Top-level entries only ("/name" or "/name/"); a link to another checkout's folder is ignored alike.
        if (!line.empty() && line.back() == '/')
            line.pop_back();
        if (line.size() > 1 && line.front() == '/')
            ignored.emplace_back(std::regex_replace(line.substr(1), std::regex(R"(\*)"), ".*"));
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
    {
        const auto name = entry.path().filename().string();
        const bool isIgnored = std::any_of(ignored.begin(), ignored.end(),
                                           [&](const std::regex& pattern)
                                           { return folder == sourceDir && std::regex_match(name, pattern); });
        if (entry.is_directory() && name.front() != '.' && !isIgnored)
            names.insert(name);
    }
    return names;
}

// The first column of a table, each cell a folder name ending in '/' whose part after the given prefix is returned.
std::set<std::string> folderColumn(const std::vector<Row>& rows, const std::string& prefix)
{
    std::set<std::string> names;
    for (const auto& row : rows)
    {
        EXPECT_TRUE(row[0].rfind(prefix, 0) == 0 && row[0].back() == '/')
            << "'" << row[0] << "' is no " << prefix << "*/ folder";
        names.insert(row[0].substr(prefix.size(), row[0].size() - prefix.size() - 1));
    }
    return names;
}
} // namespace

// Each unit of the audio path is a class in the header named, owned by the named object as the named member, and
// the processor's units are reached in processBlock in the table's order.
TEST(Documentation, ArchitecturePageUnitsAreTheAudioPathInOrder)
{
    const auto rows = tableAfterHeader("| # | unit | owner | member | header |", OSTREVANE_ARCHITECTURE_PAGE);
    ASSERT_GE(rows.size(), 8u);
    const auto processorSource = readText(sourceDir / "plugin/PluginProcessor.cpp");
    const auto start = processorSource.find("void PluginProcessor::processBlock(");
    ASSERT_NE(start, std::string::npos);
    const auto processBlock = processorSource.substr(start, processorSource.find("\n}\n", start) - start);
    size_t previous = 0;
    for (const auto& row : rows)
    {
        ASSERT_GE(row.size(), 6u);
        const auto &unit = row[1], &owner = row[2], &member = row[3], &header = row[4];
        SCOPED_TRACE(unit);
        ASSERT_TRUE(fs::is_regular_file(sourceDir / header)) << header << " does not exist";
        EXPECT_TRUE(std::regex_search(readText(sourceDir / header), std::regex("(class|struct) " + unit + "\\b")))
            << header << " declares no " << unit;
        const auto ownerHeader = owner == "PluginProcessor" ? sourceDir / "plugin/PluginProcessor.h"
                                                            : sourceDir / "plugin/dsp" / (owner + ".h");
        EXPECT_TRUE(std::regex_search(readText(ownerHeader), std::regex("\\b" + unit + " " + member + "\\b")))
            << owner << " has no member '" << unit << " " << member << "'";
        if (owner != "PluginProcessor")
            continue;
        const auto used = processBlock.find(member + ".");
        ASSERT_NE(used, std::string::npos) << "processBlock does not use " << member;
        EXPECT_GT(used, previous) << "processBlock reaches " << member << " before the unit above it in the table";
        previous = used;
    }
}

// The folder tables name exactly the source tree's top-level folders and test folders, and the patch table exactly
// the JUCE patch series, in its order, each patch with its DEP-3 header; every repository path quoted anywhere on the
// page exists.
TEST(Documentation, ArchitecturePageFoldersPatchesAndPathsAreTheTree)
{
    EXPECT_EQ(folderColumn(tableAfterHeader("| folder | what it holds |", OSTREVANE_ARCHITECTURE_PAGE), ""),
              sourceFolders(sourceDir));
    EXPECT_EQ(folderColumn(tableAfterHeader("| tests folder |", OSTREVANE_ARCHITECTURE_PAGE), "tests/"),
              sourceFolders(sourceDir / "tests"));

    std::vector<std::string> patchesNamed, series;
    for (const auto& row : tableAfterHeader("| patch | what it mends |", OSTREVANE_ARCHITECTURE_PAGE))
        patchesNamed.push_back(row[0]);
    const auto patchFolder = sourceDir / "cmake/juce-patches";
    std::istringstream seriesFile(readText(patchFolder / "series"));
    for (std::string line; std::getline(seriesFile, line);)
        if (!line.empty() && line[0] != '#')
            series.push_back(line);
    EXPECT_EQ(patchesNamed, series);
    for (const auto& name : series)
    {
        // The header is what comes before the diff; each field starts a line of it.
        const auto patch = readText(patchFolder / name);
        const auto header = patch.substr(0, patch.find("\n--- "));
        for (const auto* field : {"Description: ", "Author: ", "Forwarded: ", "X-Test: ", "Last-Update: "})
            EXPECT_TRUE(header.rfind(field, 0) == 0 || header.find(std::string("\n") + field) != std::string::npos)
                << name << " has no '" << field << "' in its header";
    }

    const auto page = readText(OSTREVANE_ARCHITECTURE_PAGE);
    const std::regex quotedPath(R"(`((plugin|ui|web|tools|tests|cmake|scripts|docs)/[^`*<> ]*)`)");
    int paths = 0;
    for (auto match = std::sregex_iterator(page.begin(), page.end(), quotedPath); match != std::sregex_iterator();
         ++match, ++paths)
        EXPECT_TRUE(fs::exists(sourceDir / (*match)[1].str()))
            << "the page names " << (*match)[1] << ", not in the tree";
    EXPECT_GT(paths, 30);
}

namespace
{
// The README and the pages beside the architecture page, each read as a whole.
const std::vector<fs::path> documents{
    fs::path(OSTREVANE_README),        sourceDir / "docs/building.md",        sourceDir / "docs/testing.md",
    sourceDir / "docs/performance.md", fs::path(OSTREVANE_ARCHITECTURE_PAGE), fs::path(OSTREVANE_USER_GUIDE)};

// A heading's anchor as Markdown renderers make it: lower case, punctuation dropped, spaces as hyphens.
std::string anchorOf(const std::string& heading)
{
    std::string anchor;
    for (const char c : heading)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
            anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ')
            anchor += '-';
    return anchor;
}

std::set<std::string> anchorsOf(const std::string& text)
{
    std::set<std::string> anchors;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind('#', 0) == 0)
            anchors.insert(anchorOf(juce::String(line).trimCharactersAtStart("#").trim().toStdString()));
    return anchors;
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern, int group = 1)
{
    std::vector<std::string> found;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), pattern); match != std::sregex_iterator(); ++match)
        found.push_back((*match)[group].str());
    return found;
}
} // namespace

// Every source path a document quotes (alone, or as the program of a command) exists, and every relative link leads
// to a file, and to one of its headings when it names one.
TEST(Documentation, PagesNamePathsAndLinksInTheTree)
{
    const std::regex quotedPath(R"(`((plugin|ui|web|tools|tests|cmake|scripts|docs)/[^`*<> ]*)[ `])");
    const std::regex link(R"(\]\(([^)#:]*)(#([^)]*))?\))");
    for (const auto& document : documents)
    {
        SCOPED_TRACE(document.filename().string());
        const auto text = readText(document);
        for (const auto& path : matches(text, quotedPath))
            EXPECT_TRUE(fs::exists(sourceDir / path)) << "names " << path << ", not in the tree";
        for (auto match = std::sregex_iterator(text.begin(), text.end(), link); match != std::sregex_iterator();
             ++match)
        {
            const auto target = (*match)[1].str().empty() ? document : document.parent_path() / (*match)[1].str();
            if (!fs::is_regular_file(target))
            {
                ADD_FAILURE() << "links to " << (*match)[1] << ", which is no file";
                continue;
            }
            if ((*match)[3].matched && target.extension() == ".md")
            {
                EXPECT_EQ(anchorsOf(readText(target)).count((*match)[3].str()), 1u)
                    << "links to #" << (*match)[3] << ", no heading of " << target.filename();
            }
        }
    }
}

// The renderer's options in the README's table are those its usage lists, and the parameter IDs it names are the
// layout's, in its order.
TEST(Documentation, ReadmeRendererOptionsAndIdsAreTheRenderers)
{
    std::vector<std::string> tableOptions;
    for (const auto& row : tableAfterHeader("| option | meaning |", OSTREVANE_README))
        tableOptions.push_back(row[0].substr(0, row[0].find(' ')));
    const auto usageOptions =
        matches(readText(sourceDir / "tools/render/main.cpp"), std::regex(R"re("  (--[a-z-]+))re"));
    ASSERT_FALSE(usageOptions.empty()) << "no usage text in tools/render/main.cpp";
    EXPECT_EQ(tableOptions, usageOptions);

    const auto readme = readText(OSTREVANE_README);
    const auto start = readme.find("Parameter IDs:");
    ASSERT_NE(start, std::string::npos);
    const auto ids = matches(readme.substr(start, readme.find('.', start) - start), std::regex("`([a-z_]+)`"));
    EXPECT_EQ(ids, std::vector<std::string>(plugin::parameterIdsInOrder.begin(), plugin::parameterIdsInOrder.end()));
}

// Each `ctest -R NAME` or `-L LABEL` a document gives runs at least one test of this build, and each
// `--target NAME` is a target the build defines.
TEST(Documentation, PagesNameCommandsThatExist)
{
#if !OSTREVANE_FULL_BUILD
    GTEST_SKIP() << "this build holds only the processor's tests";
#endif
    juce::ChildProcess ctest;
    ASSERT_TRUE(ctest.start(
        juce::StringArray{OSTREVANE_CTEST_COMMAND, "--test-dir", OSTREVANE_BINARY_DIR, "--show-only=json-v1"},
        juce::ChildProcess::wantStdOut));
    const auto listing = juce::JSON::parse(ctest.readAllProcessOutput());
    std::vector<std::string> names;
    std::set<std::string> labels;
    if (auto* tests = listing["tests"].getArray())
        for (const auto& test : *tests)
        {
            names.push_back(test["name"].toString().toStdString());
            if (auto* properties = test["properties"].getArray())
                for (const auto& property : *properties)
                    if (property["name"] == "LABELS")
                        for (const auto& label : *property["value"].getArray())
                            labels.insert(label.toString().toStdString());
        }
    ASSERT_GT(names.size(), 50u) << "ctest lists no tests in " << OSTREVANE_BINARY_DIR;
    const std::vector<std::string> labelList(labels.begin(), labels.end());

    // Targets: those the CMake files define, and the plug-in's format targets.
    std::set<std::string> targets;
    const std::regex definition(
        R"((add_executable|add_library|add_custom_target|juce_add_gui_app|juce_add_console_app|juce_add_plugin)\(\s*([A-Za-z0-9_-]+))");
    for (const auto& entry : fs::recursive_directory_iterator(sourceDir))
    {
        const auto relative = entry.path().lexically_relative(sourceDir).string();
        if (relative.rfind("build", 0) == 0 || relative.find("/.") != std::string::npos || relative[0] == '.' ||
            relative.rfind("node_modules", 0) == 0 || relative.rfind("out", 0) == 0 || relative.rfind("dist", 0) == 0)
            continue;
        const auto name = entry.path().filename().string();
        if (name != "CMakeLists.txt" && entry.path().extension() != ".cmake")
            continue;
        const auto text = readText(entry.path());
        for (auto match = std::sregex_iterator(text.begin(), text.end(), definition); match != std::sregex_iterator();
             ++match)
        {
            targets.insert((*match)[2].str());
            if ((*match)[1] == "juce_add_plugin")
                for (const auto* format : {"_VST3", "_LV2", "_Standalone"})
                    targets.insert((*match)[2].str() + format);
        }
    }

    const std::regex ctestCommand(R"(ctest((?: +-[A-Za-z-]+(?: +[^ `\n-][^ `\n]*)?)+))");
    const std::regex selection(R"(-([RL]) +([^ `\n]+))");
    const std::regex targetList(R"(--target((?: +[A-Za-z][A-Za-z0-9_-]*)+))");
    int commands = 0;
    for (const auto& document : documents)
    {
        SCOPED_TRACE(document.filename().string());
        const auto text = readText(document);
        for (const auto& arguments : matches(text, ctestCommand))
            for (auto match = std::sregex_iterator(arguments.begin(), arguments.end(), selection);
                 match != std::sregex_iterator(); ++match, ++commands)
            {
                if (std::regex_match((*match)[2].str(), std::regex("[A-Z]+")))
                    continue; // a placeholder: `ctest -L LABEL`
                const std::regex pattern((*match)[2].str());
                const auto& candidates = (*match)[1] == "R" ? names : labelList;
                EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                                        [&](const std::string& name) { return std::regex_search(name, pattern); }))
                    << "ctest -" << (*match)[1] << " " << (*match)[2] << " runs no test";
            }
        for (const auto& list : matches(text, targetList))
        {
            std::istringstream words(list);
            for (std::string target; words >> target; ++commands)
                EXPECT_EQ(targets.count(target), 1u) << "--target " << target << " is no target of the build";
        }
    }
    EXPECT_GT(commands, 20);
}
