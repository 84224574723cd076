// The user's guide quotes the parameter layout and the factory programs in two tables; these tests read them back
// and compare them with the code, so that the guide cannot drift from what the plug-in does.

#include "TestSupport.h"

#include "FactoryPrograms.h"

#include <fstream>
#include <sstream>

using namespace ostrevane;

namespace
{
using Row = std::vector<std::string>;

// The rows of the Markdown table whose header starts with the given cells, header and separator left out.
std::vector<Row> tableAfterHeader(const std::string& headerStart)
{
    std::ifstream file(OSTREVANE_USER_GUIDE);
    EXPECT_TRUE(file.good()) << "cannot open " << OSTREVANE_USER_GUIDE;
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
        std::stringstream stream(line.substr(1));
        for (std::string cell; std::getline(stream, cell, '|');)
            cells.push_back(juce::String(cell).trim().removeCharacters("`").toStdString());
        rows.push_back(cells);
    }
    EXPECT_TRUE(inside) << "no table starting '" << headerStart << "' in the guide";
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
    ASSERT_EQ(rows.size(), plugin::factoryPrograms.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& row = rows[i];
        const auto& program = plugin::factoryPrograms[i];
        ASSERT_EQ(row.size(), 13u);
        SCOPED_TRACE(program.name);
        EXPECT_EQ(row[0], std::to_string(i));
        EXPECT_EQ(row[1], program.name);
        const std::array<float, 10> values{
            program.feedbackAmount, program.sensitivity,   program.attack,    program.release, program.mix,
            program.outputGain,     program.gateThreshold, program.stability, program.growl,   program.wander};
        const std::array<size_t, 10> columns{2, 3, 4, 5, 7, 8, 9, 10, 11, 12};
        for (size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(number(row[columns[k]]), values[k]) << "column " << columns[k];
        EXPECT_EQ(row[6], modes->choices[program.harmonicMode].toStdString());
    }
}
