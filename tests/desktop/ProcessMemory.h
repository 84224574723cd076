#pragma once

// The memory a process and everything it started use: the processes under a root, read from /proc, and their
// proportional set size (PSS: memory shared between them counted once, in shares). Plain C++ and Linux's /proc only.

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace ostrevane::desktop
{

// Every process under root (root included).
inline std::set<int> processTree(int root)
{
    std::map<int, int> parentOf;
    if (DIR* proc = opendir("/proc"))
    {
        while (const dirent* entry = readdir(proc))
        {
            const int pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            int parent = 0;
            rest >> state >> parent;
            parentOf[pid] = parent;
        }
        closedir(proc);
    }
    std::set<int> tree{root};
    for (bool grew = true; grew;)
    {
        grew = false;
        for (const auto& [pid, parent] : parentOf)
            if (tree.count(parent) != 0 && tree.insert(pid).second)
                grew = true;
    }
    return tree;
}

// The PSS of the processes together, in MB.
inline double pssMb(const std::set<int>& pids)
{
    double kb = 0.0;
    for (const int pid : pids)
    {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        double value = 0.0;
        while (rollup >> key)
            if (key == "Pss:" && rollup >> value)
            {
                kb += value;
                break;
            }
    }
    return kb / 1024.0;
}

} // namespace ostrevane::desktop
