// Turns files into C++ sources that hold their bytes, so the module needs no file beside it at run time.
//
//   ostrevane-embed resources <output folder> <namespace> <file>...
//       EmbeddedResources.h/.cpp: one array per file (named after the file: "." becomes "_", "-" is dropped), the
//       tables resourceNames and resourceFilenames in argument order, findResourceData and findFilename.
//   ostrevane-embed binary <header> <source> <namespace> <symbol> <file>
//       One array <symbol>[] and the constant <symbol>Size, declared in <header> and defined in <source>.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

struct InputFile
{
    std::string identifier;
    std::string fileName;
    std::vector<unsigned char> bytes;
};

[[noreturn]] void fail(const std::string& message)
{
    throw std::runtime_error(message);
}

std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        fail("cannot read " + path);
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        fail(path + " is too large to embed");
    return bytes;
}

void writeFile(const std::string& path, const std::string& text)
{
    // Write beside the target and rename, so an interrupted run never leaves a half-written source behind.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        fail("cannot replace " + path);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isIdentifier(const std::string& s)
{
    if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
        return false;
    for (const char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    return true;
}

// "a::b::c", each part an identifier.
bool isNamespace(const std::string& s)
{
    std::size_t start = 0;
    for (;;)
    {
        const auto separator = s.find("::", start);
        if (!isIdentifier(s.substr(start, separator - start)))
            return false;
        if (separator == std::string::npos)
            return true;
        start = separator + 2;
    }
}

std::string identifierFor(const std::string& fileName)
{
    std::string identifier;
    for (const char c : fileName)
    {
        if (c == '.')
            identifier += '_';
        else if (c != '-')
            identifier += c;
    }
    if (!isIdentifier(identifier))
        fail("\"" + fileName + "\" does not give a C++ identifier");
    return identifier;
}

// The lookup hash: h = h * 31 + byte, bytes taken as signed, wrapping at 32 bits.
std::uint32_t hashOf(const std::string& s)
{
    std::uint32_t hash = 0;
    for (const char c : s)
        hash = hash * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return hash;
}

// The bytes as adjacent string literals: printable ASCII stays readable, everything else becomes a three-digit octal
// escape (which can never swallow a following digit). '?' is escaped so that no trigraph can form.
void appendLiteral(std::string& out, const std::vector<unsigned char>& bytes)
{
    constexpr std::size_t lineLimit = 160;
    static const char digits[] = "01234567";
    if (bytes.empty())
    {
        out += "    \"\"";
        return;
    }
    std::size_t lineLength = 0;
    out += "    \"";
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        const unsigned char c = bytes[i];
        if (c == '"' || c == '\\' || c == '?')
        {
            out += '\\';
            out += static_cast<char>(c);
            lineLength += 2;
        }
        else if (c == '\n')
        {
            out += "\\n";
            lineLength = lineLimit; // text files keep their lines
        }
        else if (c >= 0x20 && c < 0x7f)
        {
            out += static_cast<char>(c);
            lineLength += 1;
        }
        else
        {
            out += '\\';
            out += digits[(c >> 6) & 7];
            out += digits[(c >> 3) & 7];
            out += digits[c & 7];
            lineLength += 4;
        }
        if (lineLength >= lineLimit && i + 1 < bytes.size())
        {
            out += "\"\n    \"";
            lineLength = 0;
        }
    }
    out += '"';
}

std::string quoted(const std::string& s)
{
    std::string out = "\"";
    for (const char c : s)
    {
        if (c == '"' || c == '\\' || c == '?')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* const generatedNotice = "// Generated by ostrevane-embed from the files named below. Do not edit.\n";

// Each file is one string literal, far longer than the minimum length the language guarantees; GCC and Clang accept
// any length, and Clang's pedantic warning about it would otherwise fail the build.
const char* const allowLongLiterals = "#if defined(__GNUC__)\n#pragma GCC diagnostic ignored \"-Woverlength-strings\"\n"
                                      "#endif\n\n";

void generateResources(const std::string& folder, const std::string& nameSpace, const std::vector<std::string>& paths)
{
    std::vector<InputFile> files;
    std::set<std::string> identifiers;
    std::set<std::string> fileNames;
    for (const auto& path : paths)
    {
        InputFile file;
        file.fileName = baseName(path);
        file.identifier = identifierFor(file.fileName);
        if (!identifiers.insert(file.identifier).second || !fileNames.insert(file.fileName).second)
            fail("two files give the name " + file.identifier);
        file.bytes = readFile(path);
        files.push_back(std::move(file));
    }

    std::ostringstream header;
    header << generatedNotice << "#pragma once\n\nnamespace " << nameSpace << "\n{\n\n";
    for (const auto& file : files)
        header << "// " << file.fileName << "\nextern const char " << file.identifier << "[];\nconstexpr int "
               << file.identifier << "Size = " << file.bytes.size() << ";\n\n";
    header << "constexpr int namedResourceListSize = " << files.size() << ";\n\n"
           << "// The identifiers, and in the same order the names under which the files are served.\n"
           << "extern const char* const resourceNames[namedResourceListSize];\n"
           << "extern const char* const resourceFilenames[namedResourceListSize];\n\n"
           << "// The bytes of the file with this identifier and their count; null and 0 for an unknown identifier.\n"
           << "const char* findResourceData(const char* identifier, int& size);\n\n"
           << "// The file name of the file with this identifier, or null.\n"
           << "const char* findFilename(const char* identifier);\n\n"
           << "} // namespace " << nameSpace << "\n";

    std::string source = generatedNotice;
    source += "#include \"EmbeddedResources.h\"\n\n#include <cstdint>\n#include <cstring>\n\n";
    source += allowLongLiterals;
    source += "namespace " + nameSpace + "\n{\n\n";
    for (const auto& file : files)
    {
        source += "// " + file.fileName + "\nconst char " + file.identifier + "[] =\n";
        appendLiteral(source, file.bytes);
        source += ";\n\n";
    }
    source += "const char* const resourceNames[namedResourceListSize] = {\n";
    for (const auto& file : files)
        source += "    " + quoted(file.identifier) + ",\n";
    source += "};\n\nconst char* const resourceFilenames[namedResourceListSize] = {\n";
    for (const auto& file : files)
        source += "    " + quoted(file.fileName) + ",\n";
    source += "};\n\nnamespace\n{\n\n"
              "struct Entry\n{\n    std::uint32_t hash;\n    const char* identifier;\n    const char* data;\n"
              "    int size;\n};\n\nconst Entry entries[namedResourceListSize] = {\n";
    for (const auto& file : files)
    {
        char hash[16];
        std::snprintf(hash, sizeof hash, "0x%08xu", static_cast<unsigned>(hashOf(file.identifier)));
        source += "    {" + std::string(hash) + ", " + quoted(file.identifier) + ", " + file.identifier + ", " +
                  file.identifier + "Size},\n";
    }
    source +=
        "};\n\n"
        "std::uint32_t hashOf(const char* identifier)\n{\n"
        "    std::uint32_t hash = 0;\n"
        "    for (; *identifier != 0; ++identifier)\n"
        "        hash = hash * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed "
        "char>(*identifier)));\n"
        "    return hash;\n}\n\n"
        "} // namespace\n\n"
        "const char* findResourceData(const char* identifier, int& size)\n{\n"
        "    size = 0;\n"
        "    if (identifier == nullptr || *identifier == 0)\n"
        "        return nullptr;\n"
        "    const std::uint32_t hash = hashOf(identifier);\n"
        "    for (const auto& entry : entries)\n"
        "    {\n"
        "        // Equal hashes only make a candidate: another name with the same hash must not get these bytes.\n"
        "        if (entry.hash == hash && std::strcmp(entry.identifier, identifier) == 0)\n"
        "        {\n"
        "            size = entry.size;\n"
        "            return entry.data;\n"
        "        }\n"
        "    }\n"
        "    return nullptr;\n}\n\n"
        "const char* findFilename(const char* identifier)\n{\n"
        "    if (identifier == nullptr)\n"
        "        return nullptr;\n"
        "    for (int i = 0; i < namedResourceListSize; ++i)\n"
        "        if (std::strcmp(resourceNames[i], identifier) == 0)\n"
        "            return resourceFilenames[i];\n"
        "    return nullptr;\n}\n\n"
        "} // namespace " +
        nameSpace + "\n";

    writeFile(folder + "/EmbeddedResources.h", header.str());
    writeFile(folder + "/EmbeddedResources.cpp", source);
}

void generateBinary(const std::string& headerPath, const std::string& sourcePath, const std::string& nameSpace,
                    const std::string& symbol, const std::string& inputPath)
{
    if (!isIdentifier(symbol))
        fail("\"" + symbol + "\" is not a C++ identifier");
    const auto bytes = readFile(inputPath);
    std::ostringstream header;
    header << generatedNotice << "// " << baseName(inputPath) << "\n#pragma once\n\nnamespace " << nameSpace
           << "\n{\nextern const char " << symbol << "[];\nconst int " << symbol << "Size = " << bytes.size()
           << ";\n} // namespace " << nameSpace << "\n";
    std::string source = generatedNotice;
    source += "#include \"" + baseName(headerPath) + "\"\n\n";
    source += allowLongLiterals;
    source += "namespace " + nameSpace + "\n{\nconst char " + symbol + "[] =\n";
    appendLiteral(source, bytes);
    source += ";\n} // namespace " + nameSpace + "\n";
    writeFile(headerPath, header.str());
    writeFile(sourcePath, source);
}

int usage()
{
    std::fprintf(stderr, "usage: ostrevane-embed resources <output folder> <namespace> <file>...\n"
                         "       ostrevane-embed binary <header> <source> <namespace> <symbol> <file>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try
    {
        if (args.size() >= 4 && args[0] == "resources")
        {
            if (!isNamespace(args[2]))
                fail("\"" + args[2] + "\" is not a namespace name");
            generateResources(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
            return 0;
        }
        if (args.size() == 6 && args[0] == "binary")
        {
            if (!isNamespace(args[3]))
                fail("\"" + args[3] + "\" is not a namespace name");
            generateBinary(args[1], args[2], args[3], args[4], args[5]);
            return 0;
        }
        return usage();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "ostrevane-embed: %s\n", e.what());
        return 1;
    }
}
