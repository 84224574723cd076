// The documents quote the code and the tree; these tests read them back and compare, so that they cannot drift:
// the user's guide's parameter and program tables against the layout and the factory programs, and the architecture
// page's units, folders, patches and paths against the sources.

#include "TestSupport.h"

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
// the JUCE patches; every repository path quoted anywhere on the page exists.
TEST(Documentation, ArchitecturePageFoldersPatchesAndPathsAreTheTree)
{
    EXPECT_EQ(folderColumn(tableAfterHeader("| folder | what it holds |", OSTREVANE_ARCHITECTURE_PAGE), ""),
              sourceFolders(sourceDir));
    EXPECT_EQ(folderColumn(tableAfterHeader("| tests folder |", OSTREVANE_ARCHITECTURE_PAGE), "tests/"),
              sourceFolders(sourceDir / "tests"));

    std::set<std::string> patchesNamed, patches;
    for (const auto& row : tableAfterHeader("| patch | what it mends |", OSTREVANE_ARCHITECTURE_PAGE))
        patchesNamed.insert(row[0]);
    for (const auto& entry : fs::directory_iterator(sourceDir / "cmake/juce-patches"))
        if (entry.path().extension() == ".patch")
        {
            patches.insert(entry.path().filename().string());
            EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".md")))
                << entry.path().filename() << " has no note beside it";
        }
    EXPECT_EQ(patchesNamed, patches);

    const auto page = readText(OSTREVANE_ARCHITECTURE_PAGE);
    const std::regex quotedPath(R"(`((plugin|ui|web|tools|tests|cmake|scripts|docs)/[^`*<> ]*)`)");
    int paths = 0;
    for (auto match = std::sregex_iterator(page.begin(), page.end(), quotedPath); match != std::sregex_iterator();
         ++match, ++paths)
        EXPECT_TRUE(fs::exists(sourceDir / (*match)[1].str()))
            << "the page names " << (*match)[1] << ", not in the tree";
    EXPECT_GT(paths, 30);
}
