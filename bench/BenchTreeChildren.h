// What the benchmarks' child processes do on the library side, as the plug-in's module does it
// (opening a tree, anonymising it where its values lie, writing it), and the commands that make
// the peers change the same values. Shared by the scale and the batch benchmarks, header only.
#pragma once

#include "KelvoDicomDataTree.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace benchtree {

inline std::unique_ptr<KelvoDicomDataTree> openTree(const char* path) {
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(path));
    if (!tree || tree->readError() != 0 || !tree->qtObjIsValid()) return nullptr;
    return tree;
}

inline int childWrite(const char* file, const char* out) {
    auto tree = openTree(file);
    if (!tree) return 2;
    tree->toDicomFile(out, 0);
    return tree->Error() == 0 ? 0 : 3;
}

// What anonymizeFile does: the tree anonymised where its values lie, then written.
inline int childAnonymize(const char* file, const char* out) {
    auto tree = openTree(file);
    if (!tree) return 2;
    tree->_anonymizeData(*tree);
    if (tree->Error() != 0) return 3;
    tree->toDicomFile(out, 0);
    return tree->Error() == 0 ? 0 : 4;
}

// Every file of a list (a source and a destination a line pair) anonymised in turn.
inline int childAnonymizeList(const char* list) {
    std::ifstream in(list);
    std::string from, to;
    while (std::getline(in, from) && std::getline(in, to))
        if (int status = childAnonymize(from.c_str(), to.c_str())) return status;
    return 0;
}

// What the anonymiser changes in the files of the benchmarks (names, dates, times, the patient's
// and the study's identifiers), as the peers' arguments change them.
inline const char* const kAnonymised[][2] = {{"0010,0010", "ANONYMOUS"},
                                             {"0010,0020", "00000000000000"},
                                             {"0008,0020", "19000101"},
                                             {"0008,0030", "000000"},
                                             {"0020,0010", "00000000000000"}};

// One dcmodify call changing those values (at any depth) in every file given, in place.
inline std::vector<std::string> dcmodifyCommand(const std::vector<std::string>& files) {
    std::vector<std::string> command = {"dcmodify", "-nb", "-imt"};
    for (const auto& [tag, value] : kAnonymised) {
        command.push_back("-ma");
        command.push_back(std::string("(") + tag + ")=" + value);
    }
    command.insert(command.end(), files.begin(), files.end());
    return command;
}

// gdcmanon's own anonymiser told to replace the same values: a file into a file, or a folder into
// a folder.
inline std::vector<std::string> gdcmanonCommand(const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
    std::vector<std::string> command = {"gdcmanon", "--dumb"};
    for (const auto& [tag, value] : kAnonymised) {
        command.push_back("--replace");
        command.push_back(std::string(tag) + "=" + value);
    }
    command.insert(command.end(), {"-i", from.string(), "-o", to.string()});
    return command;
}

// The folder of a benchmark's files, absolute: `data` when given (made when missing), else a new
// temporary folder named after `prefix` (`temporary` says which). Empty, and said on the error
// stream, when none can be made.
inline std::filesystem::path workFolder(const std::string& data, const std::string& prefix, bool& temporary) {
    namespace fs = std::filesystem;
    temporary = data.empty();
    fs::path dir = data;
    if (temporary) {
        std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            return {};
        }
        dir = pattern;
    } else {
        std::error_code ec;
        fs::create_directories(dir, ec);
    }
    return fs::absolute(dir);
}

} // namespace benchtree
